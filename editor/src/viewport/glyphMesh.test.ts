import { describe, expect, it } from 'vitest';
import { GLYPH_KINDS, glyphMesh } from './glyphMesh';
import { meshBounds } from './handleMesh';

describe('helper glyphs', () => {
  it.each(GLYPH_KINDS)('%s glyph is a closed set of triangles about one unit across', (kind) => {
    const mesh = glyphMesh(kind);
    expect(mesh.indices.length % 3).toBe(0);
    expect(mesh.indices.length).toBeGreaterThan(0);
    expect(Math.max(...mesh.indices)).toBe(mesh.positions.length / 3 - 1);
    const { min, max } = meshBounds(mesh);
    const widest = Math.max(...max.map((v, i) => v - min[i]));
    expect(widest).toBeGreaterThan(0.5);
    expect(widest).toBeLessThanOrEqual(1);
  });

  it('points the camera glyph down −Z, where the camera looks', () => {
    const { min, max } = meshBounds(glyphMesh('camera'));
    expect(min[2]).toBeCloseTo(-0.5, 6);
    expect(max[2]).toBeCloseTo(0.35, 6);
  });
});
