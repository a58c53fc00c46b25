// The editor's manifest from an import result, its canonical form for
// players, the seed of a model and the merge of one scene into another,
// on small records made here.
import { describe, expect, it } from 'vitest';
import { ProjectDocument } from '../core/document';
import { camerasOf, lightsOf, listOf, nodesOf, type Manifest } from '../core/manifest';
import { eulerXyzToQuat } from '../core/sceneGraph';
import type { ImportResult } from '../runtime/types';
import { blobsToWrite, SCHEMA_URL, toCanonicalManifest } from './canonical';
import { buildEditorManifest } from './editorManifest';
import { mergeManifests } from './merge';
import { seedStateMachine, SEED_STATE_UUID, SEED_TIMELINE_UUID } from './seed';
import { paletteTriangle } from './archive';

const A = 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa';
const B = 'bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb';
const C = 'cccccccc-cccc-4ccc-8ccc-cccccccccccc';
const D = 'dddddddd-dddd-4ddd-8ddd-dddddddddddd';

function importResult(extra: Partial<Manifest> = {}): ImportResult {
  const canonicalManifest: Manifest = {
    manifestVersion: 7,
    orbelRuntimeVersion: '0.72.0',
    scene: { gltfPath: './scene.gltf' },
    nodes: [
      { uid: A, name: 'Body', kind: 'group', translation: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1], children: [1, 2], visible: true },
      { uid: B, name: '', kind: 'group', translation: [1, 0, 0], rotation: eulerXyzToQuat([0, 0.5, 0]), scale: [1, 1, 1], datablock: D, visible: true },
      { uid: C, name: 'Cam', kind: 'group', translation: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1], visible: true },
    ],
    datablocks: [{ uid: D, name: 'Mesh', primitives: [{ attributes: [{ data: { uri: `assets/datablocks/${D}.bin`, byteLength: 4 } }] }] }],
    cameras: [{ id: 'camera_0', name: 'Cam', kind: 'perspective', gltfIndex: 2, position: [0, 0, 0] }],
    bindings: [{ id: 'speed', uuid: 'not-a-uuid', kind: 'number', default: { kind: 'number', value: 0 } }],
    ...extra,
  };
  return {
    orbBytes: new Uint8Array(),
    sceneGlb: new Uint8Array(),
    canonicalManifest,
    sourceFormat: 'glb',
    warnings: [],
    metadata: {
      projectId: 'Imported-42',
      projectName: 'Imported Scene',
      cameras: [],
      lights: [],
      nodes: [
        { id: A, name: 'Body', parentId: null, gltfIndex: 0, translation: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1], visible: true },
        { id: B, name: '', parentId: A, gltfIndex: 1, translation: [1, 0, 0], rotation: eulerXyzToQuat([0, 0.5, 0]), scale: [1, 1, 1], visible: true },
        { id: C, name: 'Cam', parentId: A, gltfIndex: 2, translation: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1], visible: true },
      ],
    },
  };
}

