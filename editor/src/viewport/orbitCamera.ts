// The viewport's orbit camera as plain values: every gesture is a function from one pose to the next,
// so the formulas and limits can be checked without a renderer.
import { add, cross, distance, normalize, scale, sub, type Vec3 } from './vec3';

export const ORBIT_DEFAULT_RADIUS = 5;
export const ORBIT_DEFAULT_POLAR = Math.PI / 3;
export const ORBIT_DEFAULT_AZIMUTH = Math.PI / 4;
export const ORBIT_DEFAULT_FOV_DEG = 45;
export const ORBIT_DEFAULT_NEAR = 0.1;
export const ORBIT_DEFAULT_FAR = 1000;
/** The polar angle stays this far from the poles, where the view direction would be undefined. */
export const POLAR_MARGIN = 1e-6;
/** One wheel notch (deltaY 100) scales the radius by 1 / 0.95. */
export const WHEEL_STEP = 0.95;
/** The end of a wheel interaction is reported this long after its last step. */
export const WHEEL_END_DELAY_MS = 250;
/** Depth-of-field defaults: focus at the radius, aperture f/16. */
export const DEFAULT_APERTURE = 16;
export const ORBIT_CAMERA_LABEL = 'Orbit Camera';

export interface BoundingSphere {
  center: Vec3;
  radius: number;
}

export interface OrbitPose {
  target: Vec3;
  radius: number;
  /** Angle from +Y. */
  polar: number;
  azimuth: number;
  fovDeg: number;
  near: number;
  far: number;
  nearPinned: boolean;
  farPinned: boolean;
  homeTarget: Vec3;
  homeRadius: number;
  /** The scene's bounding sphere once it is known. */
  scene: BoundingSphere | null;
}

export function defaultOrbitPose(): OrbitPose {
  return {
    target: [0, 0, 0],
    radius: ORBIT_DEFAULT_RADIUS,
    polar: ORBIT_DEFAULT_POLAR,
    azimuth: ORBIT_DEFAULT_AZIMUTH,
    fovDeg: ORBIT_DEFAULT_FOV_DEG,
    near: ORBIT_DEFAULT_NEAR,
    far: ORBIT_DEFAULT_FAR,
    nearPinned: false,
    farPinned: false,
    homeTarget: [0, 0, 0],
    homeRadius: ORBIT_DEFAULT_RADIUS,
    scene: null,
  };
}

export function clampPolar(polar: number): number {
  return Math.min(Math.PI - POLAR_MARGIN, Math.max(POLAR_MARGIN, polar));
}

/** eye = target + radius × (sin polar × sin azimuth, cos polar, sin polar × cos azimuth) */
export function orbitEye(pose: OrbitPose): Vec3 {
  const s = Math.sin(pose.polar);
  return add(pose.target, scale([s * Math.sin(pose.azimuth), Math.cos(pose.polar), s * Math.cos(pose.azimuth)], pose.radius));
}

/** The camera's right and up vectors in world space (up is never parallel to the view: the polar clamp sees to it). */
export function orbitBasis(pose: OrbitPose): { forward: Vec3; right: Vec3; up: Vec3 } {
  const forward = normalize(sub(pose.target, orbitEye(pose)));
  const right: Vec3 = [Math.cos(pose.azimuth), 0, -Math.sin(pose.azimuth)];
  return { forward, right, up: cross(right, forward) };
}

/** [min, max] of the radius: fixed until the scene's bounds are known, then scaled by its radius. */
export function radiusLimits(scene: BoundingSphere | null): [number, number] {
  if (!scene) return [0, Infinity];
  return [Math.min(0.1, scene.radius * 0.01), Math.max(10000, scene.radius * 100)];
}

function withRadius(pose: OrbitPose, radius: number): OrbitPose {
  const [min, max] = radiusLimits(pose.scene);
  return { ...pose, radius: Math.min(max, Math.max(min, radius)) };
}

/** Near and far as drawn: unless pinned, near shrinks with the radius and far grows to hold the scene. */
export function clipPlanes(pose: OrbitPose): { near: number; far: number } {
  const near = pose.nearPinned ? pose.near : Math.min(pose.near, pose.radius * 0.01);
  let far = pose.far;
  if (!pose.farPinned) {
    const center = pose.scene?.center ?? [0, 0, 0];
    const sceneRadius = pose.scene?.radius ?? 0;
    far = Math.max(far, 2 * (pose.radius + distance(pose.target, center) + sceneRadius));
  }
  return { near, far };
}

