// Every command family: each command applies, undoes back to the very same
// manifest value, and redoes to an equal one with the same drawn ids.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { camerasOf, lightsOf, listOf, nodesOf, type Manifest } from '../core/manifest';
import { CHILD, makeCore, MESH, OTHER, ROOT } from '../core/testRig';
import type { EditorCore } from '../core/editorCore';
import { commandDefinitions } from './index';

let core: EditorCore;
beforeEach(() => {
  vi.useFakeTimers();
  core = makeCore();
});
afterEach(() => {
  core.dispose();
  vi.useRealTimers();
});

const m = () => core.project.manifest;

type Case = [string, Record<string, unknown>, (manifest: Manifest, result: unknown) => void];

const cases: Case[] = [
  ['property.set', { path: `nodes.${ROOT}.name`, value: 'Base' }, (x) => expect(nodesOf(x)[ROOT]!.name).toBe('Base')],
  ['property.set', { path: 'meta.deep["a b"][1]', value: 3 }, (x) => expect(x.meta).toEqual({ deep: { 'a b': [undefined, 3] } })],
  ['transform.set', { target: `/node/${CHILD}`, translation: [1, 2, 3], scale: [2, 2, 2] }, (x) =>
    expect(nodesOf(x)[CHILD]).toMatchObject({ position: [1, 2, 3], rotation: [0, 0, 0], scale: [2, 2, 2] })],
  ['transform.set', { target: '/lights/key_light', rotation: [0.1, 0, 0] }, (x) => expect(lightsOf(x)[0]!.rotation).toEqual([0.1, 0, 0])],
  ['transform.set', { target: '/cameras/camera_1', translation: [0, 1, 5] }, (x) => expect(camerasOf(x)[0]!.position).toEqual([0, 1, 5])],
  ['node.rename', { oldName: CHILD, newName: 'Helmet' }, (x) => expect(nodesOf(x)[CHILD]!.name).toBe('Helmet')],
  ['node.setVisible', { nodeId: OTHER, visible: false }, (x) => expect(nodesOf(x)[OTHER]!.visible).toBe(false)],
  ['node.move', { nodeId: OTHER, newParentId: ROOT, newIndex: 0 }, (x) => {
    expect(nodesOf(x)[OTHER]!.parent).toBe(ROOT);
    expect(Object.keys(nodesOf(x))).toEqual([ROOT, OTHER, CHILD]);
  }],
  ['node.move', { nodeId: CHILD, newParentId: null, newIndex: 5, newPosition: [0, 3, 0] }, (x) => {
    expect(nodesOf(x)[CHILD]).toMatchObject({ parent: null, position: [0, 3, 0] });
    expect(Object.keys(nodesOf(x))).toEqual([ROOT, OTHER, CHILD]);
  }],
  ['node.remove', { nodeIds: [ROOT] }, (x) => {
    expect(Object.keys(nodesOf(x))).toEqual([OTHER]);
    expect(listOf(x, 'datablocks')).toEqual([]);
    expect(listOf<{ keyedObjects: { target: string }[] }>(x, 'timelines')[0]!.keyedObjects.map((k) => k.target)).toEqual(['/lights/key_light']);
    expect(camerasOf(x)[0]).not.toHaveProperty('focusTarget');
    expect(listOf(x, 'nodeMetadata')).toEqual([{ id: OTHER, gltfIndex: 2 }]);
  }],
  ['camera.add', {}, (x, id) => {
    expect(id).toBe('camera_2');
    expect(camerasOf(x)[1]).toEqual({ id: 'camera_2', name: 'Camera 2', kind: 'perspective', yfov: Math.PI / 3, znear: 0.1, zfar: 1000, rotationOrder: 'yxz' });
  }],
  ['camera.add', { kind: 'orthographic', name: 'Camera 1', rotationOrder: 'xyz' }, (x, id) => {
    expect(id).toBe('camera_1_2');
    expect(camerasOf(x)[1]).toEqual({ id: 'camera_1_2', name: 'Camera 1', kind: 'orthographic', xmag: 10, ymag: 10, znear: 0.1, zfar: 1000 });
  }],
  ['camera.remove', { cameraId: 'camera_1' }, (x) => {
    expect(camerasOf(x)).toEqual([]);
    expect((x.scene as { activeCamera: unknown }).activeCamera).toBeNull();
  }],
  ['camera.set-active', { cameraId: null }, (x) => expect((x.scene as { activeCamera: unknown }).activeCamera).toBeNull()],
  ['camera.edit-params', { cameraNodeId: 'camera_1', patch: { name: 'Hero', yfov: 0.8 } }, (x) =>
    expect(camerasOf(x)[0]).toMatchObject({ id: 'camera_1', name: 'Hero', yfov: 0.8 })],
  ['light.create', { lightType: 'spot' }, (x, id) => {
    expect(id).toBe('spot_light');
    expect(lightsOf(x)[1]).toEqual({ id: 'spot_light', name: 'Spot Light', lightType: 'spot', color: [1, 1, 1], intensity: 30000 });
  }],
  ['light.delete', { lightId: 'key_light' }, (x) => {
    expect(lightsOf(x)).toEqual([]);
    expect(listOf<{ keyedObjects: unknown[] }>(x, 'timelines')[0]!.keyedObjects).toHaveLength(1);
  }],
  ['light.set-property', { lightId: 'key_light', property: 'intensity', value: 500 }, (x) => expect(lightsOf(x)[0]!.intensity).toBe(500)],
  ['project.rename', { name: 'Showroom' }, (x) => expect(x.name).toBe('Showroom')],
  ['edit.batch', { commands: [
    { type: 'node.rename', params: { oldName: ROOT, newName: 'A' } },
    { type: 'light.create', params: { lightType: 'point' } },
  ] }, (x, results) => {
    expect(nodesOf(x)[ROOT]!.name).toBe('A');
    expect(results).toEqual([undefined, 'point_light']);
  }],
];

