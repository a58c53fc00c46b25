// Open, edit, save, reopen, export and merge through the real WebAssembly
// module with real models, as the editor does them.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { AssetEpochStore } from '../core/assetEpochs';
import { EditorCore } from '../core/editorCore';
import { listOf, nodesOf } from '../core/manifest';
import { loadRuntime, type OrbelRuntime } from '../runtime/runtime';
import { modelBytes as model, nodeRuntimeSource } from '../testing/nodeRuntime';
import { OpenFlow } from './openFlow';
import { exportSceneArchive, resetFlowsForTests, saveProject } from './saveFlow';
import { SceneSession } from './session';
import { fileOf, RecordingHost, ScriptedPrompts } from './testHost';

const source = nodeRuntimeSource();

let runtime: OrbelRuntime;
beforeAll(async () => {
  runtime = await loadRuntime(source);
});
afterAll(() => vi.restoreAllMocks());

interface Rig {
  host: RecordingHost;
  prompts: ScriptedPrompts;
  session: SceneSession;
  assets: AssetEpochStore;
  open: OpenFlow;
  deps: { session: SceneSession; host: RecordingHost; runtime: () => Promise<OrbelRuntime>; assets: AssetEpochStore; sounds: Map<string, Uint8Array> };
}

function rig(): Rig {
  const host = new RecordingHost();
  const prompts = new ScriptedPrompts();
  const session = new SceneSession();
  const assets = new AssetEpochStore();
  const sounds = new Map<string, Uint8Array>();
  const deps = { session, host, runtime: async () => runtime, assets, sounds };
  return { host, prompts, session, assets, deps, open: new OpenFlow({ ...deps, prompts, nextFrame: async () => {} }) };
}

async function openFile(r: Rig, name: string, bytes: Uint8Array, filePath: string | null = null) {
  r.host.nextFile = fileOf(name, bytes, bytes.byteLength, filePath);
  await r.open.fromMenu('replace');
}

beforeEach(() => {
  resetFlowsForTests();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});

