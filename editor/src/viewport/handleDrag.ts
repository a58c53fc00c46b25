// The maths of dragging a transform handle: where the pointer ray meets the handle, what the drag
// amounts to, and which per-object, per-axis changes a step reports.
import { add, dot, length, normalize, scale, sub, type Vec3 } from './vec3';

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

/**
 * The angle of the pointer round an axis's ring, in the ring's plane through the pivot (radians,
 * −π to π), counted the right-handed way about the axis: growing angles turn the object positively.
 */
export function angleOnRing(ray: Ray, pivot: Vec3, axis: Axis): number | null {
  const hit = intersectPlane(ray, pivot, AXIS_DIRECTIONS[axis]);
  if (!hit) return null;
  const offset = sub(hit, pivot);
  const [u, v] = ringFrame(axis);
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

/** Handles keep one size on screen: their length is this share of their distance from the eye. */
export const HANDLE_SCREEN_SHARE = 0.18;
const RING_SEGMENTS = 48;

/** Two unit vectors spanning the plane square to `axis`. */
export function ringFrame(axis: Axis): [Vec3, Vec3] {
  const u = AXIS_DIRECTIONS[(axis + 1) % 3];
  const v = AXIS_DIRECTIONS[(axis + 2) % 3];
  return [u, v];
}

/** The handle of one axis as points on a line: the shaft for translate and scale, the ring for rotate. */
export function handlePolyline(mode: HandleMode, axis: Axis, pivot: Vec3, size: number): Vec3[] {
  if (mode !== 'rotate') return [pivot, add(pivot, scale(AXIS_DIRECTIONS[axis], size))];
  const [u, v] = ringFrame(axis);
  const points: Vec3[] = [];
  for (let i = 0; i <= RING_SEGMENTS; i++) {
    const a = (i / RING_SEGMENTS) * 2 * Math.PI;
    points.push(add(pivot, add(scale(u, Math.cos(a) * size), scale(v, Math.sin(a) * size))));
  }
  return points;
}

/**
 * The axis whose handle passes within 10 pixels of the pointer (the nearest, if several), or null.
 * `project` maps a world point to canvas pixels, or null behind the camera.
 */
export function grabbedAxis(
  mode: HandleMode,
  pivot: Vec3,
  size: number,
  project: (point: Vec3) => [number, number] | null,
  pointer: [number, number],
): Axis | null {
  let best: { axis: Axis; distance: number } | null = null;
  for (const axis of [0, 1, 2] as const) {
    const screen = handlePolyline(mode, axis, pivot, size).map(project);
    for (let i = 1; i < screen.length; i++) {
      const a = screen[i - 1];
      const b = screen[i];
      if (!a || !b) continue;
      const d = distanceToSegment(pointer, a, b);
      if (withinGrab(d) && (!best || d < best.distance)) best = { axis, distance: d };
    }
  }
  return best?.axis ?? null;
}

/** What a drag measures from the pointer ray: distance along the axis, or angle round the ring. */
export function dragMeasure(mode: HandleMode, axis: Axis, ray: Ray, pivot: Vec3, viewDirection: Vec3): number | null {
  return mode === 'rotate' ? angleOnRing(ray, pivot, axis) : positionOnAxis(ray, pivot, AXIS_DIRECTIONS[axis], viewDirection);
}

/**
 * The drag's amount from its first measure to the current one: a distance for translate, a factor
 * for scale, an angle for rotate (the caller carries the angle's running total through `previous`).
 */
export function dragAmount(mode: HandleMode, start: number, current: number, previous: { total: number; last: number }): number {
  if (mode === 'translate') return current - start;
  if (mode === 'scale') return scaleFactor(start, current);
  previous.total = accumulateAngle(previous.total, previous.last, current);
  previous.last = current;
  return previous.total;
}
