// The live preview over the real runtime module: a model opened as the editor
// opens it, with a timeline that slides its node, played, reset and edited.
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { listOf, nodesOf, type Manifest } from '../core/manifest';
import { importWithRuntime, type ImportSuccess } from '../io/importFile';
import { loadRuntime, type OrbelRuntime } from '../runtime/runtime';
import { modelBytes, nodeRuntimeSource } from '../testing/nodeRuntime';
import { buildSimulator } from './build';
import { capWarnings } from './frame';
import { presentationNeeds, shownTime, valueEditSlice } from './refresh';
import { LivePreviewService } from './service';
import { PreviewError } from './simulator';
import { TimelinePlayer } from './timelinePlayer';

let runtime: OrbelRuntime;
let opened: ImportSuccess;
let nodeId: string;

beforeAll(async () => {
  runtime = await loadRuntime(nodeRuntimeSource());
  const outcome = importWithRuntime(runtime, modelBytes('Box.glb'), { fileName: 'Box.glb' });
  if (!outcome.ok) throw new Error(outcome.error.message);
  opened = outcome.value;
  nodeId = Object.keys(nodesOf(opened.project.manifest))[0]!;
});
beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

/** The opened model with its seeded timeline sliding the node along x from 0 to `end` over one second. */
function sliding(end = 2): Manifest {
  const manifest = opened.project.manifest;
  const timelines = listOf(manifest, 'timelines').map((t, i) =>
    i === 0
      ? {
          ...t,
          keyedObjects: [
            {
              target: `/node/${nodeId}`,
              channels: [
                {
                  property: 'translation.x',
                  valueKind: 'number',
                  keyframes: [
                    { time: 0, value: { kind: 'number', value: 0 }, interpolation: 'linear' },
                    { time: 1, value: { kind: 'number', value: end }, interpolation: 'linear' },
                  ],
                },
              ],
            },
          ],
        }
      : t,
  );
  return { ...manifest, timelines };
}

/** The runtime steps in sixtieths of a second: the slide reads within one step of where exact time would put it. */
function expectSlide(x: number | undefined, seconds: number, perSecond = 2): void {
  expect(x).toBeDefined();
  expect(Math.abs(x! - perSecond * seconds)).toBeLessThanOrEqual(perSecond / 60 + 1e-9);
}

function simulator(manifest = sliding()) {
  return buildSimulator(runtime, manifest, { orbBytes: opened.orbBuffer, datablockBlobs: opened.datablockBlobs });
}

describe('stepping', () => {
  it('plays the timeline onto the node and reports it dirty', () => {
    const sim = simulator();
    const frame = sim.tick(0.5);
    expect(frame).toMatchObject({ frameNo: 1, simTime: 0.5, stepsExecuted: 1, smCurrentState: 'entry' });
    expect(frame.dirtyNodeIds).toEqual([nodeId]);
    expectSlide(frame.overrides[nodeId]!.position[0], 0.5);
    expect(frame.warnings).toEqual([]);
    sim.dispose();
  });

  it('queues only numbers, booleans, texts and non-empty number lists; a refused input is a warning on the next step', () => {
    const sim = simulator();
    sim.setInput('shape', { x: 1 });
    sim.setInput('empty', []);
    sim.setInput('missing', [1, 2, 3]);
    const frame = sim.tick(Number.NaN);
    expect(frame.simTime).toBe(0);
    expect(frame.warnings.map((w) => [w.bindingId, w.code])).toEqual([['missing', 'input-rejected']]);
    expect(frame.warnings[0]!.message).toMatch(/^setBinding\('missing'\) rejected: /);
    expect(sim.tick(-1).warnings).toEqual([]);
    sim.dispose();
  });

  it('reset puts the moved node back at its baseline and reports it', () => {
    const sim = simulator();
    sim.tick(0.75);
    const frame = sim.reset();
    expect(frame).toMatchObject({ frameNo: 0, simTime: 0 });
    expect(frame.dirtyNodeIds).toContain(nodeId);
    const baseline = nodesOf(opened.project.manifest)[nodeId]!.position;
    expect(frame.overrides[nodeId]!.position).toEqual(baseline);
    expectSlide(sim.tick(0.25).overrides[nodeId]!.position[0], 0.25);
    sim.dispose();
  });

  it('after dispose every operation answers nothing', () => {
    const sim = simulator();
    sim.dispose();
    expect(sim.tick(1).dirtyNodeIds).toEqual([]);
    expect(sim.sceneTime()).toBeNull();
    expect(sim.bindInput('x', 'scroll-speed')).toBe('the preview runtime is gone');
  });

  it('a damaged canonical archive is named as such', () => {
    const bad = () => buildSimulator(runtime, sliding(), { orbBytes: new Uint8Array([1, 2, 3, 4]), datablockBlobs: new Map() });
    expect(bad).toThrow(PreviewError);
    try {
      bad();
    } catch (err) {
      expect((err as PreviewError).code).toBe('preview.orb-not-a-zip');
    }
  });
});

