// The deformer wrappers against the real WebAssembly module: the box outline,
// a preview mesh bent by a recipe, the reach of a Bend with its reasons, and a
// running handle's bent meshes and fitted box; refusals as OrbelError records.
import { beforeAll, describe, expect, it } from 'vitest';
import { OrbelError } from './errors';
import { RuntimeHandle } from './handle';
import { loadTestModule, sceneArchive, type TestModule } from './handle_fixtures';
import { DeformedMeshes, DeformerHelpers, type DeformerRecipe } from './procedural';

let module: TestModule;
let helpers: DeformerHelpers;

beforeAll(async () => {
  module = await loadTestModule();
  helpers = new DeformerHelpers(module);
});

const uid = (n: number) => `0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d${(0x3600 + n).toString(16)}`;
const bend = (id: string, params: Partial<DeformerRecipe['params']> = {}, enabled = true): DeformerRecipe => ({
  id,
  uuid: uid(id.length),
  enabled,
  params: { type: 'bend', ...params },
});

function errorOf(run: () => unknown): OrbelError {
  try {
    run();
  } catch (e) {
    if (e instanceof OrbelError) return e;
    throw e;
  }
  throw new Error('expected an OrbelError');
}

// A column under a stand with a Bend, and a cloner beside the column.
function standScene(strength: number) {
  return {
    manifestVersion: 7,
    orbelRuntimeVersion: '0.72.0',
    scene: {},
    datablocks: [{ uid: uid(1), procedural: { type: 'cube', size: [0.2, 2.5, 0.2], segments: [1, 10, 1] } }],
    generators: [{ id: 'ring', uuid: uid(2), kind: 'cloner', cloner: { sources: [] } }],
    nodes: [
      { uid: uid(3), name: 'Column', kind: 'mesh', datablock: uid(1), children: [1, 2] },
      { uid: uid(4), name: 'Bend', kind: 'deformer', deformer: 'bend' },
      { uid: uid(5), name: 'Ring', kind: 'cloner', generator: 'ring' },
      { uid: uid(6), name: 'Loose', kind: 'deformer', deformer: 'loose' },
    ],
    deformers: [bend('bend', { strength }), bend('loose', { strength: 30 })],
  };
}

describe('deformer helpers in WebAssembly', () => {
  it('draws the box plain when the Bend moves nothing and bent toward +X at a quarter turn', () => {
    const plain = helpers.boxOutline(bend('b', { strength: 90 }, false));
    expect(plain.bent).toBe(false);
    expect(plain.positions.length).toBe(4 * 17 * 3);
    expect(plain.indices.length).toBe((4 * 16 + 8) * 2);
    expect(plain.positions.slice(0, 3)).toEqual([-1.25, -1.25, -1.25]);
    const bent = helpers.boxOutline(bend('b', { strength: 90 }));
    expect(bent.bent).toBe(true);
    // The top of every vertical edge stands at R + d = 2.5 / (π / 2) + 1.25.
    for (let e = 0; e < 4; e++) expect(bent.positions[(e * 17 + 16) * 3]).toBeCloseTo(2.5 / (Math.PI / 2) + 1.25, 9);
  });

  it('bends a preview mesh as the outline bends', () => {
    const corner = new Float32Array([1.25, 1.25, 1.25]);
    const mesh = helpers.bendDisplayMesh(bend('b', { strength: 90, angle: 180 }), corner, new Float32Array([0, 1, 0]));
    expect(mesh.vertices).toBe(1);
    expect(mesh.bent).toBe(true);
    const outline = helpers.boxOutline(bend('b', { strength: 90, angle: 180 }));
    const top = (2 * 17 + 16) * 3;
    for (let k = 0; k < 3; k++) expect(mesh.positions[k]).toBeCloseTo(outline.positions[top + k], 5);
    // The top's normal turned a quarter turn toward −X.
    expect(mesh.normals?.[0]).toBeCloseTo(-1, 6);
    const e = errorOf(() => helpers.bendDisplayMesh(bend('b'), new Float32Array([1, 2])));
    expect(e.kind).toBe('argument.invalid');
  });

  it('tells which objects a Bend reaches and why others stay straight', () => {
    const scene = standScene(45);
    const reach = helpers.reach(scene, 'bend');
    expect(reach.reached).toEqual([{ node: uid(3), name: 'Column' }]);
    expect(reach.unbent).toEqual([{ node: uid(5), name: 'Ring', reason: 'cloner' }]);
    expect(helpers.reach(scene, 'loose').reason).toBe('no parent');
    const e = errorOf(() => helpers.reach(scene, 'nobody'));
    expect(e.kind).toBe('deformer.failed');
    expect(e.message).toBe("deformDisplayReach: no deformer has the id 'nobody'");
    expect(errorOf(() => helpers.boxOutline({ id: 'b' } as DeformerRecipe)).message).toMatch(/^deformer parse: /);
  });

  it('fits the box and hands out the bent mesh from a running handle', () => {
    const handle = RuntimeHandle.open(module, sceneArchive(module, standScene(90)));
    try {
      const meshes = new DeformedMeshes(handle);
      expect(meshes.list()).toEqual([{ node: uid(3), deformers: ['bend'] }]);
      const mesh = meshes.mesh(uid(3));
      expect(mesh.positions.length).toBe(mesh.vertices * 3);
      expect(Math.max(...mesh.positions.filter((_v, i) => i % 3 === 0))).toBeGreaterThan(1.5);
      const fit = meshes.fit('bend');
      expect(fit.axis).toBe('posY');
      expect(fit.size.map((v) => Number(v.toFixed(6)))).toEqual([0.2, 2.5, 0.2]);
      expect(fit.translation.map((v) => Number(v.toFixed(6)))).toEqual([0, 0, 0]);
      expect(meshes.fit('bend', 'posX').size.map((v) => Number(v.toFixed(6)))).toEqual([2.5, 0.2, 0.2]);
      const e = errorOf(() => meshes.fit('bend', 'sideways' as 'posX'));
      expect(e.kind).toBe('deformer.failed');
      expect(e.message).toBe("unknown alignment 'sideways'");
    } finally {
      handle.free();
    }
  });
});
