// The maths of dragging a transform handle: where the pointer ray meets the handle, what the drag
// amounts to, and which per-object, per-axis changes a step reports.
import { add, cross, dot, length, normalize, scale, sub, type Vec3 } from './vec3';

export type HandleMode = 'translate' | 'rotate' | 'scale';
export type Axis = 0 | 1 | 2;

/** A press this close (in pixels) to a handle's axis or ring grabs it. */
export const HANDLE_GRAB_PX = 10;
/** A scale drag never shrinks below this factor. */
export const MIN_SCALE_FACTOR = 0.001;
/** Changes no larger than this are not reported. */
export const CHANGE_EPSILON = 1e-6;

export const AXIS_DIRECTIONS: readonly Vec3[] = [
  [1, 0, 0],
  [0, 1, 0],
  [0, 0, 1],
];

export interface Ray {
  origin: Vec3;
  direction: Vec3;
}

/** Distance in pixels from point p to the segment a–b on screen. */
export function distanceToSegment(p: [number, number], a: [number, number], b: [number, number]): number {
  const abx = b[0] - a[0];
  const aby = b[1] - a[1];
  const lengthSquared = abx * abx + aby * aby;
  const t = lengthSquared > 0 ? Math.min(1, Math.max(0, ((p[0] - a[0]) * abx + (p[1] - a[1]) * aby) / lengthSquared)) : 0;
  return Math.hypot(p[0] - (a[0] + t * abx), p[1] - (a[1] + t * aby));
}

export function withinGrab(distancePx: number): boolean {
  return distancePx <= HANDLE_GRAB_PX;
}

/** Where a ray meets the plane through `point` with `normal`; null when it runs parallel or points away. */
export function intersectPlane(ray: Ray, point: Vec3, normal: Vec3): Vec3 | null {
  const denominator = dot(ray.direction, normal);
  if (Math.abs(denominator) < 1e-12) return null;
  const t = dot(sub(point, ray.origin), normal) / denominator;
  if (t < 0) return null;
  return add(ray.origin, scale(ray.direction, t));
}

/**
 * The normal of the plane that holds the axis and best faces the camera: the view direction with its
 * component along the axis removed. Null when the camera looks straight down the axis.
 */
export function axisPlaneNormal(axis: Vec3, viewDirection: Vec3): Vec3 | null {
  const a = normalize(axis);
  const n = sub(viewDirection, scale(a, dot(viewDirection, a)));
  return length(n) < 1e-9 ? null : normalize(n);
}

/** How far along the axis (from the pivot) the pointer ray points, in that best-facing plane. */
export function positionOnAxis(ray: Ray, pivot: Vec3, axis: Vec3, viewDirection: Vec3): number | null {
  const normal = axisPlaneNormal(axis, viewDirection);
  if (!normal) return null;
  const hit = intersectPlane(ray, pivot, normal);
  return hit ? dot(sub(hit, pivot), normalize(axis)) : null;
}

/** The angle of the pointer around a ring's normal, in the ring's plane (radians, −π to π). */
export function angleOnRing(ray: Ray, pivot: Vec3, normal: Vec3): number | null {
  const n = normalize(normal);
  const hit = intersectPlane(ray, pivot, n);
  if (!hit) return null;
  const offset = sub(hit, pivot);
  // a fixed frame in the ring's plane
  const helper: Vec3 = Math.abs(n[0]) < 0.9 ? [1, 0, 0] : [0, 1, 0];
  const u = normalize(cross(helper, n));
  const v = cross(n, u);
  return Math.atan2(dot(offset, v), dot(offset, u));
}

/** Adds the turn from `previous` to `current` to `total`, the short way round, so a drag can pass ±π. */
export function accumulateAngle(total: number, previous: number, current: number): number {
  let step = current - previous;
  while (step > Math.PI) step -= 2 * Math.PI;
  while (step < -Math.PI) step += 2 * Math.PI;
  return total + step;
}

/** The ratio of the pointer's projection on the axis to its start, never below 0.001. */
export function scaleFactor(startProjection: number, currentProjection: number): number {
  if (!Number.isFinite(startProjection) || Math.abs(startProjection) < 1e-9) return 1;
  const factor = currentProjection / startProjection;
  return Number.isFinite(factor) ? Math.max(MIN_SCALE_FACTOR, factor) : 1;
}

export interface DraggedObject {
  id: string;
  /** The dragged property's value when the drag began: translation, rotation (Euler radians) or scale. */
  start: Vec3;
}

export const PROPERTY_OF_MODE: Record<HandleMode, 'translation' | 'rotation' | 'scale'> = {
  translate: 'translation',
  rotate: 'rotation',
  scale: 'scale',
};

/**
 * The values a drag gives each object: translate adds the distance along the axis, rotate adds the
 * angle about it, scale multiplies by the factor (all three axes alike when `uniform`, Shift).
 */
export function draggedValues(
  mode: HandleMode,
  objects: readonly DraggedObject[],
  axis: Axis,
  amount: number,
  uniform = false,
): Array<{ id: string; value: Vec3 }> {
  return objects.map(({ id, start }) => {
    const value: [number, number, number] = [start[0], start[1], start[2]];
    if (mode === 'scale') {
      const factor = Math.max(MIN_SCALE_FACTOR, amount);
      for (const i of [0, 1, 2] as const) if (uniform || i === axis) value[i] = start[i] * factor;
    } else {
      value[axis] = start[axis] + amount;
    }
    return { id, value };
  });
}

export interface AxisChange {
  id: string;
  property: 'translation' | 'rotation' | 'scale';
  axis: Axis;
  /** Since the last reported value of this object and axis. */
  change: number;
  value: number;
}

/**
 * One step's report against the values last reported (updated in place): changes of at most 1e-6 are
 * held back, so they add up until they count.
 */
export function reportStep(
  mode: HandleMode,
  lastReported: Map<string, [number, number, number]>,
  values: ReadonlyArray<{ id: string; value: Vec3 }>,
): AxisChange[] {
  const changes: AxisChange[] = [];
  for (const { id, value } of values) {
    const last = lastReported.get(id);
    if (!last) continue;
    for (const axis of [0, 1, 2] as const) {
      const change = value[axis] - last[axis];
      if (Math.abs(change) <= CHANGE_EPSILON) continue;
      changes.push({ id, property: PROPERTY_OF_MODE[mode], axis, change, value: value[axis] });
      last[axis] = value[axis];
    }
  }
  return changes;
}

/** The starting point of `reportStep`: every object at its start value. */
export function startReport(objects: readonly DraggedObject[]): Map<string, [number, number, number]> {
  return new Map(objects.map((o) => [o.id, [o.start[0], o.start[1], o.start[2]]]));
}
