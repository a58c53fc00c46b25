import { listOf, withKey, type Manifest } from '../core/manifest';

/** Drops timeline tracks of the given targets ("/lights/<id>", "/cameras/<id>", "/node/<uid>"). */
export function dropTracksOf(manifest: Manifest, targets: ReadonlySet<string>): Manifest {
  if (!Array.isArray(manifest.timelines)) return manifest;
  let changed = false;
  const timelines = listOf(manifest, 'timelines').map((timeline) => {
    const keyed = timeline.keyedObjects;
    if (!Array.isArray(keyed) || !keyed.some((k) => targets.has((k as { target: string }).target))) return timeline;
    changed = true;
    return { ...timeline, keyedObjects: keyed.filter((k) => !targets.has((k as { target: string }).target)) };
  });
  return changed ? withKey(manifest, 'timelines', timelines) : manifest;
}

/** Drops the glTF carrier row of a light or camera. */
export function dropCarrier(manifest: Manifest, id: string): Manifest {
  if (!Array.isArray(manifest.carrierMetadata)) return manifest;
  return withKey(manifest, 'carrierMetadata', listOf(manifest, 'carrierMetadata').filter((m) => m.id !== id));
}

export function isVec3(value: unknown): value is [number, number, number] {
  return Array.isArray(value) && value.length === 3 && value.every((n) => typeof n === 'number' && Number.isFinite(n));
}
