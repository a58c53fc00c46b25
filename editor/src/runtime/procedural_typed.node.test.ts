// Procedural solids read through views over the real WebAssembly module's
// memory: the same bytes as the datablock blob, views made again after memory
// growth detached them, refusals as OrbelError records, and a mesh replaced by
// a later build refusing to be read.
import { beforeAll, describe, expect, it } from 'vitest';
import { loadTestModule, type TestModule } from './handle_fixtures';
import { ProceduralOps, TypedProceduralMeshes, type ProceduralRecipe, type ProceduralTypedModule } from './procedural';
import { OrbelError } from './runtime';

let module: TestModule & ProceduralTypedModule;
let meshes: TypedProceduralMeshes;
let ops: ProceduralOps;

beforeAll(async () => {
  module = (await loadTestModule()) as TestModule & ProceduralTypedModule;
  meshes = new TypedProceduralMeshes(module);
  ops = new ProceduralOps(module);
});

const uid = '0190a6c2-7d4e-7a1b-9c3d-5e6f7a8b9c0d';

function bytesOf(view: ArrayBufferView): Uint8Array {
  return new Uint8Array(view.buffer, view.byteOffset, view.byteLength).slice();
}
function laidOut(mesh: { positions: Float32Array; normals: Float32Array; uvs: Float32Array; indices: Uint32Array }): Uint8Array {
  const parts = [mesh.positions, mesh.normals, mesh.uvs, mesh.indices].map(bytesOf);
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// (A byte-wise deep equality of ~100 KB is slow in the test runner.)
function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && Buffer.compare(a, b) === 0;
}

// Grows the module's memory: bytes handed to the archive reader are copied in
// before it refuses them, so a buffer larger than the free heap grows it.
// Doubles until the view given shows its buffer detached.
function growMemoryUntilDetached(view: Float32Array): void {
  for (let size = 32 << 20; view.length !== 0 && size <= 512 << 20; size *= 2) module.readStoredArchive(new Uint8Array(size));
}

describe('procedural solids through typed views', () => {
  it('holds the bytes of the datablock blob for every solid', () => {
    const recipes: ProceduralRecipe[] = [
      { type: 'sphere', radius: 0.5, segments: 64 },
      { type: 'sphere', radius: 0.7, segments: 5, topology: 'hemisphere' },
      { type: 'sphere', radius: 2, segments: 9, topology: 'hexahedron' },
      { type: 'cube', size: [1, 0.2, 1], segments: [3, 2, 1], fillet: { enabled: true, radius: 0.3, segments: 7 } },
      { type: 'plane', size: [3, 1.5], segments: [17, 9], orientation: 'negX' },
    ];
    for (const recipe of recipes) {
      const mesh = meshes.build(recipe);
      const typed = laidOut(mesh);
      expect(mesh.positions.length).toBe(3 * mesh.vertices);
      expect(mesh.indices.length).toBe(3 * mesh.triangles);
      const built = ops.buildDatablock(recipe, uid, 'Shape');
      expect(typed.length).toBeGreaterThan(0);
      expect(sameBytes(typed, built.blob)).toBe(true);
    }
    const outline = meshes.build(ops.defaults().star);
    expect([outline.vertices, outline.positions.length, outline.indices.length]).toEqual([0, 0, 0]);
  });

  it('makes its views again once memory growth detached them', () => {
    const mesh = meshes.build({ type: 'sphere', radius: 0.5, segments: 64 });
    const first = mesh.positions;
    const before = laidOut(mesh);
    growMemoryUntilDetached(first);
    expect(first.length).toBe(0);
    expect(mesh.positions.length).toBe(3 * mesh.vertices);
    expect(sameBytes(laidOut(mesh), before)).toBe(true);
  });

  it('refuses a recipe as the blob road does and keeps the last mesh', () => {
    const kept = meshes.build({ type: 'plane', size: [1, 1], segments: [2, 2] });
    const before = laidOut(kept);
    for (const bad of [
      '{"type":"sphere","radius":0.5,"segments":8,"colour":"red"}',
      '{"type":"cube","size":[1,1],"segments":[1,1,1]}',
      'null',
    ]) {
      let blobRoad: unknown;
      try {
        ops.buildDatablock(bad, uid, 'Shape');
      } catch (e) {
        blobRoad = e;
      }
      expect(blobRoad).toBeInstanceOf(OrbelError);
      expect(() => meshes.build(bad)).toThrow(OrbelError);
      try {
        meshes.build(bad);
      } catch (e) {
        expect((e as OrbelError).toRecord()).toEqual((blobRoad as OrbelError).toRecord());
        expect((e as OrbelError).kind).toBe('procedural.failed');
        expect((e as OrbelError).message).toMatch(/^recipe parse: /);
      }
    }
    expect(() => meshes.build('{"type":')).toThrow('recipe parse: argument 1 is not JSON text');
    expect(sameBytes(laidOut(kept), before)).toBe(true);
  });

  it('refuses to read a mesh a later build replaced', () => {
    const first = meshes.build({ type: 'sphere', radius: 1, segments: 8 });
    expect(first.replaced).toBe(false);
    const second = meshes.build({ type: 'sphere', radius: 2, segments: 8 });
    expect(first.replaced).toBe(true);
    expect(() => first.positions).toThrow(/replaced by a later build/);
    expect(second.positions[1]).toBe(2);
  });
});
