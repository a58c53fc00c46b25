// The runtime handle through the real WebAssembly module and its TypeScript wrapper.
import { beforeAll, describe, expect, it } from 'vitest';
import { RuntimeHandle, RuntimeHandleError } from './handle';
import { input, loadTestModule, manifestWith, mixedInputs, sceneArchive, type TestModule } from './handle_fixtures';

let module: TestModule;
beforeAll(async () => {
  module = await loadTestModule();
});

function raised(call: () => unknown): RuntimeHandleError {
  try {
    call();
  } catch (e) {
    if (e instanceof RuntimeHandleError) return e;
    throw e;
  }
  throw new Error('expected a RuntimeHandleError');
}

function open(bindings = mixedInputs()): RuntimeHandle {
  return RuntimeHandle.open(module, sceneArchive(module, manifestWith(bindings)));
}

const DISPOSED = 'RuntimeHandle has been disposed; construct a new one for a fresh session';

describe('loading', () => {
  it.each([
    ['bytes that are no archive', () => new Uint8Array([1, 2, 3]), 'load.archive', /^failed to open \.orb archive: /],
    [
      'a buffer shorter than its glTF claims',
      () => sceneArchive(module, manifestWith([]), 4),
      'load.scene',
      /^the scene's 3D content is damaged: /,
    ],
    [
      'a number input with min above max',
      () => sceneArchive(module, manifestWith([input('speed', 'number', 0, { min: 2, max: 1 })])),
      'load.binding',
      /^view-model binding 'speed' declares min 2 above max 1$/,
    ],
  ])('%s is refused with its load record', (_what, bytes, kind, message) => {
    const error = raised(() => RuntimeHandle.open(module, bytes()));
    expect(error).toBeInstanceOf(Error);
    expect(error.kind).toBe(kind);
    expect(error.message).toMatch(message);
  });

  it('a refused load leaves the module usable', () => {
    raised(() => RuntimeHandle.open(module, new Uint8Array(0)));
    const handle = open();
    expect(handle.listBindings().map((row) => row.name)).toEqual([
      'speed', 'lit', 'spot', 'turn', 'tint', 'mode', 'tap', 'photo', 'title', 'boost',
    ]);
    handle.free();
  });
});

describe('frames', () => {
  it('the first call runs one tick and reports the whole record, keys in wire order', () => {
    const handle = open();
    const text = handle.frameText(5_000_000, true);
    expect(Object.keys(JSON.parse(text))).toEqual([
      'mutations', 'diagnostics', 'clipProgress', 'layerClipProgress', 'events', 'stateChanges',
    ]);
    expect(handle.sceneTime()).toBeCloseTo(1 / 60, 12);
    handle.free();
  });

  it('a frame at rest crosses as an empty answer and reads as an empty record', () => {
    const handle = open();
    handle.setChangedOnly(true);
    const first = handle.tickWithDiagnostics(0);
    expect(first.mutations).toEqual([]);
    for (const reading of [16_666_667, 33_333_334, 33_333_334]) {
      expect(handle.frameText(reading, true)).toBe('');
      expect(handle.frameText(reading, false)).toBe('');
    }
    const rest = handle.tickWithDiagnostics(50_000_001);
    expect(rest).toEqual({ ...first, mutations: [], diagnostics: [], events: [], stateChanges: [] });
    expect(handle.tick(66_666_668)).toEqual([]);
    // Four frames ran a tick each; the repeated reading ran none.
    expect(handle.sceneTime()).toBeCloseTo(5 / 60, 12);
    handle.free();
  });

  it('the frame road and the operation road answer the same text, or nothing when nothing is new', () => {
    const a = open();
    const b = open();
    expect(a.frameText(0, true)).toBe(b.callText('tickWithDiagnostics', [0]));
    for (const reading of [12_500_000, 25_000_000, 87_500_000, 5_000_000_000, 5_000_000_000.5]) {
      const fast = a.frameText(reading, true);
      const full = b.callText('tickWithDiagnostics', [reading]);
      if (fast !== '') expect(fast).toBe(full);
      else expect(JSON.parse(full)).toMatchObject({ mutations: [], diagnostics: [], events: [], stateChanges: [] });
      expect(a.sceneTime()).toBe(b.sceneTime());
    }
    a.free();
    b.free();
  });

  it.each([
    ['NaN', Number.NaN],
    ['a negative reading', -5],
    ['infinity', Number.POSITIVE_INFINITY],
  ])('%s counts as a reading of 0', (_what, reading) => {
    const handle = open();
    handle.tickWithDiagnostics(reading);
    handle.reset(reading);
    handle.tick(0);
    expect(handle.sceneTime()).toBeCloseTo(1 / 60, 12);
    handle.free();
  });
});

