// Opening a model in the editor against the import alone, and undo/redo of a
// long history. Figures are printed; nothing here asserts a time.
//
//   open      importWithRuntime (import, editor manifest, checks, viewport
//             rebake, document) + the load epoch + a new editor core
//   import    ImportHandle.import of the same bytes alone
//   ratio     open / import, goal ≤ 1.5
//   undo/redo each step of a 1,000-command history of distinct transform
//             edits on many-cubes, goal under 1 ms a step
import { beforeAll, expect, it } from 'vitest';
import { AssetEpochStore } from '../src/core/assetEpochs';
import { EditorCore } from '../src/core/editorCore';
import { nodesOf } from '../src/core/manifest';
import { importHandle } from '../src/io/handles';
import { importWithRuntime, type ImportSuccess } from '../src/io/importFile';
import { loadRuntime, type OrbelRuntime } from '../src/runtime/runtime';
import { modelBytes, nodeRuntimeSource } from '../src/testing/nodeRuntime';

const SAMPLES = Number(process.env.ORBEL_BENCH_SAMPLES ?? '7');
let runtime: OrbelRuntime;

beforeAll(async () => {
  runtime = await loadRuntime(nodeRuntimeSource());
});

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function timeIt(run: () => void): number {
  const start = performance.now();
  run();
  return performance.now() - start;
}

function openInEditor(bytes: Uint8Array, fileName: string): { value: ImportSuccess; core: EditorCore } {
  const outcome = importWithRuntime(runtime, bytes, { fileName });
  if (!outcome.ok) throw new Error(`${fileName}: ${outcome.error.message}`);
  const assets = new AssetEpochStore();
  const epoch = assets.load({
    orbBytes: outcome.value.orbBuffer,
    datablockBlobs: outcome.value.datablockBlobs,
    sceneGlb: outcome.value.sceneGlb,
    sceneNodeIndex: outcome.value.sceneNodeIndex,
  });
  const core = new EditorCore({ project: outcome.value.project, sceneGlbEpoch: epoch, assets, runtimeCore: runtime });
  return { value: outcome.value, core };
}

it.each(['DamagedHelmet.glb', 'many-cubes.gltf'])('open %s in the editor against the import alone', (name) => {
  const bytes = modelBytes(name);
  const importer = importHandle(runtime);
  // Warm both paths once so the module's memory has grown before timing.
  importer.import(bytes);
  openInEditor(bytes, name).core.dispose();
  const importMs: number[] = [];
  const openMs: number[] = [];
  for (let i = 0; i < SAMPLES; i++) {
    importMs.push(timeIt(() => importer.import(bytes)));
    openMs.push(timeIt(() => openInEditor(bytes, name).core.dispose()));
  }
  const [imp, open] = [median(importMs), median(openMs)];
  console.log(`${name}: open ${open.toFixed(1)} ms, import alone ${imp.toFixed(1)} ms, ratio ${(open / imp).toFixed(2)} (goal ≤ 1.5)`);
  expect(open).toBeGreaterThan(0);
});

it('undo and redo of a 1,000-command history', () => {
  const { core } = openInEditor(modelBytes('many-cubes.gltf'), 'many-cubes.gltf');
  const ids = Object.keys(nodesOf(core.project.manifest));
  const history = new EditorCore({ project: core.project, runtimeCore: runtime, history: { maxHistory: 1000, mergeWindowMs: 0 } });
  for (let i = 0; i < 1000; i++) {
    history.dispatch('transform.set', { target: `/node/${ids[i % ids.length]!}`, translation: [i, 0, 0] });
  }
  expect(history.history.canUndo()).toBe(true);
  const undo: number[] = [];
  const redo: number[] = [];
  while (history.history.canUndo()) undo.push(timeIt(() => history.undo()));
  while (history.history.canRedo()) redo.push(timeIt(() => history.redo()));
  const p99 = (steps: number[]) => [...steps].sort((a, b) => a - b)[Math.floor(steps.length * 0.99)]!;
  const line = (what: string, steps: number[]) =>
    `${what}: ${steps.length} steps, median ${median(steps).toFixed(3)} ms, 99th percentile ${p99(steps).toFixed(3)} ms, slowest ${Math.max(...steps).toFixed(3)} ms`;
  console.log(`${line('undo', undo)}; ${line('redo', redo)} (goal: each under 1 ms)`);
  expect(undo).toHaveLength(1000);
  core.dispose();
  history.dispose();
});
