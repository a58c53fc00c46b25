// Per-frame cost of the runtime handle across the WebAssembly boundary, set
// beside the native cost of the same call measured in the same run.
//
//   node bench/wasm_boundary.mjs [--native-us N]
//
// Roads measured in the module (a scene of 50 inputs at rest, changed-only on):
//   json   handle.call("tickWithDiagnostics", "[reading]") and JSON.parse of its answer
//   frame  handle.frame(reading, true): an empty answer for a frame with nothing new
// The native figure is BM_CallTickWithDiagnosticsJson of bench_runtime (the
// arguments parsed from text, the call, the answer written as text), run here
// with its JSON output file, or given with --native-us.
//
// Environment: ORBEL_WASM_DIR (folder of orbel-runtime.mjs/.wasm, default
// build/wasm), ORBEL_BENCH_DIR (folder of bench_runtime, default build/bench),
// ORBEL_BENCH_SECONDS (CPU time per sample, default 0.2).
//
// Times are CPU time (process.cpuUsage) so that being descheduled on a shared
// machine does not count; each figure is the median of five samples.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const wasmDir = path.resolve(process.env.ORBEL_WASM_DIR ?? path.join(root, 'build/wasm'));
const benchDir = path.resolve(process.env.ORBEL_BENCH_DIR ?? path.join(root, 'build/bench'));
const sampleSeconds = Number(process.env.ORBEL_BENCH_SECONDS ?? '0.2');
const FRAME_NS = 16_666_667;

function argValue(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

function fail(message) {
  console.error(`wasm_boundary: ${message}`);
  process.exit(1);
}

async function loadModule() {
  const mjs = path.join(wasmDir, 'orbel-runtime.mjs');
  if (!fs.existsSync(mjs)) fail(`no module at ${mjs} (build it, or set ORBEL_WASM_DIR)`);
  const factory = (await import(pathToFileURL(mjs).href)).default;
  return factory({ wasmBinary: fs.readFileSync(path.join(wasmDir, 'orbel-runtime.wasm')) });
}

// The scene bench_runtime plays: ~50 inputs of mixed kinds, nothing driven.
function sceneArchive(module) {
  const specs = [];
  for (let i = 0; i < 15; i++) specs.push({ kind: 'number', value: 0, extra: { min: -1000, max: 1000 } });
  for (let i = 0; i < 10; i++) specs.push({ kind: 'bool', value: false });
  for (let i = 0; i < 8; i++) specs.push({ kind: 'vec3', value: [0, 0, 0] });
  for (let i = 0; i < 7; i++) specs.push({ kind: 'color', value: { r: 1, g: 1, b: 1 } });
  for (let i = 0; i < 5; i++) specs.push({ kind: 'enum', value: 'calm', extra: { options: ['calm', 'busy'] } });
  for (let i = 0; i < 5; i++) specs.push({ kind: 'string', value: '', extra: { maxLength: 64 } });
  const bindings = specs.map((s, i) => ({
    id: `in_${i}`,
    uuid: `0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d${(i + 1).toString(16).padStart(4, '0')}`,
    kind: s.kind,
    default: { kind: s.kind, value: s.value },
    ...(s.extra ?? {}),
  }));
  const manifest = { manifestVersion: 7, orbelRuntimeVersion: '0.72.0', scene: {}, bindings };
  const gltf = {
    asset: { version: '2.0' },
    buffers: [{ uri: 'scene.bin', byteLength: 12 }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: 12 }],
    accessors: [{ bufferView: 0, componentType: 5126, count: 1, type: 'VEC3' }],
  };
  const text = new TextEncoder();
  const envelope = module.writeStoredArchive([
    { name: 'manifest.json', data: text.encode(JSON.stringify(manifest)) },
    { name: 'scene.gltf', data: text.encode(JSON.stringify(gltf)) },
    { name: 'scene.bin', data: new Uint8Array(12) },
  ]);
  if (envelope.error) fail(`writeStoredArchive: ${envelope.error.message}`);
  return envelope.bytes;
}

function cpuSeconds() {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1e6;
}

