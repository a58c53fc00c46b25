// Procedural recipes through the real WebAssembly module: the typed wrapper's
// answers, the built datablock's blob, a handle's meshes as typed arrays, and
// refusals as OrbelError records.
import { beforeAll, describe, expect, it } from 'vitest';
import { nodeRuntimeSource } from '../testing/nodeRuntime';
import { RuntimeHandle } from './handle';
import { loadTestModule, sceneArchive, type TestModule } from './handle_fixtures';
import { ParametricMeshes } from './procedural';
import { loadRuntime, OrbelError, type OrbelRuntime } from './runtime';

let runtime: OrbelRuntime;
let module: TestModule;

beforeAll(async () => {
  runtime = await loadRuntime(nodeRuntimeSource());
  module = await loadTestModule();
});

const ball = '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d3301';

describe('procedural recipes in WebAssembly', () => {
  it('gives defaults, limits and normalised recipes', () => {
    const defaults = runtime.procedural.defaults();
    expect(defaults.sphere).toEqual({ type: 'sphere', radius: 0.5, segments: 24, topology: 'standard' });
    expect(runtime.procedural.limits().cubeSegments).toEqual({ min: 1, max: 100 });
    expect(runtime.procedural.normalize({ type: 'sphere', radius: 1, segments: 2, topology: 'icosahedron' })).toEqual({
      type: 'sphere', radius: 1, segments: 2, topology: 'icosahedron',
    });
    expect(runtime.procedural.normalize({ type: 'sphere', radius: 1, segments: 100, topology: 'icosahedron' })).toMatchObject({
      segments: 64,
    });
    expect(runtime.procedural.stats(defaults.sphere)).toMatchObject({ vertices: 323, triangles: 528, blobBytes: 16672 });
    expect(runtime.procedural.contourOutline(defaults.rectangle).indices).toEqual([0, 1, 1, 2, 2, 3, 3, 0]);
    expect(runtime.procedural.bevelPresets().map((p) => p.id)).toEqual(['round', 'chamfer', 'cove', 'steps']);
    expect(runtime.procedural.sampleBevelProfile(null, 1)).toEqual({ points: [[0, 1], [1, 0]], reshaped: false });
    expect(runtime.procedural.extrudeNormalize({ fillet: { enabled: true } }).fillet).toMatchObject({ radius: 0.01 });
  });

  it('builds a datablock whose blob hashes as its stats say', () => {
    const recipe = runtime.procedural.defaults().plane;
    const built = runtime.procedural.buildDatablock(recipe, ball, 'Floor');
    expect(built.entry).toBe(`assets/datablocks/${ball}.bin`);
    expect(built.blob.byteLength).toBe(runtime.procedural.stats(recipe).blobBytes);
    expect((built.datablock.primitives as unknown[]).length).toBe(1);
  });

  it('hands a running scene\'s meshes over as typed arrays', () => {
    const manifest = {
      manifestVersion: 7,
      orbelRuntimeVersion: '0.72.0',
      scene: {},
      datablocks: [{ uid: ball, procedural: { type: 'sphere', radius: 2, segments: 8 } }],
      nodes: [{ uid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d3311', kind: 'mesh', datablock: ball }],
    };
    const handle = RuntimeHandle.open(module, sceneArchive(module, manifest));
    const meshes = new ParametricMeshes(handle);
    expect(meshes.list()).toEqual([{ node: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d3311', datablock: ball, type: 'sphere', revision: 1 }]);
    const mesh = meshes.mesh(ball);
    expect(mesh.positions.length).toBe(mesh.vertices * 3);
    expect(mesh.indices.length).toBe(mesh.triangles * 3);
    expect(Math.hypot(mesh.positions[0], mesh.positions[1], mesh.positions[2])).toBeCloseTo(2, 5);
    expect(Math.max(...mesh.indices)).toBe(mesh.vertices - 1);
    const edit = handle.applyValueEdit({ datablocks: [{ uid: ball, procedural: { type: 'sphere', radius: 3, segments: 8 } }] });
    expect(edit.ok).toBe(true);
    expect(meshes.revisions()).toEqual({ [ball]: 2 });
    handle.free();
  });

  it.each([
    ['an unknown key', () => runtime.procedural.normalize({ type: 'sphere', radius: 1, segments: 8, colour: 1 } as never),
      'procedural.failed', 'recipe parse: unknown field `colour`, expected one of `type`, `radius`, `segments`, `topology`'],
    ['a uid that is not minted', () => runtime.procedural.buildDatablock(runtime.procedural.defaults().cube, 'box', 'Box'),
      'procedural.failed', "uid: 'box' must be a canonical hyphenated UUID or a canonical ULID"],
    ['a solid outline', () => runtime.procedural.contourOutline(runtime.procedural.defaults().cube),
      'procedural.failed', 'contourOutline takes a spline or a text recipe, got a cube'],
  ])('refuses %s', (_what, run, kind, message) => {
    let caught: unknown;
    try {
      run();
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(OrbelError);
    expect((caught as OrbelError).toRecord()).toEqual({ kind, message });
  });
});