describe('inputs', () => {
  it.each([
    ['speed', 1.0000001, 'tick.binding.range', '1.0000001 is outside the range of binding "speed" (0 to 1)'],
    ['nope', 1, 'tick.binding.unknown', 'unknown binding: "nope"'],
    ['photo', 1, 'tick.binding.image', /^binding "photo" is an image input/],
    ['mode', 'wild', 'tick.binding.unknown-variant', /^"wild" is not a variant of enum binding "mode"/],
    ['title', 'a\r\nb', 'tick.binding.newline', 'binding "title" is a single line — the text has a line break'],
    ['title', '😀😀😀😀😀😀', 'tick.binding.length', 'the text for binding "title" is 6 characters long — it holds at most 5'],
    ['spot', [1, 2], 'tick.binding.type-mismatch', /^type mismatch for binding "spot": expected /],
  ])('setBinding(%s, %j) is refused with %s and changes nothing', (name, value, kind, message) => {
    const handle = open();
    const before = handle.getInputs();
    const error = raised(() => handle.setBinding(name, value));
    expect(error.kind).toBe(kind);
    if (typeof message === 'string') expect(error.message).toBe(message);
    else expect(error.message).toMatch(message);
    handle.tick(0);
    expect(handle.getInputs()).toEqual(before);
    handle.free();
  });

  it('accepted writes are seen after the next tick', () => {
    const handle = open();
    handle.setBinding('speed', 1);
    handle.setBinding('title', '😀😀😀😀😀');
    handle.tick(0);
    expect(handle.getInputs()).toMatchObject({ speed: 1, title: '😀😀😀😀😀' });
    handle.free();
  });

  it('a batch reports what it applied, refused, did not know and left alone', () => {
    const handle = open();
    const batch = { speed: 0.5, tap: true, nope: 1 };
    const strict = handle.setInputs(batch, { strict: true });
    expect(strict.applied).toEqual([]);
    expect(strict.unknown).toEqual(['nope']);
    expect(strict.rejected).toEqual([
      { name: 'tap', code: expect.any(String), message: '"tap" is a trigger — a batch sets values, it fires nothing' },
    ]);
    expect(strict.untouched).toContain('speed');
    const loose = handle.setInputs(batch);
    expect(loose.applied).toEqual(['speed']);
    expect(loose.untouched).not.toContain('speed');
    expect(raised(() => handle.setInputs([] as unknown as Record<string, number>)).kind).toBe('inputs.batch');
    handle.free();
  });

  it('triggers, host sources and pictures refuse what they cannot take', () => {
    const handle = open();
    expect(raised(() => handle.trigger('speed')).kind).toBe('tick.trigger.not-a-trigger');
    expect(raised(() => handle.trigger('nope')).message).toBe('unknown event: "nope"');
    handle.trigger('tap');

    expect(handle.readsScroll()).toBe(false);
    handle.bindInput('boost', 'scroll-speed');
    expect(handle.readsScroll()).toBe(true);
    expect(handle.boundInputs()).toEqual([{ input: 'boost', source: 'scroll-speed', from: [0, 2], to: [0, 1] }]);
    expect(raised(() => handle.setBinding('boost', 1)).kind).toBe('tick.binding.bound-to-source');
    expect(raised(() => handle.bindInput('lit', 'scroll-speed')).message).toMatch(/^bind input: /);
    const nan = raised(() => handle.scroll(Number.NaN, 100, 0, 100));
    expect(nan.message).toMatch(/^scroll: every value must be a finite number \(got /);
    expect(raised(() => handle.scroll(0, 0, 0, 100)).message).toMatch(/^scroll: the window's height must be above 0/);
    handle.scroll(0, 100, 0, 100);
    expect(handle.unbindInput('boost')).toBe(true);
    expect(handle.unbindInput('boost')).toBe(false);

    expect(raised(() => handle.setImage('photo', 4096, 100)).kind).toBe('image.input');
    expect(raised(() => handle.setImage('speed', 10, 10)).kind).toBe('image.input');
    expect(handle.setImage('photo', 2048, 2048)).toBe(1);
    expect(handle.setImage('photo', 8, 8)).toBe(2);
    expect(handle.imageInput('photo')).toEqual({ status: 'loaded', revision: 2, width: 8, height: 8, reason: null });
    handle.imageFailed('photo', 'no network');
    expect(handle.imageInput('photo')).toMatchObject({ status: 'failed', reason: 'no network' });
    handle.imageLoading('photo');
    expect(handle.imageInput('photo').status).toBe('loading');
    handle.clearImage('photo');
    expect(handle.imageInput('photo').status).toBe('empty');
    handle.free();
  });

  it('a value edit that does not parse is refused as invalid', () => {
    const handle = open();
    const result = handle.applyValueEdit('{not json');
    expect(result.ok).toBe(false);
    expect(result.refusal).toBe('invalid');
    handle.free();
  });
});

describe('host scripts', () => {
  it('a script runs its steps and reports where the clock ended', () => {
    const handle = open();
    const result = handle.advance(1_000_000, [
      { deltaMs: 0, inputs: { bindings: { speed: 0.25 }, triggers: ['tap'] } },
      { deltaMs: 50 },
    ]);
    expect(result.ticks).toBe(4);
    expect(result.endNs).toBe(51_000_000);
    expect(result.stopped).toBeNull();
    expect(handle.getInputs().speed).toBe(0.25);
    handle.free();
  });

  it.each([
    ['a refused write', [{ deltaMs: 16 }, { deltaMs: 16, inputs: { bindings: { speed: 9 } } }], 1, /^9 is outside the range/],
    ['a wait for an undeclared event', [{ until: 'done', maxMs: 100 }], 0, /^unknown event: "done"$/],
  ])('%s stops the script at that step', (_what, script, step, reason) => {
    const handle = open();
    const result = handle.advance(0, script);
    expect(result.stopped?.step).toBe(step);
    expect(result.stopped?.reason).toMatch(reason);
    handle.free();
  });

  it('a script that does not parse raises hostScript.parse and runs nothing', () => {
    const handle = open();
    expect(raised(() => handle.advance(0, '{"deltaMs": 16}')).kind).toBe('hostScript.parse');
    expect(handle.sceneTime()).toBe(0);
    handle.free();
  });
});

describe('disposal', () => {
  const operations: [string, (h: RuntimeHandle) => unknown][] = [
    ['tick', (h) => h.tick(0)],
    ['tickWithDiagnostics', (h) => h.tickWithDiagnostics(0)],
    ['frameText', (h) => h.frameText(0, true)],
    ['typedFrame', (h) => h.typedFrame(0)],
    ['sceneTime', (h) => h.sceneTime()],
    ['reset', (h) => h.reset(0)],
    ['setBinding', (h) => h.setBinding('speed', 0)],
    ['getInputs', (h) => h.getInputs()],
    ['scroll', (h) => h.scroll(0, 1, 0, 1)],
    ['appendAudioSamples', (h) => h.appendAudioSamples('music', 0, new Float32Array(4))],
    ['imageInput', (h) => h.imageInput('photo')],
  ];

  it.each(['dispose', 'free'] as const)('after %s every operation raises handle.disposed', (how) => {
    const handle = open();
    handle.tick(0);
    expect(handle.disposed).toBe(false);
    handle[how]();
    handle[how]();
    expect(handle.disposed).toBe(true);
    for (const [, run] of operations) {
      const error = raised(() => run(handle));
      expect(error.kind).toBe('handle.disposed');
      expect(error.message).toBe(DISPOSED);
    }
    handle.free();
  });

  it('a disposed handle leaves its neighbours running', () => {
    const a = open();
    const b = open();
    a.dispose();
    b.setBinding('speed', 1);
    b.tick(0);
    expect(b.getInputs().speed).toBe(1);
    a.free();
    b.free();
  });
});

describe('render settings', () => {
  it('answers the scene render settings with overrides merged, and null where the renderer keeps its own', () => {
    const plain = open();
    expect(plain.renderSettingsWith()).toBeNull();
    plain.dispose();

    const styled = RuntimeHandle.open(
      module,
      sceneArchive(module, manifestWith(mixedInputs(), { renderSettings: { fog: { enabled: true } } })),
    );
    const settings = styled.renderSettingsWith({ bloom: { strength: 0.4 } }) as Record<string, Record<string, unknown>>;
    expect(settings.fog.enabled).toBe(true);
    expect(settings.bloom.strength).toBe(0.4);
    expect(settings.antiAliasing).toBe('FXAA');
    expect(raised(() => styled.renderSettingsWith({ toneMapping: { saturation: 3 } })).kind).toBe('scene.range');
    styled.dispose();
  });
});
