import { describe, expect, it } from 'vitest';
import { ProjectDocument } from './document';
import { OLD_SM_LAYOUT_KEY, SM_LAYER_LAYOUT_KEY } from './migrations';
import { sampleManifest } from './testRig';
import { BAD_RESOLUTION, BAD_SIZE } from './viewSettings';

function recorder(doc: ProjectDocument) {
  const seen: string[] = [];
  for (const event of ['change', 'meta', 'host-script', 'host-inputs', 'material-graph-layouts', 'bindings-graph-layout', 'sound', 'view-settings'] as const) {
    doc.on(event, () => seen.push(event));
  }
  return seen;
}

describe('ProjectDocument events and the dirty flag', () => {
  it('emits "meta" only when the dirty flag changes, then "change" with both manifests', () => {
    const doc = new ProjectDocument(sampleManifest(), { dirty: true });
    const seen = recorder(doc);
    const changes: [unknown, unknown, boolean][] = [];
    doc.on('change', (prev, cur, meta) => changes.push([prev, cur, meta.isDirty]));
    const first = doc.manifest;
    const clean = { ...first, name: 'Clean' };
    doc.setManifest(clean, { markClean: true });
    expect(seen).toEqual(['meta', 'change']);
    expect(doc.meta.isDirty).toBe(false);
    doc.setManifest({ ...clean, name: 'Edited' });
    expect(seen).toEqual(['meta', 'change', 'meta', 'change']);
    doc.setManifest({ ...clean, name: 'Edited again' });
    expect(seen).toEqual(['meta', 'change', 'meta', 'change', 'change']);
    expect(changes[0]).toEqual([first, clean, false]);
    expect(doc.meta.isDirty).toBe(true);
    // The old value is untouched: whoever held it still sees the same manifest.
    expect(first.name).toBe('Sample');
  });

  it('starts with the given path and open time, clean', () => {
    const doc = new ProjectDocument(sampleManifest(), { path: '/tmp/a.orbelproject', openedAt: 12 });
    expect(doc.meta).toEqual({ path: '/tmp/a.orbelproject', savedHash: null, isDirty: false, openedAt: 12 });
  });

  it('updateMeta merges the patch and always emits "meta"', () => {
    const doc = new ProjectDocument(sampleManifest());
    const metas: [string | null, string | null][] = [];
    doc.on('meta', (prev, cur) => metas.push([prev.savedHash, cur.savedHash]));
    doc.updateMeta({ savedHash: 'abc' });
    doc.updateMeta({ savedHash: 'abc' });
    expect(metas).toEqual([[null, 'abc'], ['abc', 'abc']]);
    expect(doc.meta.path).toBeNull();
  });

  it.each([
    ['setHostScript', 'host-script', [{ kind: 'wait', seconds: 1 }]],
    ['setHostInputs', 'host-inputs', { speed: 'scroll-speed' }],
    ['setMaterialGraphLayouts', 'material-graph-layouts', { mat: { __surface: { x: 1, y: 2 } } }],
    ['setBindingsGraphLayout', 'bindings-graph-layout', { positions: { a: { x: 0, y: 0 } }, frames: {}, reroutes: [] }],
    ['setSound', 'sound', [{ input: 'music', file: 'sound/music.wav', name: 'music.wav' }]],
    ['setViewSettings', 'view-settings', { fields: {}, effectors: { n: { showTracks: true } } }],
  ] as const)('%s stores the value, emits "%s" and makes the document dirty unless markClean', (setter, event, value) => {
    const doc = new ProjectDocument(sampleManifest());
    const seen = recorder(doc);
    (doc[setter] as (v: unknown, o?: { markClean?: boolean }) => void).call(doc, value, { markClean: true });
    expect(seen).toEqual([event]);
    expect(doc.meta.isDirty).toBe(false);
    (doc[setter] as (v: unknown) => void).call(doc, value);
    expect(seen).toEqual([event, 'meta', event]);
    expect(doc.meta.isDirty).toBe(true);
  });

  it('a material whose layout becomes empty leaves the map', () => {
    const doc = new ProjectDocument(sampleManifest());
    doc.setMaterialGraphLayout('wood', { __surface: { x: 0, y: 0 } });
    doc.setMaterialGraphLayout('metal', { n1: { x: 3, y: 4, collapsed: true } });
    doc.setMaterialGraphLayout('wood', {});
    expect(doc.materialGraphLayouts).toEqual({ metal: { n1: { x: 3, y: 4, collapsed: true } } });
    doc.setMaterialGraphLayouts({ a: {}, b: { k: { x: 1, y: 1 } } });
    expect(Object.keys(doc.materialGraphLayouts)).toEqual(['b']);
  });

  it('takeAuthoringFrom copies all six fields and never makes the target dirty', () => {
    const source = new ProjectDocument(sampleManifest());
    source.setHostScript([{ kind: 'wait' }]);
    source.setHostInputs({ speed: { source: 'scroll-speed', from: [0, 1], to: [0, 2] } });
    source.setMaterialGraphLayout('m', { a: { x: 1, y: 1 } });
    source.setBindingsGraphLayout({ positions: { a: { x: 5, y: 5 } }, frames: {}, reroutes: [] });
    source.setSound([{ input: 'music', file: 'sound/music.ogg', name: 'Music.ogg' }]);
    source.setViewSettings({ fields: { f: { preview: true } }, effectors: {} });
    const target = new ProjectDocument(sampleManifest());
    target.takeAuthoringFrom(source);
    expect(target.meta.isDirty).toBe(false);
    expect(target.hostScript).toEqual(source.hostScript);
    expect(target.hostInputs).toEqual(source.hostInputs);
    expect(target.materialGraphLayouts).toEqual(source.materialGraphLayouts);
    expect(target.bindingsGraphLayout).toEqual(source.bindingsGraphLayout);
    expect(target.sound).toEqual(source.sound);
    expect(target.viewSettings).toEqual(source.viewSettings);
  });

  it('computed views read empty lists when the manifest has none', () => {
    const doc = new ProjectDocument({ manifestVersion: 7, orbelRuntimeVersion: '0.72.0', scene: {} });
    expect(doc.timelines).toEqual([]);
    expect(doc.bakedClips).toEqual([]);
    expect(new ProjectDocument(sampleManifest()).timelines).toHaveLength(1);
  });
});