// Median CPU seconds per call of `body(i)` over five samples.
function measure(body) {
  for (let i = 0; i < 2000; i++) body(i); // warm the engine's tiers
  let batch = 1000;
  let counter = 0;
  for (;;) {
    const t0 = cpuSeconds();
    for (let i = 0; i < batch; i++) body(counter++);
    const t = cpuSeconds() - t0;
    if (t >= sampleSeconds / 4) {
      batch = Math.max(batch, Math.ceil((batch * sampleSeconds) / t));
      break;
    }
    batch *= 4;
  }
  const samples = [];
  for (let s = 0; s < 5; s++) {
    const t0 = cpuSeconds();
    for (let i = 0; i < batch; i++) body(counter++);
    samples.push((cpuSeconds() - t0) / batch);
  }
  samples.sort((a, b) => a - b);
  return samples[2];
}

function nativeMicros() {
  const given = argValue('--native-us');
  if (given !== undefined) {
    const v = Number(given);
    if (!(v > 0)) fail(`--native-us takes a positive number of microseconds, got ${given}`);
    return { json: v, atRest: undefined };
  }
  const bin = path.join(benchDir, 'bench_runtime');
  if (!fs.existsSync(bin)) fail(`no native benchmark at ${bin} (build it, set ORBEL_BENCH_DIR, or pass --native-us)`);
  // The binary's own console shows its ratio lines; the figures come from its JSON file.
  const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-bench-')), 'runtime.json');
  const run = spawnSync(
    bin,
    [
      '--benchmark_filter=^(BM_CallTickWithDiagnosticsJson|BM_TickAtRest)$',
      `--benchmark_out=${out}`,
      '--benchmark_out_format=json',
      `--benchmark_min_time=${sampleSeconds}`,
      '--benchmark_repetitions=5',
      '--benchmark_report_aggregates_only=true',
    ],
    { encoding: 'utf8', maxBuffer: 16 << 20 },
  );
  if (run.status !== 0) fail(`${bin} failed: ${run.stderr}`);
  const doc = JSON.parse(fs.readFileSync(out, 'utf8'));
  fs.rmSync(path.dirname(out), { recursive: true, force: true });
  const median = (name) => {
    const row = doc.benchmarks.find((b) => b.run_name === name && b.aggregate_name === 'median');
    if (!row) fail(`${name} missing from the native run`);
    const scale = { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[row.time_unit];
    return row.cpu_time * scale;
  };
  return { json: median('BM_CallTickWithDiagnosticsJson'), atRest: median('BM_TickAtRest') };
}

function us(seconds) {
  return `${(seconds * 1e6).toFixed(3)} us`;
}

const module = await loadModule();
const archive = sceneArchive(module);

function openAtRest() {
  const opened = module.RuntimeHandle.open(archive);
  if (opened.error) fail(`the scene did not load: ${opened.error.message}`);
  const handle = opened.handle;
  handle.call('setChangedOnly', '[true]');
  handle.frame(0, true);
  return handle;
}

const jsonHandle = openAtRest();
let reading = 0;
let answerBytes = 0;
const wasmJson = measure(() => {
  reading += FRAME_NS;
  const envelope = jsonHandle.call('tickWithDiagnostics', `[${reading}]`);
  if (envelope.error) fail(envelope.error.message);
  answerBytes = envelope.json.length;
  JSON.parse(envelope.json);
});
jsonHandle.dispose();
jsonHandle.delete();

const frameHandle = openAtRest();
reading = 0;
const wasmFrame = measure(() => {
  reading += FRAME_NS;
  if (frameHandle.frame(reading, true) !== '') fail('a frame at rest carried something');
});
frameHandle.dispose();
frameHandle.delete();

const native = nativeMicros();
const nativeJson = native.json / 1e6;

console.log(`wasm tickWithDiagnostics by name, JSON text both ways (${answerBytes} bytes): ${us(wasmJson)} per call`);
console.log(`wasm frame at rest (empty answer): ${us(wasmFrame)} per call`);
console.log(`native tickWithDiagnostics by name, JSON text both ways: ${us(nativeJson)} per call`);
if (native.atRest !== undefined) console.log(`native tick at rest (no JSON text): ${us(native.atRest / 1e6)} per call`);
console.log(`ratio tickWithDiagnostics JSON road wasm/native: ${(wasmJson / nativeJson).toFixed(2)}x time`);
console.log(`ratio frame at rest wasm/native JSON road: ${(wasmFrame / nativeJson).toFixed(2)}x time`);
console.log(`ratio frame at rest/JSON road, both wasm: ${(wasmFrame / wasmJson).toFixed(2)}x time`);
