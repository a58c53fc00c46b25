// Import speed against a peer, and the WebAssembly import against native.
//
//   node bench/import_peer.mjs
//
// For DamagedHelmet.glb and many-cubes.gltf (from the models beside the project):
//   ours     BM_ImportHelmet / BM_ImportManyCubes of bench_import (native, median of 5)
//   peer     @gltf-transform/core's NodeIO reading the same bytes and writing them
//            back as a GLB, in this Node process
//   wasm     ImportHandle.import of the orbel-runtime module on the same bytes
// Ratios printed: ours/peer (goal ≤ 1) and wasm/native (goal ≤ 2).
//
// Environment: ORBEL_WASM_DIR (default build/wasm), ORBEL_BENCH_DIR (default
// build/bench), ORBEL_BENCH_SECONDS (CPU time per sample, default 0.2).
// Times are CPU time; each figure is a median of five samples.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { cpuSeconds, nativeMedians } from './lib/native.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const wasmDir = path.resolve(process.env.ORBEL_WASM_DIR ?? path.join(root, 'build/wasm'));
const benchDir = path.resolve(process.env.ORBEL_BENCH_DIR ?? path.join(root, 'build/bench'));
const modelsDir = path.resolve(root, '../shared/models');
const sampleSeconds = Number(process.env.ORBEL_BENCH_SECONDS ?? '0.2');

function fail(message) {
  console.error(`import_peer: ${message}`);
  process.exit(1);
}

// The peer is the editor's own dependency; resolve it from there.
const requireFromEditor = createRequire(path.join(root, 'editor/package.json'));
const { NodeIO } = await import(pathToFileURL(requireFromEditor.resolve('@gltf-transform/core')).href);

const mjs = path.join(wasmDir, 'orbel-runtime.mjs');
if (!fs.existsSync(mjs)) fail(`no module at ${mjs} (build it, or set ORBEL_WASM_DIR)`);
const module = await (await import(pathToFileURL(mjs).href)).default({
  wasmBinary: fs.readFileSync(path.join(wasmDir, 'orbel-runtime.wasm')),
});

// Median CPU seconds of one call of an async or sync body, over five samples
// of enough calls to fill the sample time.
async function measure(body) {
  await body();
  let calls = 1;
  for (;;) {
    const t0 = cpuSeconds();
    for (let i = 0; i < calls; i++) await body();
    const t = cpuSeconds() - t0;
    if (t >= sampleSeconds / 4) {
      calls = Math.max(calls, Math.ceil((calls * sampleSeconds) / t));
      break;
    }
    calls *= 4;
  }
  const samples = [];
  for (let s = 0; s < 5; s++) {
    const t0 = cpuSeconds();
    for (let i = 0; i < calls; i++) await body();
    samples.push((cpuSeconds() - t0) / calls);
  }
  samples.sort((a, b) => a - b);
  return samples[2];
}

const io = new NodeIO();
const importer = new module.ImportHandle();
const ms = (seconds) => `${(seconds * 1e3).toFixed(2)} ms`;

const models = [
  { file: 'DamagedHelmet.glb', bench: 'BM_ImportHelmet' },
  { file: 'many-cubes.gltf', bench: 'BM_ImportManyCubes' },
];
const native = nativeMedians(path.join(benchDir, 'bench_import'), models.map((m) => m.bench), sampleSeconds, fail);

for (const { file, bench } of models) {
  const bytes = new Uint8Array(fs.readFileSync(path.join(modelsDir, file)));
  const peer = file.endsWith('.glb')
    ? async () => io.writeBinary(await io.readBinary(bytes))
    : async () => io.writeBinary(await io.readJSON({ json: JSON.parse(new TextDecoder().decode(bytes)), resources: {} }));
  const wasm = () => {
    const result = importer.import(bytes, '{"seed":1}');
    if (result.error) fail(`${file}: ${result.error.message}`);
  };
  const oursS = native[bench] / 1e6;
  const peerS = await measure(peer);
  const wasmS = await measure(wasm);
  console.log(`${file}: native ${ms(oursS)}, glTF-Transform read+write ${ms(peerS)}, WebAssembly ${ms(wasmS)}`);
  console.log(`ratio import ${file} ours/glTF-Transform: ${(oursS / peerS).toFixed(2)}x time`);
  console.log(`ratio import ${file} WebAssembly/native: ${(wasmS / oursS).toFixed(2)}x time`);
}
importer.delete();