describe('each command applies, undoes and redoes', () => {
  it.each(cases)('%s %o', (type, params, check) => {
    const before = m();
    const result = core.dispatchResult(type, params);
    expect(result.ok, JSON.stringify(result)).toBe(true);
    const after = m();
    check(after, result.ok ? result.value : undefined);
    core.undo();
    expect(m()).toBe(before);
    core.redo();
    expect(m()).toEqual(after);
    expect(core.notices.notices).toEqual([]);
  });
});

describe('refusals leave the document as it was', () => {
  it.each([
    ['transform.set', { target: '/materials/x', translation: [0, 0, 0] }, "transform.set: '/materials/x' is not an object's transform"],
    ['transform.set', { target: '/node/nobody', translation: [0, 0, 0] }, "transform.set: no object '/node/nobody'"],
    ['transform.set', { target: '/lights/key_light', scale: [1, 1, 1] }, "transform.set: '/lights/key_light' has no scale"],
    ['transform.set', { target: `/node/${ROOT}`, scale: [1, 1] }, 'transform.set: params.scale: expected 3 items, got 2'],
    ['node.rename', { oldName: ROOT, newName: '   ' }, 'An object needs a name.'],
    ['node.rename', { oldName: 'x', newName: 'y' }, 'RenameNodeCommand: node "x" not found in manifest.nodes'],
    ['node.remove', { nodeIds: [OTHER, 'ghost'] }, "node.remove: no node 'ghost'"],
    ['node.move', { nodeId: ROOT, newParentId: ROOT, newIndex: 0 }, 'MoveNodeCommand: cannot parent a node to itself'],
    ['node.move', { nodeId: ROOT, newParentId: CHILD, newIndex: 0 }, 'MoveNodeCommand: cycle detected — target is a descendant of the dragged node'],
    ['camera.remove', { cameraId: 'nope' }, "camera.remove: no camera 'nope'"],
    ['camera.set-active', { cameraId: 'nope' }, "camera.set-active: no camera 'nope'"],
    ['camera.edit-params', { cameraNodeId: 'camera_1', patch: { gltfIndex: 3 } }, "camera.edit-params: 'gltfIndex' is not a lens setting"],
    ['light.set-property', { lightId: 'key_light', property: 'intensity', value: -1 }, 'light.set-property: intensity is a finite number ≥ 0'],
    ['light.set-property', { lightId: 'key_light', property: 'colour', value: [1, 1, 1] }, "light.set-property: 'colour' is not a property of a light"],
    ['light.delete', { lightId: 'nope' }, "light.delete: no light 'nope'"],
    ['project.rename', { name: '' }, 'project.rename: a project needs a name'],
    ['property.set', { path: 'events[0].id', value: 'x' }, "SetPropertyCommand: 'events[0].id' is written by events.set, which checks it (ADR-112 Amendment A)"],
    ['property.set', { path: 'bindingsGraph', value: {} }, "is written by bindingsGraph.edit"],
    ['property.set', { path: 'dataBindings[0]', value: {} }, "is written by bindingsGraph.edit"],
    ['property.set', { path: 'listeners', value: [] }, "is written by listeners.set"],
    ['property.set', { path: 'environmentSettings.intensity', value: 1 }, "is written by environment.setProperty"],
    ['property.set', { path: 'name', value: 'x' }, "is written by project.rename"],
    ['property.set', { path: `nodes.${ROOT}.visible`, value: false }, 'is written by node.setVisible'],
    ['property.set', { path: `nodes.${ROOT}.tags[0].enabled`, value: false }, 'is written by tag.set-property'],
    ['property.set', { path: 'nodes.key_light.name', value: 'x' }, "SetPropertyCommand: refusing to write 'nodes.key_light.name' because 'key_light' is a light; use light.set-property"],
    ['property.set', { path: 'nodes.camera_1.yfov', value: 1 }, "SetPropertyCommand: refusing to write 'nodes.camera_1.yfov' because 'camera_1' is a camera; use a camera command"],
    ['property.set', { path: 'scene.gltfPath.x', value: 1 }, 'writePath: cannot descend key "x" through non-object (string)'],
    ['property.set', { path: 'a..b', value: 1 }, `dot-path: unexpected '.' at 2 in "a..b"`],
  ])('%s %o: %s', (type, params, message) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const before = m();
    expect(core.dispatchRefusal(type, params)).toContain(message);
    expect(m()).toBe(before);
    expect(core.history.canUndo()).toBe(false);
    vi.restoreAllMocks();
  });

  it('property.set accepts names that only begin like an owned word', () => {
    expect(core.dispatchRefusal('property.set', { path: 'eventsLog', value: 1 })).toBeNull();
    expect(core.dispatchRefusal('property.set', { path: 'names', value: 1 })).toBeNull();
  });
});

