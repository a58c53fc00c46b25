import { camerasOf, lightsOf, nodesOf, withKey, withNode, type Manifest, type Vec3 } from '../core/manifest';
import { manifestCommand, S, type CommandDefinition } from './base';

const PARTS = ['translation', 'rotation', 'scale'] as const;

/** Sets the given parts of an object's transform; `translation` lands in the editor's `position`. */
function setTransform(manifest: Manifest, target: string, parts: Partial<Record<(typeof PARTS)[number], Vec3>>): Manifest {
  const match = /^\/(node|lights|cameras)\/(.+)$/.exec(target);
  if (!match) throw new Error(`transform.set: '${target}' is not an object's transform`);
  const [, root, id] = match as unknown as [string, string, string];
  if (root === 'node') {
    const node = nodesOf(manifest)[id];
    if (!node) throw new Error(`transform.set: no object '${target}'`);
    return withNode(manifest, {
      ...node,
      ...(parts.translation && { position: [...parts.translation] as Vec3 }),
      ...(parts.rotation && { rotation: [...parts.rotation] as Vec3 }),
      ...(parts.scale && { scale: [...parts.scale] as Vec3 }),
    });
  }
  const list = root === 'lights' ? lightsOf(manifest) : camerasOf(manifest);
  const index = list.findIndex((entry) => entry.id === id);
  if (index < 0) throw new Error(`transform.set: no object '${target}'`);
  if (parts.scale) throw new Error(`transform.set: '${target}' has no scale`);
  const next = [...list];
  next[index] = {
    ...list[index]!,
    ...(parts.translation && { position: [...parts.translation] as Vec3 }),
    ...(parts.rotation && { rotation: [...parts.rotation] as Vec3 }),
  };
  return withKey(manifest, root, next);
}

export const definitions: CommandDefinition[] = [
  {
    type: 'transform.set',
    summary: 'Sets the position, rotation or scale of an object, a light or a camera.',
    schema: S.object({ target: S.string, translation: S.vec3, rotation: S.vec3, scale: S.vec3 }, ['target']),
    create: (params, deps) =>
      manifestCommand(
        'transform.set',
        params,
        deps,
        (manifest) => ({ manifest: setTransform(manifest, params.target as string, params), result: undefined }),
        {
          mergeKey: (p) => `target:${p.target as string}`,
          // One entry for a drag: the union of the parts, later values winning.
          mergedParams: (earlier, later) => ({ ...earlier, ...later }),
        },
      ),
  },
];
