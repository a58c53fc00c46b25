// Between the screen and the scene for the orbit camera: where a world point lands on the canvas,
// and the ray under a pointer.
import { orbitBasis, orbitEye, type OrbitPose } from './orbitCamera';
import { add, dot, normalize, scale, sub, type Vec3 } from './vec3';
import type { Ray } from './handleDrag';

/** CSS pixels from the canvas's top-left corner; null for points behind the camera. */
export function projectToScreen(pose: OrbitPose, width: number, height: number, point: Vec3): [number, number] | null {
  const eye = orbitEye(pose);
  const { forward, right, up } = orbitBasis(pose);
  const rel = sub(point, eye);
  const depth = dot(rel, forward);
  if (depth <= 1e-9) return null;
  const tanHalf = Math.tan((pose.fovDeg * Math.PI) / 360);
  const aspect = width / Math.max(1, height);
  const ndcX = dot(rel, right) / (depth * tanHalf * aspect);
  const ndcY = dot(rel, up) / (depth * tanHalf);
  return [((ndcX + 1) / 2) * width, ((1 - ndcY) / 2) * height];
}

/** The ray from the eye through a canvas position (CSS pixels from the top-left corner). */
export function rayThrough(pose: OrbitPose, width: number, height: number, x: number, y: number): Ray {
  const eye = orbitEye(pose);
  const { forward, right, up } = orbitBasis(pose);
  const tanHalf = Math.tan((pose.fovDeg * Math.PI) / 360);
  const aspect = width / Math.max(1, height);
  const ndcX = (x / Math.max(1, width)) * 2 - 1;
  const ndcY = 1 - (y / Math.max(1, height)) * 2;
  const direction = normalize(add(forward, add(scale(right, ndcX * tanHalf * aspect), scale(up, ndcY * tanHalf))));
  return { origin: eye, direction };
}
