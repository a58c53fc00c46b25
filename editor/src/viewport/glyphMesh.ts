// Glyphs for the scene's helpers (lights, cameras, effectors, fields), in glyph space: about one
// unit across, scaled by the viewport to a constant size on screen.
import { MeshBuilder, type Mesh } from './handleMesh';
import type { Vec3 } from './vec3';

export type GlyphKind = 'light' | 'camera' | 'effector' | 'field';

export const GLYPH_KINDS: readonly GlyphKind[] = ['light', 'camera', 'effector', 'field'];

/** Glyphs are this share of their distance from the eye. */
export const GLYPH_SCREEN_SHARE = 0.05;

/** Linear RGB and opacity per kind. */
export const GLYPH_COLOURS: Record<GlyphKind, [number, number, number, number]> = {
  light: [1, 0.85, 0.25, 0.95],
  camera: [0.85, 0.85, 0.9, 0.95],
  effector: [0.9, 0.3, 0.85, 0.9],
  field: [0.25, 0.85, 0.9, 0.9],
};

function tri(b: MeshBuilder, p: Vec3, q: Vec3, r: Vec3): void {
  b.triangle(b.vertex(p), b.vertex(q), b.vertex(r));
}

export function glyphMesh(kind: GlyphKind): Mesh {
  const b = new MeshBuilder();
  if (kind === 'light') {
    // a diamond
    const tips: Vec3[] = [[0, 0.5, 0], [0, -0.5, 0]];
    const ring: Vec3[] = [[0.3, 0, 0], [0, 0, 0.3], [-0.3, 0, 0], [0, 0, -0.3]];
    for (const tip of tips) for (let i = 0; i < 4; i++) tri(b, tip, ring[i], ring[(i + 1) % 4]);
  } else if (kind === 'camera') {
    // a body and a pyramid opening towards −Z, the way the camera looks
    b.prism(2, -0.05, 0.35, 0.15);
    const apex: Vec3 = [0, 0, -0.05];
    const mouth: Vec3[] = [[-0.3, -0.22, -0.5], [0.3, -0.22, -0.5], [0.3, 0.22, -0.5], [-0.3, 0.22, -0.5]];
    for (let i = 0; i < 4; i++) tri(b, apex, mouth[i], mouth[(i + 1) % 4]);
  } else {
    // a cube for effectors, a flatter box for fields
    b.prism(1, -0.3, 0.3, kind === 'effector' ? 0.3 : 0.45);
  }
  return b.build();
}