it('keeps at most three warnings per binding in one step', () => {
  const w = (bindingId: string) => ({ bindingId, code: 'input-rejected' as const, message: bindingId });
  expect(capWarnings([w('a'), w('a'), w('b'), w('a'), w('a')]).map((x) => x.bindingId)).toEqual(['a', 'a', 'b', 'a']);
});

describe('the preview service', () => {
  it('steps only while playing; pause holds; reset shows the baseline and stops', () => {
    const service = new LivePreviewService();
    const statuses: string[] = [];
    service.on('status-changed', (s) => statuses.push(s));
    const frames: number[] = [];
    service.on('frame', (f) => frames.push(f.frameNo));
    const sim = simulator();
    service.attachSimulator(sim);
    expect(service.stepFrame(0.1)).toBeNull();
    service.play();
    expect(service.stepFrame(0.1)?.frameNo).toBe(1);
    service.pause();
    expect(service.stepFrame(0.1)).toBeNull();
    service.reset();
    expect(statuses).toEqual(['playing', 'paused', 'stopped']);
    expect(frames).toEqual([1, 0, 1]);
    sim.dispose();
  });

  it('fast-forward resets, runs the steps in one call and leaves the preview paused', () => {
    const service = new LivePreviewService();
    const sim = simulator();
    service.attachSimulator(sim);
    const shown: { simTime: number; x: number | undefined }[] = [];
    service.on('frame', (f) => shown.push({ simTime: f.simTime, x: f.overrides[nodeId]?.position[0] }));
    const stopped = service.fastForward([{ deltaMs: 250 }, { deltaMs: 250 }]);
    expect(stopped).toBeNull();
    expect(service.status).toBe('paused');
    expect(shown).toHaveLength(2);
    expect(shown[1]!.simTime).toBeCloseTo(0.5, 9);
    expectSlide(shown[1]!.x, 0.5);
    sim.dispose();
  });

  it('a staged swap waits until the viewport shows its scene; a newer one drops it', () => {
    const service = new LivePreviewService();
    const log: string[] = [];
    service.stageSwap(3, () => log.push('swap 3'), () => log.push('drop 3'));
    service.sceneShown(2);
    service.stageSwap(4, () => log.push('swap 4'), () => log.push('drop 4'));
    service.sceneShown(4);
    expect(log).toEqual(['drop 3', 'swap 4']);
  });
});

