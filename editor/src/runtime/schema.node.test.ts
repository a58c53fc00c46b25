// The scene-format operations of the real runtime module, through the wrapper the editor uses.
import { beforeAll, describe, expect, it } from 'vitest';
import { nodeRuntimeSource } from '../testing/nodeRuntime';
import { loadRuntime, OrbelError, type OrbelRuntime } from './runtime';
import type { NamedFile } from './types';

const source = nodeRuntimeSource();

const utf8 = new TextEncoder();
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
const minimal = () => ({ manifestVersion: 7, orbelRuntimeVersion: '0.72.0', scene: {} as Record<string, unknown> });
const gltf = { asset: { version: '2.0' }, buffers: [{ uri: 'scene.bin', byteLength: 4 }] };

function sceneEntries(manifest: object, extra: NamedFile[] = []): NamedFile[] {
  return [
    { name: 'manifest.json', data: utf8.encode(JSON.stringify(manifest, null, 2) + '\n') },
    { name: 'scene.gltf', data: utf8.encode(JSON.stringify(gltf)) },
    { name: 'scene.bin', data: new Uint8Array([1, 2, 3, 4]) },
    ...extra,
  ];
}

function refusal(call: () => unknown): OrbelError {
  try {
    call();
  } catch (err) {
    expect(err).toBeInstanceOf(OrbelError);
    expect(err).toBeInstanceOf(Error);
    return err as OrbelError;
  }
  throw new Error('expected a refusal');
}

let runtime: OrbelRuntime;
beforeAll(async () => {
  runtime = await loadRuntime(source);
});

describe('stored archives and the core reader', () => {
  it('packs, lists and opens the same scene', () => {
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0, 255]);
    const entries = sceneEntries(minimal(), [{ name: 'assets/textures/a.png', data: png }]);
    const archive = runtime.writeStoredArchive(entries);
    expect(archive).toBeInstanceOf(Uint8Array);
    expect(runtime.writeStoredArchive(entries)).toEqual(archive); // same content, same bytes

    const listed = runtime.readStoredArchive(archive);
    expect(listed.map((f) => f.name)).toEqual(entries.map((e) => e.name));
    listed.forEach((f, i) => expect(f.data).toEqual(entries[i].data));

    const opened = runtime.openSceneArchive(archive);
    expect(opened.entries).toEqual(['manifest.json', 'scene.gltf', 'scene.bin', 'assets/textures/a.png']);
    expect((opened.manifest.scene as Record<string, unknown>).gltfPath).toBe('./scene.gltf');
    expect(opened.gltf).toEqual(gltf);
    expect(opened.warnings).toEqual([]);
    expect([...opened.assets.keys()]).toEqual(['assets/textures/a.png', 'scene.bin']);
    expect(opened.assets.get('assets/textures/a.png')).toEqual(png);
  });

  it('an empty entry list is the 22-byte end record alone', () => {
    const archive = runtime.writeStoredArchive([]);
    expect(archive.length).toBe(22);
    expect(runtime.readStoredArchive(archive)).toEqual([]);
  });

  it.each([
    [
      'an old structural version',
      { ...minimal(), manifestVersion: 6 },
      'old-format',
      'this file is in an old Orbel format (manifest v6) that this version of Orbel can no longer open; it reads manifest v7',
    ],
    [
      'an unknown key in a closed record',
      { ...minimal(), renderSettings: { fogg: 1 } },
      'manifest',
      /^manifest\.json deserialisation failed: unknown field `fogg`, expected one of .* at line \d+ column \d+$/,
    ],
  ])('refuses %s with load.archive and the reader’s message', (_name, manifest, reason, message) => {
    const err = refusal(() => runtime.openSceneArchive(runtime.writeStoredArchive(sceneEntries(manifest))));
    expect(err.kind).toBe('load.archive');
    expect(err.reason).toBe(reason);
    if (typeof message === 'string') expect(err.message).toBe(message);
    else expect(err.message).toMatch(message);
  });

  it('a manifest inside a folder is a missing entry', () => {
    const archive = runtime.writeStoredArchive([{ name: 'scene/manifest.json', data: utf8.encode('{}') }]);
    expect(refusal(() => runtime.openSceneArchive(archive)).toRecord()).toEqual({
      kind: 'load.archive',
      message: 'missing required entry in .orb archive: manifest.json',
      reason: 'missing-entry',
    });
  });

  it('damaged archives are refused as records and leave the module usable', () => {
    const archive = runtime.writeStoredArchive(sceneEntries(minimal()));
    const damaged: Uint8Array[] = [];
    for (let cut = 0; cut < archive.length; cut += 7) damaged.push(archive.slice(0, cut));
    for (let at = 0; at < archive.length; at += 5) {
      const copy = archive.slice();
      copy[at] ^= 0xa5;
      damaged.push(copy);
    }
    const kinds = new Set<string>();
    for (const bytes of damaged) {
      for (const read of [
        () => runtime.openSceneArchive(bytes),
        () => runtime.readStoredArchive(bytes),
        () => runtime.readProjectAuthoring(bytes),
      ]) {
        try {
          read();
        } catch (err) {
          expect(err).toBeInstanceOf(OrbelError);
          kinds.add((err as OrbelError).kind);
        }
      }
    }
    expect([...kinds].sort()).toEqual(['archive.read', 'load.archive']);
    expect(runtime.openSceneArchive(archive).entries).toEqual(['manifest.json', 'scene.gltf', 'scene.bin']);
  });

  it('the stored reader and writer refuse with their own prefixes', () => {
    expect(refusal(() => runtime.readStoredArchive(new Uint8Array(3))).toRecord()).toEqual({
      kind: 'archive.read',
      message: '[stored-zip-read] buffer too small for a ZIP archive',
    });
    const err = refusal(() => runtime.writeStoredArchive([{ name: 'n'.repeat(65536), data: new Uint8Array() }]));
    expect(err.kind).toBe('archive.write');
    expect(err.message).toMatch(/^\[orb-zip\] entry name too long: n+ \(65536 bytes; max 65535\)$/);
  });
});

