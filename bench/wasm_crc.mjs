// CRC-32 of 64 MiB in WebAssembly: our CRC-32 (orbel-schema) against the
// WebAssembly zlib's crc32_z over the same bytes, in the same module and run.
//
//   node bench/wasm_crc.mjs
//
// Environment: ORBEL_WASM_DIR (the product modules' folder, default
// build/wasm); the benchmark module orbel-bench-crc is in the wasm-bench
// folder beside it. Times are CPU time (process.cpuUsage); each figure is the
// median of five calls after one untimed call each, the two taken in turn.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { cpuSeconds } from './lib/native.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const wasmDir = path.resolve(process.env.ORBEL_WASM_DIR ?? path.join(root, 'build/wasm'), '../wasm-bench');
const SIZE = 64 << 20;

function fail(message) {
  console.error(`wasm_crc: ${message}`);
  process.exit(1);
}

const mjs = path.join(wasmDir, 'orbel-bench-crc.mjs');
if (!fs.existsSync(mjs)) fail(`no module at ${mjs} (build the WebAssembly tree, or set ORBEL_WASM_DIR)`);
const factory = (await import(pathToFileURL(mjs).href)).default;
const module = await factory({ wasmBinary: fs.readFileSync(path.join(wasmDir, 'orbel-bench-crc.wasm')) });
module.prepare(SIZE);

// Five calls of each, taken in turn so that a busy spell on the shared
// machine falls on both; the median of each.
function medians(calls) {
  const expected = calls.map((call) => call());
  const samples = calls.map(() => []);
  for (let i = 0; i < 5; i++) {
    calls.forEach((call, c) => {
      const t0 = cpuSeconds();
      const value = call();
      samples[c].push(cpuSeconds() - t0);
      if (value !== expected[c]) fail('a CRC changed between calls');
    });
  }
  return samples.map((s, c) => {
    s.sort((a, b) => a - b);
    return { seconds: s[2], value: expected[c] };
  });
}

const [ours, zlib] = medians([() => module.ours(), () => module.zlib()]);
if (ours.value !== zlib.value) fail(`our CRC-32 ${ours.value} differs from zlib's ${zlib.value}`);

const ms = (s) => `${(s * 1e3).toFixed(2)} ms`;
console.log(`wasm CRC-32 of 64 MiB, ours: ${ms(ours.seconds)} (${(SIZE / ours.seconds / 2 ** 20).toFixed(0)} MiB/s)`);
console.log(`wasm CRC-32 of 64 MiB, zlib crc32_z: ${ms(zlib.seconds)} (${(SIZE / zlib.seconds / 2 ** 20).toFixed(0)} MiB/s)`);
console.log(`ratio CRC-32 of 64 MiB wasm ours/zlib crc32_z: ${(ours.seconds / zlib.seconds).toFixed(2)}x time`);
