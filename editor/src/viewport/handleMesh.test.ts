import { describe, expect, it } from 'vitest';
import { handleMesh, meshBounds } from './handleMesh';

describe('handle meshes', () => {
  it.each([
    ['translate', 0, { min: [0, -0.06, -0.06], max: [1, 0.06, 0.06] }],
    ['scale', 1, { min: [-0.06, 0, -0.06], max: [0.06, 1, 0.06] }],
    ['rotate', 2, { min: [-1.012, -1.012, -0.012], max: [1.012, 1.012, 0.012] }],
  ] as const)('%s handle of axis %d spans its axis from the pivot', (mode, axis, bounds) => {
    const mesh = handleMesh(mode, axis);
    const got = meshBounds(mesh);
    got.min.forEach((v, i) => expect(v).toBeCloseTo(bounds.min[i], 3));
    got.max.forEach((v, i) => expect(v).toBeCloseTo(bounds.max[i], 3));
    expect(mesh.indices.length % 3).toBe(0);
    expect(Math.max(...mesh.indices)).toBe(mesh.positions.length / 3 - 1);
    expect(mesh.positions.length / 3).toBeLessThan(65536); // 16-bit indices
  });
});
