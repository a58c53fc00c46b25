// Extrusions of a running scene through the real WebAssembly module: the
// generator rows, each part's typed arrays and material, and the refusals.
import { beforeAll, describe, expect, it } from 'vitest';
import { Generators } from './generators';
import { RuntimeHandle } from './handle';
import { loadTestModule, sceneArchive, type TestModule } from './handle_fixtures';
import { OrbelError } from './runtime';

let module: TestModule;

beforeAll(async () => {
  module = await loadTestModule();
});

const square = '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d3501';
const logoNode = '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d3502';
const squareNode = '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d3503';

function logoScene(extrude: Record<string, unknown> | null) {
  return {
    manifestVersion: 7,
    orbelRuntimeVersion: '0.72.0',
    scene: {},
    datablocks: [{ uid: square, procedural: { type: 'spline', shape: { type: 'rectangle', width: 2, height: 1 } } }],
    nodes: [
      { uid: logoNode, kind: 'generator', generator: 'logo', children: [1] },
      { uid: squareNode, kind: 'mesh', datablock: square, translation: [1, 0, 0] },
    ],
    generators: [
      { id: 'logo', uuid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d3510', kind: 'extrude', ...(extrude ? { extrude } : {}) },
      { id: 'spread', uuid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d3511', kind: 'cloner' },
    ],
  };
}

function refusal(run: () => unknown) {
  try {
    run();
  } catch (e) {
    expect(e).toBeInstanceOf(OrbelError);
    return (e as OrbelError).toRecord();
  }
  throw new Error('no refusal');
}

describe('generators of a running scene', () => {
  it('hands an extrusion over part by part as typed arrays', () => {
    const handle = RuntimeHandle.open(module, sceneArchive(module, logoScene({ depth: 0.1, materials: { face: 'paint' } })));
    const generators = new Generators(handle);
    const rows = generators.list();
    expect(rows.map((r) => [r.id, r.kind, r.evaluated])).toEqual([['logo', 'extrude', true], ['spread', 'cloner', false]]);
    const g = generators.geometry('logo');
    expect(g.node).toBe(logoNode);
    expect(g.revision).toBe(rows[0].revision);
    expect(g.parts.map((p) => [p.part, p.material])).toEqual([['face', 'paint'], ['back', 'paint'], ['side', 'paint'], ['fillet', 'paint']]);
    const face = g.parts[0];
    expect(face.positions.length).toBe(face.vertices * 3);
    expect(face.indices.length).toBe(face.triangles * 3);
    // The rectangle stands 1 m along x in the generator's space: 0 to 2 m.
    const xs = face.positions.filter((_, i) => i % 3 === 0);
    expect([Math.min(...xs), Math.max(...xs)]).toEqual([0, 2]);
    expect(g.triangles).toBe(g.parts.reduce((n, p) => n + p.triangles, 0));
    handle.free();
  });

  it('refuses a generator it does not build', () => {
    const handle = RuntimeHandle.open(module, sceneArchive(module, logoScene(null)));
    const generators = new Generators(handle);
    expect(refusal(() => generators.geometry('logo'))).toEqual({
      kind: 'procedural.failed', message: "generator 'logo' has no `extrude` block",
    });
    expect(refusal(() => generators.geometry('spread'))).toEqual({
      kind: 'procedural.failed', message: "generatedGeometry: generator 'spread' is a cloner, which this runtime does not evaluate",
    });
    handle.free();
  });
});