describe('merging rules of the families', () => {
  it('transform.set on one target merges into one entry whose undo restores every part', () => {
    core.dispatch('transform.set', { target: `/node/${ROOT}`, translation: [1, 0, 0] });
    vi.advanceTimersByTime(100);
    core.dispatch('transform.set', { target: `/node/${ROOT}`, rotation: [0, 1, 0] });
    vi.advanceTimersByTime(100);
    core.dispatch('transform.set', { target: `/node/${OTHER}`, translation: [5, 0, 0] });
    const { past } = core.history.getHistory();
    expect(past).toHaveLength(2);
    expect(past[0]!.params).toEqual({ target: `/node/${ROOT}`, translation: [1, 0, 0], rotation: [0, 1, 0] });
    core.undo();
    core.undo();
    expect(nodesOf(m())[ROOT]).toMatchObject({ position: [0, 0, 0], rotation: [0, 0, 0] });
    core.redo();
    expect(nodesOf(m())[ROOT]).toMatchObject({ position: [1, 0, 0], rotation: [0, 1, 0] });
  });

  it.each([
    ['light.set-property', { lightId: 'key_light', property: 'intensity', value: 1 }, { lightId: 'key_light', property: 'intensity', value: 2 }, 1],
    ['light.set-property', { lightId: 'key_light', property: 'intensity', value: 1 }, { lightId: 'key_light', property: 'range', value: 2 }, 2],
    ['project.rename', { name: 'A' }, { name: 'B' }, 1],
    ['camera.edit-params', { cameraNodeId: 'camera_1', patch: { yfov: 0.5 } }, { cameraNodeId: 'camera_1', patch: { znear: 0.5 } }, 1],
    ['node.rename', { oldName: ROOT, newName: 'A' }, { oldName: ROOT, newName: 'B' }, 2],
  ])('%s then %o and %o give %i entries', (type, a, b, entries) => {
    core.dispatch(type, a);
    vi.advanceTimersByTime(50);
    core.dispatch(type, b);
    expect(core.history.getHistory().past).toHaveLength(entries);
  });

  it('merged camera edits redo both fields', () => {
    core.dispatch('camera.edit-params', { cameraNodeId: 'camera_1', patch: { yfov: 0.5 } });
    core.dispatch('camera.edit-params', { cameraNodeId: 'camera_1', patch: { znear: 0.5 } });
    core.undo();
    expect(camerasOf(m())[0]).toMatchObject({ yfov: 1 });
    core.redo();
    expect(camerasOf(m())[0]).toMatchObject({ yfov: 0.5, znear: 0.5 });
  });
});