describe('manifest text', () => {
  it('parses with defaults and the retired-outputs migration warning', () => {
    const parsed = runtime.parseManifest(JSON.stringify({ ...minimal(), outputs: [{}, {}, {}] }));
    expect((parsed.manifest.scene as Record<string, unknown>).gltfPath).toBe('./scene.gltf');
    expect(parsed.warnings).toEqual([
      'manifest.outputs[] has 3 entries — outputs are retired: report an events[] row from a state / transition action instead. Entries are ignored.',
    ]);
  });

  it('a parse refusal is validate.failed with the place; validate gives the same as a problem', () => {
    const bad = JSON.stringify({ ...minimal(), manifestVersion: 8 }, null, 2);
    const err = refusal(() => runtime.parseManifest(bad));
    expect(err.kind).toBe('validate.failed');
    expect(err.message).toMatch(/^unsupported manifestVersion: expected 7, got 8 at line (\d+) column (\d+)$/);
    const [, line, column] = /at line (\d+) column (\d+)$/.exec(err.message)!;
    expect(runtime.validateManifest(bad)).toEqual([
      { path: `line ${line}, column ${column}`, message: 'unsupported manifestVersion: expected 7, got 8' },
    ]);
    expect(runtime.validateManifest(JSON.stringify(minimal()))).toBeNull();
  });

  it('prunes an unused datablock, or refuses text that does not parse', () => {
    const uid = '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42';
    const pruned = runtime.pruneUnusedRecords(JSON.stringify({ ...minimal(), datablocks: [{ uid }] }));
    expect(pruned.patch.datablocks).toBeNull();
    expect(pruned.droppedDatablocks).toHaveLength(1);
    expect(pruned.droppedImages).toEqual([]);
    const err = refusal(() => runtime.pruneUnusedRecords('{"scene":'));
    expect(err.kind).toBe('prune.failed');
    expect(err.message).toMatch(/^manifest parse: /);
  });

  it.each([
    ['', 'b'],
    ['3D Box', 'b_3d_box'],
    ['Key light!', 'key_light'],
    ["Don't", 'dont'],
    ['__a__b', 'a_b'],
    ['Crème brûlée', 'creme_brulee'],
  ])('slugFromName(%j) is %j', (name, slug) => {
    expect(runtime.slugFromName(name)).toBe(slug);
  });

  it('morph rest weights: the node list wins, a short list is padded with a warning', () => {
    expect(runtime.morphRestWeights([0.5], [1, 1], 1)).toEqual({ weights: [0.5] });
    const padded = runtime.morphRestWeights(null, [1], 3);
    expect(padded.weights).toEqual([1, 0, 0]);
    expect(padded.warning).toEqual(expect.any(String));
    expect(refusal(() => runtime.morphRestWeights(null, null, -1)).kind).toBe('argument.invalid');
  });
});