/** A left drag: a full viewport width (or height) turns by π. */
export function rotate(pose: OrbitPose, dxPx: number, dyPx: number, widthPx: number, heightPx: number): OrbitPose {
  if (widthPx <= 0 || heightPx <= 0) return pose;
  return {
    ...pose,
    azimuth: pose.azimuth - (dxPx / widthPx) * Math.PI,
    polar: clampPolar(pose.polar - (dyPx / heightPx) * Math.PI),
  };
}

/** A middle or right drag (or Shift with a left drag): the target follows the pointer in the view plane. */
export function pan(pose: OrbitPose, dxPx: number, dyPx: number, widthPx: number, heightPx: number): OrbitPose {
  if (widthPx <= 0 || heightPx <= 0) return pose;
  const { right, up } = orbitBasis(pose);
  const moveRight = -(dxPx / widthPx) * pose.radius;
  const moveUp = (dyPx / heightPx) * pose.radius;
  return { ...pose, target: add(pose.target, add(scale(right, moveRight), scale(up, moveUp))) };
}

/** The wheel: scrolling down (positive deltaY) moves away, by 1/0.95 a notch of 100. */
export function dolly(pose: OrbitPose, deltaY: number): OrbitPose {
  return withRadius(pose, pose.radius * Math.pow(WHEEL_STEP, -(deltaY / 100)));
}

/** The home radius that shows a sphere whole: 1.1 × radius / sin(fov / 2). */
export function framingRadius(sphereRadius: number, fovDeg: number): number {
  return (1.1 * sphereRadius) / Math.sin(((fovDeg * Math.PI) / 180) / 2);
}

/**
 * Frames the scene: home target at the sphere's centre, home radius from the field of view, angles
 * back to their defaults. A sphere without size (an empty scene) keeps the default distance.
 */
export function frameScene(pose: OrbitPose, scene: BoundingSphere): OrbitPose {
  const sized = Number.isFinite(scene.radius) && scene.radius > 0;
  const known: BoundingSphere = { center: scene.center, radius: sized ? scene.radius : 0 };
  const homeRadius = sized ? framingRadius(scene.radius, pose.fovDeg) : ORBIT_DEFAULT_RADIUS;
  const framed: OrbitPose = {
    ...pose,
    scene: sized ? known : null,
    homeTarget: known.center,
    homeRadius,
    target: known.center,
    polar: ORBIT_DEFAULT_POLAR,
    azimuth: ORBIT_DEFAULT_AZIMUTH,
  };
  return withRadius(framed, homeRadius);
}

/** Back to the home target and radius with the default angles. */
export function goHome(pose: OrbitPose): OrbitPose {
  return withRadius({ ...pose, target: pose.homeTarget, polar: ORBIT_DEFAULT_POLAR, azimuth: ORBIT_DEFAULT_AZIMUTH }, pose.homeRadius);
}

/** The bounding sphere around an axis-aligned box given by its corners. */
export function sphereOfBox(min: Vec3, max: Vec3): BoundingSphere {
  const valid = min.every((v, i) => Number.isFinite(v) && Number.isFinite(max[i]) && v <= max[i]);
  if (!valid) return { center: [0, 0, 0], radius: 0 };
  return { center: scale(add(min, max), 0.5), radius: distance(min, max) / 2 };
}

/** Focus distance defaults to the radius. */
export function focusDistance(pose: OrbitPose): number {
  return pose.radius;
}

/**
 * Where a camera created from the menu goes: on the orbit camera's line of sight, in front of the
 * eye by max(0.5, 0.3 × the eye's distance from the origin), looking the same way.
 */
export function newCameraPlacement(pose: OrbitPose): {
  position: Vec3;
  rotation: [number, number, number, number];
  /** The same rotation as Euler angles in "yxz" order (heading, then pitch), as cameras store it. */
  euler: Vec3;
} {
  const eye = orbitEye(pose);
  const { forward } = orbitBasis(pose);
  const ahead = Math.max(0.5, 0.3 * Math.hypot(eye[0], eye[1], eye[2]));
  return { position: add(eye, scale(forward, ahead)), rotation: orbitRotation(pose), euler: [pose.polar - Math.PI / 2, pose.azimuth, 0] };
}

/** The orbit camera's rotation as a quaternion [x, y, z, w]: yaw by the azimuth, then pitch down from the horizon. */
export function orbitRotation(pose: OrbitPose): [number, number, number, number] {
  const yaw = pose.azimuth;
  const pitch = pose.polar - Math.PI / 2; // negative looks down
  const cy = Math.cos(yaw / 2), sy = Math.sin(yaw / 2);
  const cp = Math.cos(pitch / 2), sp = Math.sin(pitch / 2);
  // q = qYaw(Y) × qPitch(X); a camera looks down its −Z.
  return [cy * sp, sy * cp, -sy * sp, cy * cp];
}
