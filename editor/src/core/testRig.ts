import { ProjectDocument } from './document';
import { EditorCore, type EditorCoreOptions } from './editorCore';
import type { EditorNode, Manifest } from './manifest';

/** Node uids of the sample scene. */
export const ROOT = '11111111-1111-4111-8111-111111111111';
export const CHILD = '22222222-2222-4222-8222-222222222222';
export const OTHER = '33333333-3333-4333-8333-333333333333';
export const MESH = '44444444-4444-4444-8444-444444444444';

function node(id: string, name: string, parent: string | null, extra: Partial<EditorNode> = {}): EditorNode {
  return { id, name, kind: 'group', position: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1], parent, ...extra };
}

/** A small editor manifest: a root with a mesh child, a second root, a light, a camera and a timeline. */
export function sampleManifest(): Manifest {
  return {
    manifestVersion: 7,
    orbelRuntimeVersion: '0.72.0',
    id: '55555555-5555-4555-8555-555555555555',
    name: 'Sample',
    scene: { gltfPath: './scene.gltf', activeCamera: 'camera_1', stateMachines: [] },
    nodes: {
      [ROOT]: node(ROOT, 'Root', null),
      [CHILD]: node(CHILD, 'Child', ROOT, { kind: 'mesh', datablock: MESH }),
      [OTHER]: node(OTHER, 'Other', null),
    },
    datablocks: [{ uid: MESH, name: 'Mesh', primitives: [] }],
    lights: [{ id: 'key_light', name: 'Key light', lightType: 'point', intensity: 10 }],
    cameras: [{ id: 'camera_1', name: 'Camera 1', kind: 'perspective', yfov: 1, focusTarget: CHILD }],
    timelines: [
      {
        id: 'timeline_1',
        uuid: '66666666-6666-4666-8666-666666666666',
        duration: 1,
        keyedObjects: [{ target: `/node/${CHILD}`, channels: [] }, { target: '/lights/key_light', channels: [] }],
      },
    ],
    nodeMetadata: [{ id: ROOT, gltfIndex: 0 }, { id: CHILD, gltfIndex: 1 }, { id: OTHER, gltfIndex: 2 }],
  };
}

/** An editor core on the sample scene (or the given manifest), with no window to watch. */
export function makeCore(manifest: Manifest = sampleManifest(), options: Partial<EditorCoreOptions> = {}): EditorCore {
  return new EditorCore({ project: new ProjectDocument(manifest), gestureTarget: null, ...options });
}
