import { camerasOf, isRecord, nodesOf, withKey, withNode, type CameraRecord, type Manifest } from '../core/manifest';
import { uniqueSlug } from '../core/slug';
import { manifestCommand, S, type CommandDefinition, type CommandDeps, type Params } from './base';
import { dropCarrier, dropTracksOf } from './references';

function sceneOf(manifest: Manifest): Record<string, unknown> {
  return isRecord(manifest.scene) ? manifest.scene : {};
}

/** Names "Camera <n>" from the number of cameras plus one, the first that is free. */
function cameraName(cameras: CameraRecord[]): string {
  const names = new Set(cameras.map((c) => c.name));
  for (let n = cameras.length + 1; ; n++) if (!names.has(`Camera ${n}`)) return `Camera ${n}`;
}

function addCamera(manifest: Manifest, params: Params, deps: CommandDeps): { manifest: Manifest; result: string } {
  const cameras = camerasOf(manifest);
  const name = typeof params.name === 'string' && params.name.trim() !== '' ? params.name : cameraName(cameras);
  const id = uniqueSlug(deps.slugFromName(name), new Set(cameras.map((c) => c.id)));
  const kind = (params.kind as 'perspective' | 'orthographic' | undefined) ?? 'perspective';
  const order = (params.rotationOrder as 'xyz' | 'yxz' | undefined) ?? 'yxz';
  const camera: CameraRecord = { id, name, kind };
  if (kind === 'perspective') camera.yfov = (params.yfov as number | undefined) ?? Math.PI / 3;
  else {
    camera.xmag = 10;
    camera.ymag = 10;
  }
  camera.znear = (params.znear as number | undefined) ?? 0.1;
  camera.zfar = (params.zfar as number | undefined) ?? 1000;
  if (params.position) camera.position = params.position as [number, number, number];
  if (params.rotation) camera.rotation = params.rotation as [number, number, number];
  if (order !== 'xyz') camera.rotationOrder = order;
  return { manifest: withKey(manifest, 'cameras', [...cameras, camera]), result: id };
}

function removeCamera(manifest: Manifest, id: string): Manifest {
  const cameras = camerasOf(manifest);
  if (!cameras.some((c) => c.id === id)) throw new Error(`camera.remove: no camera '${id}'`);
  let next = withKey(manifest, 'cameras', cameras.filter((c) => c.id !== id));
  const scene = sceneOf(next);
  if (scene.activeCamera === id) next = withKey(next, 'scene', { ...scene, activeCamera: null });
  // A Look at Camera tag pinned to this camera faces the view camera instead.
  for (const node of Object.values(nodesOf(next))) {
    if (!node.tags?.some((t) => isRecord(t.params) && t.params.camera === id)) continue;
    const tags = node.tags.map((t) => {
      if (!isRecord(t.params) || t.params.camera !== id) return t;
      const { camera: _camera, ...params } = t.params;
      return { ...t, params };
    });
    next = withNode(next, { ...node, tags });
  }
  return dropCarrier(dropTracksOf(next, new Set([`/cameras/${id}`])), id);
}

const EDITABLE = ['name', 'kind', 'yfov', 'aspectRatio', 'xmag', 'ymag', 'znear', 'zfar', 'focusDistance', 'aperture', 'focusTarget'];

function editCamera(manifest: Manifest, id: string, patch: Record<string, unknown>): Manifest {
  const cameras = camerasOf(manifest);
  const index = cameras.findIndex((c) => c.id === id);
  if (index < 0) throw new Error(`camera.edit-params: no camera '${id}'`);
  for (const key of Object.keys(patch)) {
    if (!EDITABLE.includes(key)) throw new Error(`camera.edit-params: '${key}' is not a lens setting`);
  }
  if ('name' in patch && (typeof patch.name !== 'string' || patch.name.trim() === '')) throw new Error('An object needs a name.');
  const next = [...cameras];
  const camera: CameraRecord = { ...cameras[index]!, ...patch, id };
  next[index] = camera;
  return withKey(manifest, 'cameras', next);
}

export const definitions: CommandDefinition[] = [
  {
    type: 'camera.add',
    summary: 'Adds a camera.',
    schema: S.object({
      kind: { enum: ['perspective', 'orthographic'] },
      name: S.string,
      position: S.vec3,
      rotation: S.vec3,
      rotationOrder: { enum: ['xyz', 'yxz'] },
      yfov: S.number,
      znear: S.number,
      zfar: S.number,
    }),
    create: (params, deps) => manifestCommand('camera.add', params, deps, (m) => addCamera(m, params, deps)),
  },
  {
    type: 'camera.remove',
    summary: 'Deletes a camera.',
    schema: S.object({ cameraId: S.string }, ['cameraId']),
    create: (params, deps) =>
      manifestCommand(
        'camera.remove',
        params,
        deps,
        (m) => ({ manifest: removeCamera(m, params.cameraId as string), result: undefined }),
        { restoresSelection: true },
      ),
  },
  {
    type: 'camera.set-active',
    summary: 'Makes a camera the one the scene is seen through.',
    schema: S.object({ cameraId: S.nullableString }, ['cameraId']),
    create: (params, deps) =>
      manifestCommand('camera.set-active', params, deps, (m) => {
        const id = params.cameraId as string | null;
        if (id !== null && !camerasOf(m).some((c) => c.id === id)) throw new Error(`camera.set-active: no camera '${id}'`);
        return { manifest: withKey(m, 'scene', { ...sceneOf(m), activeCamera: id }), result: undefined };
      }),
  },
  {
    type: 'camera.edit-params',
    summary: "Changes a camera's lens: projection, field of view, near and far planes, focus and aperture.",
    schema: S.object({ cameraNodeId: S.string, patch: { type: 'object' } }, ['cameraNodeId', 'patch']),
    create: (params, deps) =>
      manifestCommand(
        'camera.edit-params',
        params,
        deps,
        (m) => ({ manifest: editCamera(m, params.cameraNodeId as string, params.patch as Record<string, unknown>), result: undefined }),
        {
          mergeKey: (p) => `camera:${p.cameraNodeId as string}`,
          // The merged entry carries both patches, so a redo after undo re-applies every field the drag changed.
          mergedParams: (a, b) => ({ ...b, patch: { ...(a.patch as object), ...(b.patch as object) } }),
        },
      ),
  },
];