describe('a model from open to export', () => {
  const r = rig();
  let savedProject: Uint8Array;
  let renamedId: string;

  it('opens DamagedHelmet.glb with notes naming the dropped maps', async () => {
    await openFile(r, 'DamagedHelmet.glb', model('DamagedHelmet.glb'), '/models/DamagedHelmet.glb');
    expect(r.host.alerts).toEqual([]);
    const open = r.session.open!;
    expect(open).not.toBeNull();
    const notes = r.session.state.notes!;
    expect(notes.heading).toBe('Notes on opening “DamagedHelmet.glb”:');
    for (const map of ['normal map', 'occlusion map', 'metallic-roughness map']) {
      expect(notes.lines.some((line) => line.includes(map))).toBe(true);
    }
    const { project } = open;
    expect(project.meta).toMatchObject({ isDirty: true, path: null });
    expect(project.manifest.name).toBe('DamagedHelmet');
    const machine = (project.manifest.scene as { stateMachines: { id: string }[] }).stateMachines[0];
    expect(machine?.id).toBe('main');
    const assets = r.assets.get(open.epoch)!;
    expect(assets.sceneGlb!.byteLength).toBeGreaterThan(0);
    expect([...assets.datablockBlobs.keys()].some((k) => k.startsWith('assets/datablocks/'))).toBe(true);
    expect([...assets.datablockBlobs.keys()].some((k) => k.startsWith('assets/textures/'))).toBe(true);
  });

  it('renames a node and takes it back with undo', () => {
    const { project } = r.session.open!;
    const core = new EditorCore({ project, gestureTarget: null, slugFromName: (n) => runtime.slugFromName(n) });
    renamedId = Object.keys(nodesOf(project.manifest))[0]!;
    const before = nodesOf(project.manifest)[renamedId]!.name;
    core.dispatch('node.rename', { oldName: renamedId, newName: 'Visor' });
    expect(nodesOf(project.manifest)[renamedId]!.name).toBe('Visor');
    core.undo();
    expect(nodesOf(project.manifest)[renamedId]!.name).toBe(before);
    core.redo();
    expect(core.notices.notices).toEqual([]);
    core.dispose();
  });

  it('saves a project file, asking for a place, and leaves the document clean', async () => {
    r.host.savePath = '/projects/Helmet.orbelproject';
    expect(await saveProject(r.deps)).toBe(true);
    expect(r.host.alerts).toEqual([]);
    expect(r.host.saveDialogs).toEqual([{ title: 'Save Orbel project', defaultName: 'DamagedHelmet.orbelproject' }]);
    const { project } = r.session.open!;
    expect(project.meta).toMatchObject({ isDirty: false, path: '/projects/Helmet.orbelproject' });
    expect(project.meta.savedHash).toMatch(/^[0-9a-f]{16}$/);
    savedProject = r.host.written.get('/projects/Helmet.orbelproject')!;
    const names = runtime.readStoredArchive(savedProject).map((f) => f.name);
    expect(names.slice(0, 3)).toEqual(['manifest.json', 'scene.gltf', 'scene.bin']);
    const manifest = JSON.parse(new TextDecoder().decode(runtime.readStoredArchive(savedProject)[0]!.data)) as Record<string, unknown>;
    expect(manifest.orbelRuntimeVersion).toBe('0.72.0');
    expect(nodesOf(manifest)[renamedId]!.name).toBe('Visor');
  });

  it('reopens the project clean, with its path and the same nodes', async () => {
    const before = r.session.open!.project.manifest;
    const again = rig();
    await openFile(again, 'Helmet.orbelproject', savedProject, '/projects/Helmet.orbelproject');
    expect(again.host.alerts).toEqual([]);
    const { project } = again.session.open!;
    expect(project.meta).toMatchObject({ isDirty: false, path: '/projects/Helmet.orbelproject' });
    const names = (m: Record<string, unknown>) => Object.values(nodesOf(m)).map((n) => [n.id, n.name, n.parent ?? null, n.datablock ?? null]);
    expect(names(project.manifest)).toEqual(names(before));
    expect(project.manifest.id).toBe(before.id);
    expect(project.manifest.name).toBe('DamagedHelmet');
    expect(again.session.state.notes).toBeNull();
  });

  it('Save on a project opened from its file writes there without asking', async () => {
    const again = rig();
    await openFile(again, 'Helmet.orbelproject', savedProject, '/projects/Helmet.orbelproject');
    again.session.open!.project.updateMeta({ isDirty: true });
    expect(await saveProject(again.deps)).toBe(true);
    expect(again.host.saveDialogs).toEqual([]);
    expect(again.host.written.has('/projects/Helmet.orbelproject')).toBe(true);
  });

  it('exports a .orb that the player\'s reader opens and the runtime core validates', async () => {
    r.host.savePath = '/exports/DamagedHelmet.orb';
    expect(await exportSceneArchive(r.deps)).toBe(true);
    expect(r.host.alerts).toEqual([]);
    expect(r.host.saveDialogs.at(-1)).toEqual({ title: 'Export Orbel scene (.orb)', defaultName: 'DamagedHelmet.orb' });
    const bytes = r.host.written.get('/exports/DamagedHelmet.orb')!;
    const opened = runtime.openSceneArchive(bytes);
    expect(opened.entries.slice(0, 3)).toEqual(['manifest.json', 'scene.gltf', 'scene.bin']);
    const rest = opened.entries.slice(3);
    expect(rest).toEqual([...rest].sort());
    const text = new TextDecoder().decode(runtime.readStoredArchive(bytes)[0]!.data);
    expect(text.endsWith('}\n')).toBe(true);
    expect(runtime.validateManifest(text)).toBeNull();
    const manifest = JSON.parse(text) as Record<string, unknown>;
    expect(manifest).not.toHaveProperty('id');
    expect(listOf(manifest, 'nodes').map((n) => n.uid)).toEqual(Object.keys(nodesOf(r.session.open!.project.manifest)));
    expect(r.host.boxes.at(-1)).toEqual({
      title: 'Export complete',
      message: expect.stringMatching(/^Exported \d+\.\d MB to DamagedHelmet\.orb\.\n\nShow in file manager\?$/),
    });
    expect(r.session.open!.project.meta.isDirty).toBe(false);
  });

  it('the exported archive opens clean and without a project path', async () => {
    const again = rig();
    await openFile(again, 'DamagedHelmet.orb', r.host.written.get('/exports/DamagedHelmet.orb')!, '/exports/DamagedHelmet.orb');
    expect(again.host.alerts).toEqual([]);
    expect(again.session.open!.project.meta).toMatchObject({ isDirty: false, path: null });
  });
});

