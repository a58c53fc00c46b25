import { describe, expect, it } from 'vitest';
import { poseMatrix } from './nodePose';

/** Applies a column-major matrix to a point. */
const apply = (m: Float32Array, p: [number, number, number]) =>
  [0, 1, 2].map((r) => m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r]);

describe('node pose matrix', () => {
  it('scales, then rotates, then translates', () => {
    const s = Math.SQRT1_2;
    // 90° about +Y takes +X to −Z
    const m = poseMatrix({ position: [1, 2, 3], rotation: [0, s, 0, s], scale: [2, 1, 1] });
    const p = apply(m, [1, 0, 0]);
    [1, 2, 1].forEach((v, i) => expect(p[i]).toBeCloseTo(v, 6));
    expect(Array.from(m.slice(12))).toEqual([1, 2, 3, 1]);
  });

  it('is the identity at rest, and treats a zero quaternion as no rotation', () => {
    const identity = [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
    expect(Array.from(poseMatrix({ position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1] }))).toEqual(identity);
    expect(Array.from(poseMatrix({ position: [0, 0, 0], rotation: [0, 0, 0, 0], scale: [1, 1, 1] }))).toEqual(identity);
    // an unnormalised quaternion turns as its unit form
    const m = poseMatrix({ position: [0, 0, 0], rotation: [0, 0, 2, 2], scale: [1, 1, 1] });
    const p = apply(m, [1, 0, 0]);
    [0, 1, 0].forEach((v, i) => expect(p[i]).toBeCloseTo(v, 6));
  });
});