describe('edit.batch', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('a batch whose second part refuses leaves the first part undone and names the failing command', () => {
    const before = m();
    const refusal = core.dispatchRefusal('edit.batch', {
      commands: [
        { type: 'node.rename', params: { oldName: ROOT, newName: 'A' } },
        { type: 'node.remove', params: { nodeIds: ['ghost'] } },
      ],
    });
    expect(refusal).toBe("node.remove: no node 'ghost'");
    expect(m()).toBe(before);
    expect(core.notices.notices[0]).toMatchObject({ title: "Couldn't apply the edit" });
  });

  it.each([
    [[], 'edit.batch: no commands to run'],
    [[{ type: 'node.rename', params: { oldName: ROOT } }], 'edit.batch: commands[0] (node.rename) — params.newName: required'],
    [[{ type: 'editor.noop' }, { type: 'nope.nope' }], 'edit.batch: commands[1] (nope.nope) — No factory registered for "nope.nope"'],
  ])('creation of %o fails: %s', (commands, message) => {
    expect(core.dispatchRefusal('edit.batch', { commands })).toBe(message);
  });

  it('a batch of ephemeral parts is ephemeral and never enters the history', () => {
    core.dispatch('edit.batch', { commands: [{ type: 'selection.set', params: { nodeIds: [OTHER] } }, { type: 'editor.noop' }] });
    expect(core.selection.getSelection().nodeIds).toEqual([OTHER]);
    expect(core.history.canUndo()).toBe(false);
  });

  it('never merges', () => {
    const batch = { commands: [{ type: 'project.rename', params: { name: 'A' } }] };
    core.dispatch('edit.batch', batch);
    core.dispatch('edit.batch', batch);
    expect(core.history.getHistory().past).toHaveLength(2);
  });

  it('delete of a light, a camera and nodes in one step comes back whole with one undo', () => {
    core.selection.setSelection({ nodeIds: ['key_light', 'camera_1', CHILD] });
    const before = m();
    core.dispatch('edit.batch', {
      commands: [
        { type: 'light.delete', params: { lightId: 'key_light' } },
        { type: 'camera.remove', params: { cameraId: 'camera_1' } },
        { type: 'node.remove', params: { nodeIds: [CHILD] } },
      ],
    });
    expect(core.selection.getSelection().nodeIds).toEqual([]);
    expect(Object.keys(nodesOf(m()))).toEqual([ROOT, OTHER]);
    core.undo();
    expect(m()).toBe(before);
    expect(core.selection.getSelection().nodeIds).toEqual(['key_light', 'camera_1', CHILD]);
  });
});

describe('node.remove', () => {
  it('keeps a datablock another node still draws, and moves nested lights to the root', () => {
    core.dispatch('property.set', { path: `nodes.${OTHER}.datablock`, value: MESH });
    core.dispatch('light.set-property', { lightId: 'key_light', property: 'position', value: [0, 1, 0] });
    core.dispatch('property.set', { path: 'lights[0].parent', value: ROOT });
    core.dispatch('node.remove', { nodeIds: [ROOT] });
    expect(listOf(m(), 'datablocks')).toHaveLength(1);
    expect(lightsOf(m())[0]!.parent).toBeNull();
  });

  it('drops hosted records, cloner links and field layers of removed nodes', () => {
    core.dispatch('property.set', { path: `nodes.${OTHER}.field`, value: 'zone' });
    core.dispatch('property.set', { path: 'fields', value: [{ id: 'zone', uuid: 'u1', shape: { type: 'sphere' } }] });
    core.dispatch('property.set', {
      path: 'effectors',
      value: [{ id: 'push', uuid: 'u2', params: { type: 'plain' }, fields: [{ kind: 'field', node: OTHER }, { kind: 'solid' }] }],
    });
    core.dispatch('property.set', {
      path: 'generators',
      value: [{ id: 'grid', uuid: 'u3', cloner: { effectors: [{ type: 'ref', node: OTHER }, { type: 'ref', node: ROOT }] } }],
    });
    core.dispatch('node.remove', { nodeIds: [OTHER] });
    expect(listOf(m(), 'fields')).toEqual([]);
    expect(listOf(m(), 'effectors')[0]!.fields).toEqual([{ kind: 'solid' }]);
    expect((listOf(m(), 'generators')[0]!.cloner as { effectors: unknown[] }).effectors).toEqual([{ type: 'ref', node: ROOT }]);
  });
});

