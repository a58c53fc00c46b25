import { describe, expect, it } from 'vitest';
import { fetchViewportMaterials, gridCellSize, VIEWPORT_MATERIALS } from './decorations';

describe('viewport materials', () => {
  it('are fetched once from /materials/, and a failed fetch is tried again', async () => {
    const requests: string[] = [];
    let fail = true;
    const fetcher = async (url: string) => {
      requests.push(url);
      const ok = !(fail && url.endsWith('grid.filamat'));
      return { ok, status: ok ? 200 : 404, arrayBuffer: async () => new Uint8Array([url.length]).buffer as ArrayBuffer };
    };
    await expect(fetchViewportMaterials(fetcher)).rejects.toThrow('/materials/grid.filamat: HTTP 404');
    fail = false;
    const packages = await fetchViewportMaterials(fetcher);
    expect([...packages.keys()]).toEqual([...VIEWPORT_MATERIALS]);
    expect(await fetchViewportMaterials(fetcher)).toBe(packages);
    expect(requests).toHaveLength(8);
    expect(requests.slice(4)).toEqual(['/materials/overlay.filamat', '/materials/handle.filamat', '/materials/grid.filamat', '/materials/clay.filamat']);
  });
});

describe('grid cells', () => {
  it.each([
    [1, 0.1],
    [2.5, 0.1],
    [4, 1],
    [30, 1],
    [50, 10],
    [100, 10],
    [0.05, 0.01],
    [0, 1],
    [Number.NaN, 1],
  ])('a scene of radius %d gets cells of %d m', (radius, cell) => {
    expect(gridCellSize(radius)).toBeCloseTo(cell, 12);
  });
});