describe('edits while the preview runs', () => {
  it('a changed key travels as that one channel and the running instance takes it', () => {
    const before = sliding(2);
    const after = sliding(4);
    expect(presentationNeeds(before, after)).toEqual({ rebuild: false, rebake: false });
    const slice = valueEditSlice(before, after)!;
    expect(Object.keys(slice)).toEqual(['timelineChannels']);
    expect(slice.timelineChannels).toHaveLength(1);
    const sim = simulator(before);
    expect(sim.applyValueEdit(after, slice)).toEqual({ ok: true });
    expectSlide(sim.tick(0.5).overrides[nodeId]!.position[0], 0.5, 4);
    sim.dispose();
  });

  it('a node that appears needs a new instance and a new viewport GLB', () => {
    const before = sliding();
    const nodes = nodesOf(before);
    const extra = { ...nodes[nodeId]!, id: '77777777-7777-4777-8777-777777777777', name: 'Extra', parent: null };
    expect(presentationNeeds(before, { ...before, nodes: { ...nodes, [extra.id]: extra } })).toEqual({ rebuild: true, rebake: true });
  });

  it('a timeline that appears is refused as a value edit, so the instance is rebuilt', () => {
    const before = sliding();
    const timelines = listOf(before, 'timelines');
    const after = { ...before, timelines: [...timelines, { ...timelines[0]!, id: 'timeline_2', uuid: '88888888-8888-4888-8888-888888888888' }] };
    expect(presentationNeeds(before, after).rebuild).toBe(true);
    const sim = simulator(before);
    expect(sim.applyValueEdit(after, valueEditSlice(before, after)!)).toEqual({
      ok: false,
      refusal: 'structural',
      message: 'a timeline was added, removed or reordered',
    });
    sim.dispose();
  });

  it.each([
    ['renaming a material', (m: Record<string, unknown>) => ({ ...m, name: 'Renamed' }), { rebuild: false, rebake: false }],
    ['changing its alpha mode', (m: Record<string, unknown>) => ({ ...m, alphaMode: 'BLEND' }), { rebuild: false, rebake: true }],
  ])('%s', (_what, change, needs) => {
    const before = sliding();
    const materials = listOf(before, 'materialOverrides');
    expect(materials.length).toBeGreaterThan(0);
    const after = { ...before, materialOverrides: [change(materials[0]!), ...materials.slice(1)] };
    expect(presentationNeeds(before, after)).toEqual(needs);
  });

  it('deleting a node rebuilds the instance but does not rebake when materials are unchanged', () => {
    const before = sliding();
    const { [nodeId]: _gone, ...rest } = nodesOf(before);
    const after = { ...before, nodes: rest };
    expect(presentationNeeds(before, after)).toEqual({ rebuild: true, rebake: false });
  });
});

describe('timeline time by loop mode', () => {
  it.each([
    [2.5, 2, 'oneShot', 2],
    [2.5, 2, 'loop', 0.5],
    [2.5, 2, 'pingPong', 1.5],
    [4.5, 2, 'pingPong', 0.5],
    [-1, 2, 'loop', 0],
    [1, 0, 'loop', 0],
    [Number.NaN, 2, 'oneShot', 0],
  ] as const)('raw %s of %s (%s) → %s', (raw, duration, loop, shown) => {
    expect(shownTime(raw, duration, loop)).toBeCloseTo(shown, 12);
  });
});

describe('the timeline player', () => {
  function rig(loopMode: 'oneShot' | 'loop' = 'loop') {
    const service = new LivePreviewService();
    const sim = simulator();
    service.attachSimulator(sim);
    const player = new TimelinePlayer(service);
    const id = listOf(sliding(), 'timelines')[0]!.id as string;
    player.setTimeline({ id, duration: 1, loopMode, fps: 30 });
    const shown: { time: number; x: unknown; pointer: string | undefined }[] = [];
    player.on('values', (time, values) => {
      const slide = values.find((v) => v.pointer.includes(nodeId));
      shown.push({ time, x: slide?.value, pointer: slide?.pointer });
    });
    return { service, sim, player, shown };
  }

  it('evaluates the timeline at the shown time, at most once per frame period, with the overlay on top', () => {
    const { sim, player, shown } = rig();
    expect(player.play()).toBe(true);
    player.frame(0.5);
    player.frame(0.01);
    expect(shown).toHaveLength(1);
    expect(shown[0]!.time).toBeCloseTo(0.5, 9);
    const x = shown[0]!.x;
    expectSlide(typeof x === 'number' ? x : (x as number[])[0], 0.5);
    player.frame(0.7);
    expect(shown.at(-1)!.time).toBeCloseTo(0.21, 9);
    player.pause();
    const pointer = shown[0]!.pointer!;
    player.setOverlay(pointer, 9);
    expect(shown.at(-1)).toMatchObject({ pointer, x: 9 });
    player.setOverlay(pointer, null);
    expect(shown.at(-1)!.x).not.toBe(9);
    sim.dispose();
  });

  it('a one-shot timeline stops at its end, pauses and says it finished', () => {
    const { sim, player, shown } = rig('oneShot');
    let finished = 0;
    player.on('finished', () => finished++);
    player.play();
    player.frame(1.5);
    expect(player.status).toBe('paused');
    expect(finished).toBe(1);
    expect(shown.at(-1)!.time).toBe(1);
    sim.dispose();
  });

  it('the player and the preview never run at once', () => {
    const { service, sim, player } = rig();
    service.play();
    service.pause();
    player.play();
    expect(service.status).toBe('stopped');
    service.play();
    expect(player.status).toBe('stopped');
    expect(player.time).toBe(0);
    sim.dispose();
  });
});