describe('view settings and host script commands', () => {
  beforeEach(() => {
    core.dispatch('property.set', { path: `nodes.${OTHER}.field`, value: 'zone' });
    core.dispatch('property.set', { path: `nodes.${ROOT}.effector`, value: 'push' });
  });

  it('sets, merges per node and set of keys, and undoes', () => {
    core.dispatch('viewSettings.set', { nodeId: OTHER, field: { resolution: 900 } });
    vi.advanceTimersByTime(100);
    core.dispatch('viewSettings.set', { nodeId: OTHER, field: { resolution: 50 } });
    vi.advanceTimersByTime(100);
    core.dispatch('viewSettings.set', { nodeId: OTHER, field: { preview: true } });
    core.dispatch('viewSettings.set', { nodeId: ROOT, effector: { showTracks: true } });
    expect(core.project.viewSettings).toEqual({ fields: { [OTHER]: { resolution: 50, preview: true } }, effectors: { [ROOT]: { showTracks: true } } });
    expect(core.history.getHistory().past.filter((c) => c.type === 'viewSettings.set')).toHaveLength(3);
    core.undo();
    core.undo();
    expect(core.project.viewSettings).toEqual({ fields: { [OTHER]: { resolution: 50 } }, effectors: {} });
    core.undo();
    expect(core.project.viewSettings).toEqual({ fields: {}, effectors: {} });
  });

  it.each([
    [{ nodeId: 'ghost', field: { preview: true } }, "viewSettings.set: there is no node 'ghost'"],
    [{ nodeId: ROOT, field: { preview: true } }, `viewSettings.set: node '${ROOT}' holds no field`],
    [{ nodeId: OTHER, field: { size: [1, -1, 1] } }, 'viewSettings.set: a display box is three sizes above zero, in metres'],
  ])('%o is refused: %s', (params, message) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(core.dispatchRefusal('viewSettings.set', params)).toBe(message);
    vi.restoreAllMocks();
  });

  it('hostScript.set replaces the script and undo gives the previous one back', () => {
    core.dispatch('hostScript.set', { steps: [{ kind: 'tick' }] });
    expect(core.project.hostScript).toEqual([{ kind: 'tick' }]);
    core.undo();
    expect(core.project.hostScript).toBeNull();
    core.redo();
    expect(core.project.hostScript).toEqual([{ kind: 'tick' }]);
  });
});

describe('the command catalogue', () => {
  it('registers every family file, each type once with a summary', () => {
    const types = commandDefinitions().map((d) => d.type);
    expect(new Set(types).size).toBe(types.length);
    expect(core.commands.listTypes()).toEqual([...types].sort());
    expect(types).toEqual(expect.arrayContaining(['edit.batch', 'node.remove', 'transform.set', 'camera.add', 'light.create', 'viewSettings.set']));
    for (const d of commandDefinitions()) expect(d.summary).toMatch(/\.$/);
  });

  it('unregister removes a type', () => {
    expect(core.commands.unregister('editor.noop')).toBe(true);
    expect(core.commands.unregister('editor.noop')).toBe(false);
    expect(core.commands.has('editor.noop')).toBe(false);
  });

  it('selection.set is ephemeral and leaves undo and redo untouched', () => {
    core.dispatch('project.rename', { name: 'X' });
    core.undo();
    core.dispatch('selection.set', { nodeIds: [ROOT, OTHER], primaryNodeId: OTHER, propertyPath: 'position' });
    expect(core.selection.getSelection()).toEqual({ nodeIds: [ROOT, OTHER], primaryNodeId: OTHER, propertyPath: 'position' });
    expect(core.history.canUndo()).toBe(false);
    expect(core.history.canRedo()).toBe(true);
  });
});

describe('project.importFile refusals', () => {
  beforeEach(() => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it('refuses on a host that keeps no blobs beside the project', () => {
    expect(core.dispatchRefusal('project.importFile', { base64: 'AAAA', fileName: 'a.glb' })).toBe(
      "project.importFile: this host keeps no retained blobs beside the project — drop 'a.glb' on the viewport",
    );
  });

  it.each([
    ['not base64!', "project.importFile: base64 of 'a.glb' is not valid base64"],
    ['AAA', "project.importFile: base64 of 'a.glb' is not valid base64"],
    ['Z2xURg==', "project.importFile: 'a.glb' — import.internal: the Orbel runtime core is not running"],
  ])('%s is refused: %s', async (base64, message) => {
    const { AssetEpochStore } = await import('../core/assetEpochs');
    const assets = new AssetEpochStore();
    const epoch = assets.load({ orbBytes: new Uint8Array([1]) });
    const withBlobs = makeCore(undefined, { assets, sceneGlbEpoch: epoch });
    const before = withBlobs.project.manifest;
    expect(withBlobs.dispatchRefusal('project.importFile', { base64, fileName: 'a.glb' })).toBe(message);
    expect(withBlobs.project.manifest).toBe(before);
    withBlobs.dispose();
  });
});