/** A project saved here, whose manifest then claims a newer format and carries what `change` makes of it. */
async function newerProject(change: (manifest: Record<string, unknown>) => Record<string, unknown>): Promise<Uint8Array> {
  const r = rig();
  await openFile(r, 'Box.glb', model('Box.glb'));
  r.host.savePath = '/projects/Box.orbelproject';
  expect(await saveProject(r.deps)).toBe(true);
  const files = runtime.readStoredArchive(r.host.written.get('/projects/Box.orbelproject')!).map((f) => {
    if (f.name !== 'manifest.json') return f;
    const manifest = JSON.parse(new TextDecoder().decode(f.data)) as Record<string, unknown>;
    return { name: f.name, data: new TextEncoder().encode(JSON.stringify(change({ ...manifest, orbelRuntimeVersion: '0.99.0' }))) };
  });
  return runtime.writeStoredArchive(files);
}

describe('bad input leaves the open project as it was', () => {
  const box = model('Box.glb');
  it.each([
    ['Box-truncated.glb', box.slice(0, Math.floor(box.length / 2)), 'The file looks damaged.', 'import.format-corrupt'],
    ['notes.glb', new TextEncoder().encode('these are my notes, not a model'), 'It isn’t a scene Orbel can open. Orbel opens .glb, .gltf, .orb and .orbelproject files.', 'import.format-unknown'],
    ['BoxMeshopt.glb', model('BoxMeshopt.glb'), 'It is compressed or encoded in a way Orbel can’t read', 'import.unsupported-extension'],
    ['BoxTextured.gltf', model('BoxTextured/BoxTextured.gltf'), 'It keeps some of its data in a separate file', 'import.asset-missing'],
  ])('%s gives its message', async (name, bytes, explanation, code) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const r = rig();
    await openFile(r, 'Box.glb', box);
    const open = r.session.open!;
    const manifest = open.project.manifest;
    r.prompts.choice = 'replace';
    await openFile(r, name, bytes);
    expect(r.host.alerts).toHaveLength(1);
    expect(r.host.alerts[0]).toContain(`Couldn’t open “${name}”.\n\n${explanation}`);
    expect(r.host.alerts[0]).toContain(`(${code}`);
    expect(r.session.open).toBe(open);
    expect(r.session.open!.project.manifest).toBe(manifest);
    expect(r.assets.get(open.epoch)).toBeDefined();
    expect(r.session.importBusy).toBe(false);
  });
});