describe('project file', () => {
  it('authoring entries and sound bytes survive a save and a read', () => {
    const ogg = new Uint8Array([0x4f, 0x67, 0x67, 0x53]);
    const written = runtime.writeProjectAuthoring(
      {
        hostScript: [{ at: 0 }],
        hostInputBindings: { speed: 'scroll-speed' },
        bindingsGraphLayout: { n1: { x: 1, y: 2 }, gone: { x: 0, y: 0 } },
        soundTracks: [{ input: 'music', file: 'sound/music.ogg', name: 'Theme' }],
        soundFiles: new Map([['sound/music.ogg', ogg]]),
      },
      { bindingsGraphNodes: ['n1'] },
    );
    expect(written.warnings).toEqual([]);
    expect(written.entries.map((e) => e.name)).toEqual([
      'host-script.json',
      'host-input-bindings.json',
      'bindings-graph-layout.json',
      'sound.json',
      'sound/music.ogg',
    ]);
    expect(text(written.entries[0].data)).toBe('[\n  {\n    "at": 0\n  }\n]\n');

    const archive = runtime.writeStoredArchive([
      { name: 'manifest.json', data: utf8.encode(JSON.stringify(minimal())) },
      ...written.entries,
    ]);
    const read = runtime.readProjectAuthoring(archive);
    expect(read.warnings).toEqual([]);
    expect(read.hostScript).toEqual([{ at: 0 }]);
    expect(read.hostInputBindings).toEqual({ speed: 'scroll-speed' });
    expect(read.bindingsGraphLayout).toEqual({ n1: { x: 1, y: 2 } });
    expect(read.soundTracks).toEqual([{ input: 'music', file: 'sound/music.ogg', name: 'Theme' }]);
    expect(read.soundFiles.get('sound/music.ogg')).toEqual(ogg);
    expect(read.thumbnail).toBeNull();
  });

  it('editor-only keys split off and join back', () => {
    const { orbelRuntimeVersion: _drop, ...withoutStamp } = minimal();
    const split = runtime.splitEditorManifest(JSON.stringify({ ...withoutStamp, name: 'Demo', cameras: 'oops' }));
    expect(split.manifest).toEqual({ manifestVersion: 7, scene: {}, orbelRuntimeVersion: '0.0.1' });
    expect(split.editorFields).toEqual({ name: 'Demo', cameras: [] });
    expect(split.warnings).toHaveLength(2);
    const joined = runtime.joinEditorManifest(split.manifest, split.editorFields);
    expect(joined.endsWith('}\n')).toBe(true);
    expect(JSON.parse(joined)).toEqual({ ...split.manifest, ...split.editorFields });
  });
});

describe('expressions through the runtime module', () => {
  it('parses, evaluates and lints with the same engine', () => {
    const parsed = runtime.expr.parse('bindings.speed * 2');
    expect(parsed.ok).toBe(true);
    if (!parsed.ok) return;
    expect(runtime.expr.evaluate(parsed.value, { 'bindings.speed': 4 })).toEqual({ ok: true, value: 8 });
    expect(runtime.expr.evaluateSource('mod(5, 0)')).toEqual({
      ok: false,
      error: { kind: 'eval.domain-error', message: 'mod: the divisor is zero', name: 'mod' },
    });
    expect(runtime.expr.lint('bindings.sped', { identifiers: ['bindings.speed'] }).issues).toEqual([
      { kind: 'unknown-identifier', message: 'unknown identifier bindings.sped', offset: 0, suggestion: 'bindings.speed' },
    ]);
  });

  it('a scene’s scope feeds the linter', () => {
    const manifest = {
      ...minimal(),
      bindings: [
        {
          id: 'phase',
          uuid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42',
          kind: 'enum',
          default: { kind: 'enum', value: 'idle' },
          options: ['idle', 'work'],
        },
      ],
    };
    const scope = runtime.expressionScope(JSON.stringify(manifest));
    expect(scope).toEqual({
      identifiers: ['bindings.phase'],
      enums: { 'bindings.phase': ['idle', 'work'] },
      seeded: false,
      warnings: [],
    });
    expect(runtime.expr.lint("bindings.phase == 'wrok'", scope).issues.map((i) => i.suggestion)).toEqual(['work']);
    expect(refusal(() => runtime.expressionScope('{"manifestVersion": 7}')).kind).toBe('validate.failed');
  });
});

