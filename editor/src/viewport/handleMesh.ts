// Handle geometry in handle space (pivot at the origin, one unit long): a shaft with an arrow head
// for translate, a shaft with a cube for scale, a ring for rotate. Built as triangles for the
// handle material, which draws them double-sided on top of the scene.
import { AXIS_DIRECTIONS, ringFrame, type Axis, type HandleMode } from './handleDrag';
import { add, scale, type Vec3 } from './vec3';

export interface Mesh {
  positions: Float32Array;
  indices: Uint16Array;
}

export class MeshBuilder {
  private readonly positions: number[] = [];
  private readonly indices: number[] = [];

  vertex(p: Vec3): number {
    this.positions.push(p[0], p[1], p[2]);
    return this.positions.length / 3 - 1;
  }

  triangle(a: number, b: number, c: number): void {
    this.indices.push(a, b, c);
  }

  quad(a: Vec3, b: Vec3, c: Vec3, d: Vec3): void {
    const [i, j, k, l] = [a, b, c, d].map((p) => this.vertex(p));
    this.triangle(i, j, k);
    this.triangle(k, l, i);
  }

  /** A square prism along `axis` from `from` to `to` (distances from the origin), `half` wide. */
  prism(axis: Axis, from: number, to: number, half: number, tipHalf = half): void {
    const dir = AXIS_DIRECTIONS[axis];
    const [u, v] = ringFrame(axis);
    const corner = (at: number, h: number, su: number, sv: number): Vec3 => add(scale(dir, at), add(scale(u, su * h), scale(v, sv * h)));
    const signs: Array<[number, number]> = [[-1, -1], [1, -1], [1, 1], [-1, 1]];
    for (let i = 0; i < 4; i++) {
      const [a, b] = [signs[i], signs[(i + 1) % 4]];
      this.quad(corner(from, half, a[0], a[1]), corner(from, half, b[0], b[1]), corner(to, tipHalf, b[0], b[1]), corner(to, tipHalf, a[0], a[1]));
    }
    this.quad(corner(from, half, -1, -1), corner(from, half, 1, -1), corner(from, half, 1, 1), corner(from, half, -1, 1));
    if (tipHalf > 0) this.quad(corner(to, tipHalf, -1, -1), corner(to, tipHalf, 1, -1), corner(to, tipHalf, 1, 1), corner(to, tipHalf, -1, 1));
  }

  /** A flat band round `axis` at radius 1, `half` wide, in the ring's plane and across it. */
  ring(axis: Axis, half: number, segments = 64): void {
    const [u, v] = ringFrame(axis);
    const n = AXIS_DIRECTIONS[axis];
    for (let i = 0; i < segments; i++) {
      const at = (k: number) => {
        const a = (k / segments) * 2 * Math.PI;
        return add(scale(u, Math.cos(a)), scale(v, Math.sin(a)));
      };
      const p = at(i);
      const q = at(i + 1);
      this.quad(scale(p, 1 - half), scale(q, 1 - half), scale(q, 1 + half), scale(p, 1 + half));
      this.quad(add(p, scale(n, -half)), add(q, scale(n, -half)), add(q, scale(n, half)), add(p, scale(n, half)));
    }
  }

  build(): Mesh {
    return { positions: new Float32Array(this.positions), indices: new Uint16Array(this.indices) };
  }
}

export function handleMesh(mode: HandleMode, axis: Axis): Mesh {
  const b = new MeshBuilder();
  if (mode === 'rotate') {
    b.ring(axis, 0.012);
  } else if (mode === 'scale') {
    b.prism(axis, 0, 0.88, 0.01);
    b.prism(axis, 0.88, 1, 0.06);
  } else {
    b.prism(axis, 0, 0.78, 0.01);
    b.prism(axis, 0.78, 1, 0.06, 0); // the arrow head narrows to a point
  }
  return b.build();
}

/** The handle colours of the three axes (linear RGB): X red, Y green, Z blue. */
export const AXIS_COLOURS: ReadonlyArray<[number, number, number]> = [
  [0.9, 0.12, 0.1],
  [0.2, 0.75, 0.15],
  [0.15, 0.35, 1],
];

/** The extent of a mesh, for its bounding box. */
export function meshBounds(mesh: Mesh): { min: Vec3; max: Vec3 } {
  const min: [number, number, number] = [Infinity, Infinity, Infinity];
  const max: [number, number, number] = [-Infinity, -Infinity, -Infinity];
  for (let i = 0; i < mesh.positions.length; i += 3) {
    for (let k = 0; k < 3; k++) {
      min[k] = Math.min(min[k], mesh.positions[i + k]);
      max[k] = Math.max(max[k], mesh.positions[i + k]);
    }
  }
  return { min, max };
}