describe('merge', () => {
  it('adds the incoming objects to the open scene, keeps its authoring data and lists what was left out', async () => {
    const r = rig();
    await openFile(r, 'ShapeCollection.glb', model('ShapeCollection.glb'));
    const open = r.session.open!;
    open.project.setHostScript([{ kind: 'wait', seconds: 1 }]);
    const before = Object.keys(nodesOf(open.project.manifest));
    r.host.nextFile = fileOf('TwoCubes.glb', model('TwoCubes.glb'));
    r.prompts.choice = 'merge';
    await r.open.fromMenu('merge');
    expect(r.host.alerts).toEqual([]);
    const merged = r.session.open!;
    expect(merged.epoch).not.toBe(open.epoch);
    const ids = Object.keys(nodesOf(merged.project.manifest));
    expect(ids.slice(0, before.length)).toEqual(before);
    expect(ids.length).toBeGreaterThan(before.length);
    expect(merged.project.meta.isDirty).toBe(true);
    expect(merged.project.hostScript).toEqual([{ kind: 'wait', seconds: 1 }]);
    expect(r.session.state.mergeNotes?.lines).toContain('Materials and textures (merged objects get a plain default material)');
    expect(r.assets.get(open.epoch)).toBeUndefined();
  });
});

describe('project.importFile', () => {
  it('merges a file passed as text as one undoable step, with its blobs', async () => {
    const r = rig();
    await openFile(r, 'Box.glb', model('Box.glb'));
    const open = r.session.open!;
    const core = new EditorCore({ project: open.project, sceneGlbEpoch: open.epoch, assets: r.assets, gestureTarget: null, runtimeCore: runtime });
    const before = open.project.manifest;
    const blobCount = core.context.blobs!.size;
    const result = core.dispatchResult('project.importFile', {
      base64: Buffer.from(model('TwoCubes.glb')).toString('base64'),
      fileName: 'TwoCubes.glb',
    });
    expect(result.ok).toBe(true);
    const { nodeIds } = (result as { value: { nodeIds: Record<string, string> } }).value;
    expect(Object.keys(nodeIds).length).toBeGreaterThan(0);
    for (const id of Object.values(nodeIds)) expect(nodesOf(open.project.manifest)[id]).toBeDefined();
    expect(core.context.blobs!.size).toBeGreaterThan(blobCount);
    core.undo();
    expect(open.project.manifest).toBe(before);
    expect(core.context.blobs!.size).toBe(blobCount);
    core.dispose();
  });
});

describe('bad input leaves the open project as it was and writes nothing', () => {
  const helmet = model('DamagedHelmet.glb');
  it.each([
    ['truncated.glb', async () => helmet.subarray(0, 5000), 'The file looks damaged.'],
    ['notes.glb', async () => new TextEncoder().encode('these are not the bytes of a model'), 'It isn’t a scene Orbel can open.'],
    [
      'future.orbelproject',
      // A record this version does not know in a closed place: the file cannot be read, so it is refused as newer.
      () => newerProject((m) => ({ ...m, scene: { ...(m.scene as object), portals: [] } })),
      'It was saved by a newer version of Orbel. Update Orbel to open it.',
    ],
  ])('%s', async (name, bytes, explanation) => {
    const r = rig();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openFile(r, 'Box.glb', model('Box.glb'));
    const open = r.session.open!;
    const manifest = open.project.manifest;
    r.prompts.choice = 'replace';
    await openFile(r, name, await bytes(), `/files/${name}`);
    expect(r.host.alerts).toHaveLength(1);
    expect(r.host.alerts[0]).toContain(`Couldn’t open “${name}”.\n\n${explanation}`);
    expect(r.session.open).toBe(open);
    expect(open.project.manifest).toBe(manifest);
    expect(r.session.importBusy).toBe(false);
    expect(r.host.written.size).toBe(0);
  });
});

it('a newer project that still reads opens with the note that saving loses what this version does not know', async () => {
  const r = rig();
  const bytes = await newerProject((m) => m);
  await openFile(r, 'later.orbelproject', bytes, '/projects/later.orbelproject');
  expect(r.host.alerts).toEqual([]);
  expect(r.session.state.notes?.lines).toEqual([
    'This file was made with a newer Orbel (format 0.99.0; this version reads format 0.72.0). Parts of the scene this version does not know are not shown and are lost if you save. Update Orbel.',
  ]);
});