describe('the editor manifest of an imported model', () => {
  const built = buildEditorManifest(importResult(), { remembered: {}, projectName: 'Helmet', isModel: true });
  const nodes = nodesOf(built.manifest);

  it('makes the node map from the importer rows: names, parents, Euler rotations, mesh kinds', () => {
    expect(Object.keys(nodes)).toEqual([A, B]);
    expect(nodes[B]).toMatchObject({ name: 'Node_1', kind: 'mesh', parent: A, gltfIndex: 1, position: [1, 0, 0], datablock: D });
    expect(nodes[B]!.rotation[1]).toBeCloseTo(0.5, 12);
  });

  it('folds the node that only carries a camera into the camera record', () => {
    expect(nodes[C]).toBeUndefined();
    expect(built.notes).toEqual(['folded 1 camera / light scene node(s) into their records']);
  });

  it('seeds the state machine and a timeline, tone mapping LINEAR, the project identity and input options', () => {
    const machine = (built.manifest.scene as { stateMachines: { id: string; layers: { states: { uuid: string; clipRef: string }[]; initialStateId: string }[] }[] }).stateMachines[0]!;
    expect(machine.id).toBe('main');
    expect(machine.layers[0]!.initialStateId).toBe('entry');
    expect(machine.layers[0]!.states[0]).toMatchObject({ uuid: SEED_STATE_UUID, clipRef: 'timeline_1' });
    expect(listOf(built.manifest, 'timelines')[0]).toMatchObject({ id: 'timeline_1', uuid: SEED_TIMELINE_UUID, name: 'Timeline 1', fps: 30, duration: 5 });
    expect(built.manifest.renderSettings).toEqual({ toneMapping: { operator: 'LINEAR' } });
    expect(built.manifest.name).toBe('Helmet');
    expect(built.manifest.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4/);
    expect(listOf(built.manifest, 'bindings')[0]).toMatchObject({ options: [], uuid: expect.stringMatching(/^[0-9a-f-]{36}$/) });
  });

  it('a project file\'s remembered fields win: id, name and the node map', () => {
    const remembered = { id: 'kept-id', name: 'Kept', nodes: { [A]: { ...nodes[A]!, name: 'From file' } }, meta: { x: 1 } };
    const project = buildEditorManifest({ ...importResult(), sourceFormat: 'orb' }, { remembered, projectName: 'p', isModel: false });
    expect(project.manifest).toMatchObject({ id: 'kept-id', name: 'Kept', meta: { x: 1 } });
    expect(Object.keys(nodesOf(project.manifest))).toEqual([A]);
    expect(nodesOf(project.manifest)[A]!.name).toBe('From file');
    expect((project.manifest.scene as { stateMachines?: unknown }).stateMachines).toBeUndefined();
  });

  it('nodes sharing a generator record get their own copy, each with a warning', () => {
    const result = importResult({
      generators: [{ id: 'grid', uuid: 'u', kind: 'cloner' }],
    });
    (result.canonicalManifest.nodes as Record<string, unknown>[])[0]!.generator = 'grid';
    (result.canonicalManifest.nodes as Record<string, unknown>[])[1]!.generator = 'grid';
    const split = buildEditorManifest(result, { remembered: {}, projectName: 'p', isModel: true });
    expect(split.split).toBe(true);
    expect(listOf(split.manifest, 'generators').map((g) => g.id)).toEqual(['grid', 'grid_2']);
    expect(nodesOf(split.manifest)[B]!.generator).toBe('grid_2');
    expect(split.warnings).toEqual([
      {
        code: 'shared-object-split',
        message: '"Node_1" shared its generator with "Body" — it now has its own copy. Check what each one is linked to, then save.',
      },
    ]);
  });
});

describe('seed', () => {
  it('plays the first timeline, else the first baked clip', () => {
    const withTimeline = seedStateMachine({ scene: {}, timelines: [{ id: 'walk' }], bakedClips: [{ id: 'clip' }] });
    const clipOnly = seedStateMachine({ scene: {}, bakedClips: [{ id: 'clip' }] });
    const ref = (m: Manifest) => (m.scene as { stateMachines: { layers: { states: { clipRef: string }[] }[] }[] }).stateMachines[0]!.layers[0]!.states[0]!.clipRef;
    expect(ref(withTimeline)).toBe('walk');
    expect(ref(clipOnly)).toBe('clip');
    expect(listOf(clipOnly, 'timelines')).toEqual([]);
  });

  it('leaves a scene that has a machine alone', () => {
    const manifest = { scene: { stateMachines: [{ id: 'x' }] } };
    expect(seedStateMachine(manifest)).toBe(manifest);
  });
});

describe('canonical form for players', () => {
  const editor = buildEditorManifest(importResult(), { remembered: {}, projectName: 'Helmet', isModel: true }).manifest;

  it('turns the node map into the list and leaves the editor\'s keys out', () => {
    const canonical = toCanonicalManifest({ ...editor, meta: { a: 1 }, description: 'x' }, { forArchive: true });
    expect(canonical).not.toHaveProperty('id');
    expect(canonical).not.toHaveProperty('name');
    expect(canonical).not.toHaveProperty('meta');
    expect(canonical.$schema).toBe(SCHEMA_URL);
    expect(canonical.manifestVersion).toBe(7);
    expect(canonical.orbelRuntimeVersion).toBe('0.72.0');
    expect((canonical.scene as { gltfPath: string }).gltfPath).toBe('./scene.gltf');
    expect(listOf(canonical, 'nodes').map((n) => n.uid)).toEqual([A, B]);
    expect(listOf(canonical, 'nodes')[0]!.children).toEqual([1]);
    expect(canonical.cameras).toEqual(editor.cameras);
    for (const key of ['events', 'listeners', 'fonts', 'effectors']) expect(canonical[key]).toEqual([]);
  });

  it('writes the blobs the manifest refers to, and environments and packages always, in name order', () => {
    const blobs = new Map([
      ['assets/textures/0.png', new Uint8Array(1)],
      [`assets/datablocks/${D}.bin`, new Uint8Array(2)],
      ['assets/datablocks/unused.bin', new Uint8Array(3)],
      ['assets/ibl/env_ibl.ktx', new Uint8Array(4)],
      ['assets/materials/abc.filamat', new Uint8Array(5)],
    ]);
    const names = blobsToWrite({ ...editor, images: [{ uri: './assets/textures/0.png' }] }, blobs).map((b) => b.name);
    expect(names).toEqual([`assets/datablocks/${D}.bin`, 'assets/ibl/env_ibl.ktx', 'assets/materials/abc.filamat', 'assets/textures/0.png']);
  });

  it('the palette triangle is 42 bytes of three positions and three indexes', () => {
    const bytes = paletteTriangle();
    const view = new DataView(bytes.buffer);
    expect(bytes.byteLength).toBe(42);
    expect([view.getFloat32(12, true), view.getFloat32(28, true), view.getUint16(38, true), view.getUint16(40, true)]).toEqual([1, 1, 1, 2]);
  });
});