describe('view settings', () => {
  it.each([
    [{ resolution: 0 }, { resolution: 1 }],
    [{ resolution: 900 }, { resolution: 500 }],
    [{ resolution: 42.6 }, { resolution: 43 }],
    [{ resolution: 100, preview: false, axes: { x: true, y: true, z: true }, size: [1, 1, 1] }, undefined],
    [{ axes: { x: true, y: false } }, { axes: { y: false } }],
    [{ size: [2, 1, 0.5] }, { size: [2, 1, 0.5] }],
  ])('field entry %o is stored as %o', (entry, stored) => {
    const doc = new ProjectDocument(sampleManifest());
    doc.setViewSettings({ fields: { f: entry as never }, effectors: {} });
    expect(doc.viewSettings.fields.f).toEqual(stored);
  });

  it('showTracks false removes the effector entry', () => {
    const doc = new ProjectDocument(sampleManifest());
    doc.setViewSettings({ fields: {}, effectors: { a: { showTracks: true }, b: { showTracks: false as never } } });
    expect(doc.viewSettings.effectors).toEqual({ a: { showTracks: true } });
  });

  it.each([
    [{ size: [1, 0, 1] }, BAD_SIZE],
    [{ size: [1, 1] }, BAD_SIZE],
    [{ size: [1, Infinity, 1] }, BAD_SIZE],
    [{ resolution: Number.NaN }, BAD_RESOLUTION],
    [{ resolution: '12' }, BAD_RESOLUTION],
  ])('%o is refused and changes nothing', (entry, message) => {
    const doc = new ProjectDocument(sampleManifest());
    expect(() => doc.setViewSettings({ fields: { f: entry as never }, effectors: {} })).toThrow(message);
    expect(doc.viewSettings).toEqual({ fields: {}, effectors: {} });
    expect(doc.meta.isDirty).toBe(false);
  });
});

describe('migrations when a document is made', () => {
  const withMachines = (machines: unknown[], meta?: unknown) => ({
    ...sampleManifest(),
    scene: { stateMachines: machines },
    ...(meta === undefined ? {} : { meta }),
  });

  it('a machine without layers gets one layer holding its content', () => {
    const states = [{ id: 'idle', uuid: 'u', captureMeta: {} }];
    const doc = new ProjectDocument(
      withMachines([{ id: 'main', name: 'Main', states, transitions: [], initialStateId: 'idle', rules: [] }]),
    );
    const machine = (doc.manifest.scene as { stateMachines: Record<string, unknown>[] }).stateMachines[0]!;
    expect(machine).toEqual({
      id: 'main',
      name: 'Main',
      layers: [
        { id: 'layer_1', name: 'Layer 1', weight: 1, blendMode: 'override', states, transitions: [], initialStateId: 'idle', rules: [] },
      ],
    });
  });

  it('layers that miss lists get empty ones; a layered manifest stays the same value', () => {
    const doc = new ProjectDocument(withMachines([{ id: 'main', layers: [{ id: 'base', initialStateId: null }] }]));
    const layer = (doc.manifest.scene as { stateMachines: { layers: unknown[] }[] }).stateMachines[0]!.layers[0];
    expect(layer).toEqual({ id: 'base', initialStateId: null, states: [], transitions: [], rules: [] });
    const again = new ProjectDocument(doc.manifest);
    expect(again.manifest).toBe(doc.manifest);
  });

  it('old per-machine graph layouts fold into per-layer layouts, keeping only known finite positions', () => {
    const machine = {
      id: 'main',
      layers: [
        { id: 'base', states: [{ id: 'idle' }, { id: 'run' }], rules: [{ id: 'pick' }], transitions: [] },
        { id: 'upper', states: [{ id: 'wave' }], rules: [], transitions: [] },
      ],
    };
    const meta = {
      keep: 1,
      [OLD_SM_LAYOUT_KEY]: {
        main: {
          idle: { x: 1, y: 2 },
          run: { x: Number.NaN, y: 0 },
          pick: { x: 5, y: 6 },
          wave: { x: 7, y: 8 },
          __entry__: { x: 0, y: 0 },
          ghost: { x: 9, y: 9 },
        },
        gone: { idle: { x: 1, y: 1 } },
      },
    };
    const doc = new ProjectDocument(withMachines([machine], meta));
    expect(doc.manifest.meta).toEqual({
      keep: 1,
      [SM_LAYER_LAYOUT_KEY]: {
        main: {
          base: { idle: { x: 1, y: 2 }, pick: { x: 5, y: 6 }, __entry__: { x: 0, y: 0 } },
          upper: { wave: { x: 7, y: 8 }, __entry__: { x: 0, y: 0 } },
        },
      },
    });
  });
});
