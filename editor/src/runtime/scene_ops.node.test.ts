// The scene-content operations through the real WebAssembly module: the same
// answers as natively, and refusals as OrbelError records.
import { beforeAll, describe, expect, it } from 'vitest';
import { nodeRuntimeSource } from '../testing/nodeRuntime';
import { loadRuntime, OrbelError, type OrbelRuntime } from './runtime';

let runtime: OrbelRuntime;

beforeAll(async () => {
  runtime = await loadRuntime(nodeRuntimeSource());
});

describe('scene operations in WebAssembly', () => {
  it('answers lights, render settings and materials', () => {
    expect(runtime.scene.lightRange('point', 30000)).toBeCloseTo(27.83, 2);
    expect(runtime.scene.lightRange('directional', 30000)).toBeNull();
    expect(runtime.scene.isDefaultLight(runtime.scene.defaultLight())).toBe(true);
    const high = runtime.scene.applyQualityPreset({ fog: { enabled: true } }, 'HIGH') as Record<string, Record<string, unknown>>;
    expect(high.fog.enabled).toBe(true);
    expect(high.msaa.enabled).toBe(true);
    expect(high.qualityPreset).toBe('HIGH');
    expect(runtime.scene.materialGraphProblem({ id: 'm', nodes: { n: { type: 'mix', links: { bg: 'gone' } } } })).toBe(
      "'n' links input 'bg' to 'gone', which is not a node of the material",
    );
  });

  it.each([
    ['unknown light type', () => runtime.scene.lightRange('torch', 1), 'scene.unknown', "unknown light type 'torch'"],
    ['unknown family', () => runtime.scene.materialGraphKey({ id: 'm' }, 'cloud' as 'mesh'), 'argument.invalid',
      "materialGraphKey: unknown material family 'cloud' (mesh, generated or instanced)"],
  ])('refuses an %s', (_what, run, kind, message) => {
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