describe('merge', () => {
  const open = buildEditorManifest(importResult(), { remembered: {}, projectName: 'Open', isModel: true }).manifest;
  const incomingResult = importResult({
    lights: [{ id: 'light_0', name: 'Key', lightType: 'point', gltfIndex: 3 }],
    materialOverrides: [{ id: 'material_0' }],
    generators: [{ id: 'g', uuid: 'u' }],
  });
  (incomingResult.canonicalManifest.datablocks as { primitives: Record<string, unknown>[] }[])[0]!.primitives[0]!.material = 'material_0';
  const incoming = buildEditorManifest(incomingResult, { remembered: {}, projectName: 'In', isModel: true }).manifest;
  const blobs = new Map([[`assets/datablocks/${D}.bin`, new Uint8Array([9, 9])]]);
  const merged = mergeManifests(open, incoming, blobs, { isModel: true, hostScript: [{}, {}] });

  it('adds the objects under new ids, with their blobs under new paths and no materials', () => {
    const nodes = nodesOf(merged.manifest);
    expect(Object.keys(nodes)).toHaveLength(4);
    const newB = merged.nodeIds.get(B)!;
    expect(newB).not.toBe(B);
    expect(nodes[newB]).toMatchObject({ parent: merged.nodeIds.get(A), name: 'Node_1' });
    expect(nodes[newB]).not.toHaveProperty('gltfIndex');
    const block = nodes[newB]!.datablock!;
    expect(block).not.toBe(D);
    expect([...merged.blobs.keys()]).toEqual([`assets/datablocks/${block}.bin`]);
    const added = listOf(merged.manifest, 'datablocks').find((d) => d.uid === block)!;
    expect(JSON.stringify(added)).toContain(`assets/datablocks/${block}.bin`);
    expect(JSON.stringify(added)).not.toContain('material_0');
  });

  it('lights and cameras get fresh slugs and lose their glTF index; the open scene stays as it was', () => {
    expect(lightsOf(merged.manifest)).toEqual([{ id: 'key', name: 'Key', lightType: 'point' }]);
    expect(camerasOf(merged.manifest).map((c) => c.id)).toEqual(['camera_0', 'cam']);
    expect(nodesOf(open)[A]!.name).toBe('Body');
    expect(listOf(merged.manifest, 'materialOverrides')).toEqual([]);
  });

  it('names what was left out', () => {
    expect(merged.degrade).toEqual([
      '1 generator',
      'Host script (2 steps)',
      '1 input, Bindings node, event or listener',
      'Materials and textures (merged objects get a plain default material)',
    ]);
  });

  it('the same merge twice gives the same ids', () => {
    const again = mergeManifests(open, incoming, blobs, { isModel: true });
    expect([...again.nodeIds.values()]).toEqual([...merged.nodeIds.values()]);
  });

  it('a merged document keeps the open one\'s authoring data clean', () => {
    const before = new ProjectDocument(open);
    before.setHostScript([{ kind: 'x' }]);
    const after = new ProjectDocument(merged.manifest);
    after.takeAuthoringFrom(before);
    expect(after.hostScript).toEqual([{ kind: 'x' }]);
    expect(after.meta.isDirty).toBe(false);
  });
});
