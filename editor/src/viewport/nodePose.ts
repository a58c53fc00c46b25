// A node's pose as the live preview hands it to the viewport, and the matrix the renderer takes.

export interface NodePose {
  position: readonly [number, number, number];
  /** Quaternion [x, y, z, w]. */
  rotation: readonly [number, number, number, number];
  scale: readonly [number, number, number];
  /** False hides the node's own drawing. */
  visible?: boolean;
}

/** translation × rotation × scale as a column-major 4×4 matrix (the renderer's layout). */
export function poseMatrix(pose: NodePose): Float32Array {
  const [x, y, z, w] = normalizedQuat(pose.rotation);
  const [sx, sy, sz] = pose.scale;
  const xx = x * x, yy = y * y, zz = z * z;
  const xy = x * y, xz = x * z, yz = y * z;
  const wx = w * x, wy = w * y, wz = w * z;
  return new Float32Array([
    (1 - 2 * (yy + zz)) * sx, 2 * (xy + wz) * sx, 2 * (xz - wy) * sx, 0,
    2 * (xy - wz) * sy, (1 - 2 * (xx + zz)) * sy, 2 * (yz + wx) * sy, 0,
    2 * (xz + wy) * sz, 2 * (yz - wx) * sz, (1 - 2 * (xx + yy)) * sz, 0,
    pose.position[0], pose.position[1], pose.position[2], 1,
  ]);
}

/** A zero or non-finite quaternion reads as no rotation. */
function normalizedQuat(q: readonly [number, number, number, number]): [number, number, number, number] {
  const n = Math.hypot(q[0], q[1], q[2], q[3]);
  if (!Number.isFinite(n) || n === 0) return [0, 0, 0, 1];
  return [q[0] / n, q[1] / n, q[2] / n, q[3] / n];
}