describe('input editing helpers and handles through the runtime object', () => {
  let runtime: OrbelRuntime;
  beforeAll(async () => {
    runtime = await loadRuntime(source);
  });

  const scene = () => ({
    ...minimal(),
    bindings: [
      { id: 'speed', uuid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a41', kind: 'number', default: { kind: 'number', value: 1 } },
      { id: 'speedy', uuid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a42', kind: 'number', default: { kind: 'number', value: 0 } },
      {
        id: 'total',
        uuid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a43',
        kind: 'number',
        default: { kind: 'number', value: 0 },
        computed: 'bindings.speed + bindings.speedy',
      },
    ],
  });

  it('finds and renames an input by its parsed names only', () => {
    const text = JSON.stringify(scene());
    expect(runtime.bindingReferences(text, 'speed')).toEqual(['bindings[2].computed']);
    const renamed = runtime.renameBinding(text, 'speed', 'pace') as { bindings: { id: string; computed?: string }[] };
    expect(renamed.bindings.map((b) => b.id)).toEqual(['pace', 'speedy', 'total']);
    expect(renamed.bindings[2].computed).toBe('bindings.pace + bindings.speedy');
    const err = refusal(() => runtime.renameBinding(text, 'speed', 'Pace'));
    expect([err.kind, err.message]).toEqual(['binding.edit', 'invalid slug: Pace']);
  });

  it('writes each notice once to the sink the host installed', () => {
    const lines: string[] = [];
    runtime.setNoticeSink((line) => lines.push(line));
    try {
      const manifest = {
        ...minimal(),
        bindings: [{ id: 'mode_sink', uuid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a44', kind: 'enum', default: { kind: 'enum', value: 'a' } }],
      };
      const archive = runtime.writeStoredArchive(sceneEntries(manifest));
      runtime.openHandle(archive).dispose();
      runtime.openHandle(archive).dispose();
      expect(lines).toEqual(["enum binding 'mode_sink' declares no options — any slug is accepted; declare its variants"]);
    } finally {
      runtime.setNoticeSink(null);
    }
  });

  it('checks a state machine without playing it', () => {
    const uuid = (n: number) => `0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d1a${50 + n}`;
    const comparison = (value: boolean) => ({ kind: 'comparison', bindingId: 'woo', op: 'eq', value: { kind: 'bool', value } });
    const manifest = {
      ...minimal(),
      bindings: [{ id: 'woo', uuid: uuid(0), kind: 'bool', default: { kind: 'bool', value: false } }],
      scene: {
        stateMachines: [
          {
            id: 'main',
            layers: [
              {
                id: 'l',
                states: [
                  { id: 'idle', uuid: uuid(1), captureMeta: {} },
                  { id: 'a', uuid: uuid(2), captureMeta: {} },
                ],
                transitions: [{ id: 't1', uuid: uuid(3), from: 'idle', to: 'a', when: [comparison(true), comparison(false)] }],
                initialStateId: 'idle',
              },
            ],
          },
        ],
      },
    };
    const text = JSON.stringify(manifest);
    expect(runtime.stateMachineProblem(text)).toBeNull();
    expect(runtime.transitionProblems(text).map((p) => [p.transition, p.conditions, p.message])).toEqual([
      ['t1', [1, 2], 'conditions 1 and 2 (woo = true, woo = false) never hold together'],
    ]);
    expect(runtime.ruleProblems(text)).toEqual([]);
    expect(runtime.ruleRowProblem(text, 'main', 'l', 'pick', 0)).toBe("no rule node 'pick'");
    expect(refusal(() => runtime.ruleRowProblem(text, 'main', 'l', 'pick', -1)).kind).toBe('argument.invalid');
    expect(refusal(() => runtime.transitionProblems('{}')).kind).toBe('validate.failed');
  });

  it('opens a handle on a scene archive', () => {
    const handle = runtime.openHandle(runtime.writeStoredArchive(sceneEntries(scene())));
    expect(handle.getInputs()).toEqual({ speed: 1, speedy: 0, total: 0 });
    handle.dispose();
    expect(handle.disposed).toBe(true);
  });
});
