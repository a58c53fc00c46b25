// The editor's own pipelines in Node: opening a model against the import alone,
// and undo/redo of a 1,000-command history (editor/bench/open_undo.bench.ts).
//
//   node bench/editor_open.mjs
//
// Environment: ORBEL_WASM_DIR (default build/wasm), ORBEL_BENCH_SAMPLES (default 7).
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const env = { ...process.env };
if (env.ORBEL_WASM_DIR) env.ORBEL_WASM_DIR = path.resolve(env.ORBEL_WASM_DIR);
const run = spawnSync('npx', ['vitest', 'run', '--config', 'vitest.bench.config.ts', '--reporter=dot'], {
  cwd: path.join(root, 'editor'),
  env,
  encoding: 'utf8',
});
for (const line of `${run.stdout}\n${run.stderr}`.split('\n')) {
  // Only the figures: vitest's own report lines are noise here.
  if (/ms|ratio|goal|FAIL|Error/.test(line) && !/Duration|Start at|✓/.test(line)) console.log(line.replace(/\x1b\[[0-9;]*m/g, ''));
}
process.exit(run.status ?? 1);
