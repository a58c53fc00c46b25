// Per-frame cost of the runtime handle across the WebAssembly boundary, set
// beside the native cost of the same call measured in the same run.
//
//   node bench/wasm_boundary.mjs [--native-us N]
//
// Roads measured in the module (a scene of 50 inputs at rest, changed-only on):
//   json   handle.call("tickWithDiagnostics", "[reading]") and JSON.parse of its answer
//   text   handle.callText("tickWithDiagnostics", "[reading]") (the same answer
//          as bare text, the road the TypeScript wrapper takes) and JSON.parse
//   frame  handle.frame(reading, true): an empty answer for a frame with nothing new
// The native figure is BM_CallTickWithDiagnosticsJson of bench_runtime (the
// arguments parsed from text, the call, the answer written as text), run here
// with its JSON output file, or given with --native-us; BM_CallJsonText is the
// same road through the same code the module runs (callJsonText).
// And a playing scene (4 layers of 250 animated lights crossfading, every
// value changing on every frame): handle.frame(reading, true) and JSON.parse
// of its answer, beside BM_PlayingFrameText/4 of bench_timeline (the same
// scene natively, the tick with diagnostics written as text). And the typed
// frame of the same scene: handle.typedFrame(reading) with the host's read of
// every value it carries out of the Float64Array views into the host's own
// table (views re-made when the revision changes or memory growth detached
// them), and JSON.parse of its records text when there is one.
//
// Environment: ORBEL_WASM_DIR (folder of orbel-runtime.mjs/.wasm, default
// build/wasm), ORBEL_BENCH_DIR (folder of bench_runtime, default build/bench),
// ORBEL_BENCH_SECONDS (CPU time per sample, default 0.2).
//
// Times are CPU time (process.cpuUsage) so that being descheduled on a shared
// machine does not count; each figure is the median of five samples. CPU time
// counts every thread of the process, hence the module's eager compile below.
import path from 'node:path';
import v8 from 'node:v8';
import { fileURLToPath } from 'node:url';
import { loadRuntimeModule, storedScene } from './lib/module.mjs';
import { cpuSeconds, nativeMedians as sharedNativeMedians } from './lib/native.mjs';

// The module is compiled by the optimising tier before anything is timed.
// Otherwise the engine starts on its baseline tier and optimises the whole
// module on background threads, whose CPU time lands on whichever row is
// measured first (the JSON road, by 3-5 us a call) rather than on any frame.
v8.setFlagsFromString('--no-liftoff');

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
  return storedScene(module, manifest, fail);
}

// bench_timeline's playing scene: `layers` layers of 250 lights, each layer
// playing clip a or b of its lights (8 spline keys per channel) and
// crossfading between them over 0.5 s when `flip` fires.
function playingArchive(module, layers) {
  let seed = 1;
  const next = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  let ids = 1;
  const uuid = () => `0b8f6d0e-4d2a-4c1b-9a51-${(ids++).toString(16).padStart(12, '0')}`;
  const timelines = [];
  const layerList = [];
  for (let l = 0; l < layers; l++) {
    const layer = `layer${l}`;
    const states = [];
    for (const s of ['a', 'b']) {
      const keyedObjects = [];
      for (let j = 0; j < 250; j++) {
        const keyframes = [];
        for (let k = 0; k < 8; k++)
          keyframes.push({ time: 0.25 * k, value: { kind: 'number', value: next() }, interpolation: 'spline' });
        keyedObjects.push({ target: `/lights/${layer}_${j}`, channels: [{ property: 'intensity', valueKind: 'number', keyframes }] });
      }
      timelines.push({ id: `${layer}_${s}`, uuid: uuid(), duration: 1.75, keyedObjects });
      states.push({ id: s, uuid: uuid(), clipRef: `${layer}_${s}`, captureMeta: {} });
    }
    const when = [{ kind: 'fired', bindingId: 'flip' }];
    layerList.push({
      id: layer,
      name: layer,
      states,
      transitions: [
        { id: 'to_b', uuid: uuid(), from: 'a', to: 'b', when, durationMs: 500 },
        { id: 'to_a', uuid: uuid(), from: 'b', to: 'a', when, durationMs: 500 },
      ],
      initialStateId: 'a',
    });
  }
  const manifest = {
    manifestVersion: 7,
    orbelRuntimeVersion: '0.72.0',
    bindings: [{ id: 'flip', uuid: uuid(), kind: 'trigger', default: { kind: 'trigger' } }],
    timelines,
    scene: { stateMachines: [{ id: 'main', name: 'Main', layers: layerList }] },
  };
  const text = new TextEncoder();
  const envelope = module.writeStoredArchive([
    { name: 'manifest.json', data: text.encode(JSON.stringify(manifest)) },
    { name: 'scene.gltf', data: text.encode(JSON.stringify({ asset: { version: '2.0' } })) },
  ]);
  if (envelope.error) fail(`writeStoredArchive: ${envelope.error.message}`);
  return envelope.bytes;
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

function nativeMedians(binName, names) {
  return sharedNativeMedians(path.join(benchDir, binName), names, sampleSeconds, fail);
}

function nativeMicros() {
  const given = argValue('--native-us');
  if (given !== undefined) {
    const v = Number(given);
    if (!(v > 0)) fail(`--native-us takes a positive number of microseconds, got ${given}`);
    return { json: v, atRest: undefined, jsonText: undefined };
  }
  const m = nativeMedians('bench_runtime', ['BM_CallTickWithDiagnosticsJson', 'BM_TickAtRest', 'BM_CallJsonText']);
  return { json: m.BM_CallTickWithDiagnosticsJson, atRest: m.BM_TickAtRest, jsonText: m.BM_CallJsonText };
}

function us(seconds) {
  return `${(seconds * 1e6).toFixed(3)} us`;
}

const module = await loadRuntimeModule(wasmDir, fail);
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

const textHandle = openAtRest();
reading = 0;
const wasmJsonText = measure(() => {
  reading += FRAME_NS;
  const answer = textHandle.callText('tickWithDiagnostics', `[${reading}]`);
  if (answer[0] === '!') fail(answer);
  JSON.parse(answer);
});
textHandle.dispose();
textHandle.delete();

const frameHandle = openAtRest();
reading = 0;
const wasmFrame = measure(() => {
  reading += FRAME_NS;
  if (frameHandle.frame(reading, true) !== '') fail('a frame at rest carried something');
});
frameHandle.dispose();
frameHandle.delete();

// The playing scene: every frame carries a thousand changed values.
const playing = module.RuntimeHandle.open(playingArchive(module, 4));
if (playing.error) fail(`the playing scene did not load: ${playing.error.message}`);
const playingHandle = playing.handle;
playingHandle.call('setChangedOnly', '[true]');
reading = 0;
let playingBytes = 0;
let frames = 0;
const wasmPlaying = measure(() => {
  if (frames++ % 30 === 0) playingHandle.call('trigger', '["flip"]');
  reading += FRAME_NS;
  const answer = playingHandle.frame(reading, true);
  if (answer === '' || answer[0] === '!') fail(`a playing frame answered ${answer.slice(0, 200) || 'nothing'}`);
  playingBytes = answer.length;
  JSON.parse(answer);
});
playingHandle.dispose();
playingHandle.delete();

// A host's read of typed frames: the values go into its own table by slot, as
// a renderer keeps the last value of each property.
function typedReader(handle) {
  let layout = null;
  let pointers = [];
  let hostValues = new Float64Array(0);
  let records = 0;
  return {
    frame(readingNs) {
      const text = handle.typedFrame(readingNs);
      if (text[0] === '!') fail(`a typed frame answered ${text.slice(0, 200)}`);
      // A detached header reads as empty; a moved table shows in the revision.
      if (layout === null || layout.header.length === 0 || layout.header[0] !== layout.revision) {
        layout = handle.typedFrameLayout();
        pointers = JSON.parse(layout.pointers);
        if (hostValues.length < 4 * pointers.length) hostValues = new Float64Array(4 * pointers.length);
      }
      const { header, numbers, entries, valuesOffset } = layout;
      const count = header[1];
      for (let j = 0; j < count; j++) {
        const e = entries[j];
        const at = 4 * (e >>> 4);
        const kind = e & 15;
        if (kind === 1 || kind === 2) hostValues[at] = numbers[valuesOffset + at];
        else if (kind >= 8) for (let i = 0; i < kind - 8; i++) hostValues[at + i] = numbers[valuesOffset + at + i];
      }
      if (text !== '') records += JSON.parse(text).values.length;
      return count;
    },
    get slots() {
      return pointers.length;
    },
  };
}

const typed = module.RuntimeHandle.open(playingArchive(module, 4));
if (typed.error) fail(`the playing scene did not load: ${typed.error.message}`);
const typedHandle = typed.handle;
typedHandle.call('setChangedOnly', '[true]');
const reader = typedReader(typedHandle);
reading = 0;
frames = 0;
let typedCount = 0;
const wasmTyped = measure(() => {
  if (frames++ % 30 === 0) typedHandle.call('trigger', '["flip"]');
  reading += FRAME_NS;
  typedCount = reader.frame(reading);
  if (typedCount === 0) fail('a typed playing frame carried no values');
});
typedHandle.dispose();
typedHandle.delete();
const nativePlaying = argValue('--native-us') === undefined
  ? nativeMedians('bench_timeline', ['BM_PlayingFrameText/4'])['BM_PlayingFrameText/4'] / 1e6
  : undefined;

const native = nativeMicros();
const nativeJson = native.json / 1e6;

console.log(`wasm tickWithDiagnostics by name, JSON text both ways (${answerBytes} bytes): ${us(wasmJson)} per call`);
console.log(`wasm tickWithDiagnostics by name, bare JSON text (callText): ${us(wasmJsonText)} per call`);
console.log(`wasm frame at rest (empty answer): ${us(wasmFrame)} per call`);
console.log(`native tickWithDiagnostics by name, JSON text both ways: ${us(nativeJson)} per call`);
if (native.atRest !== undefined) console.log(`native tick at rest (no JSON text): ${us(native.atRest / 1e6)} per call`);
console.log(`ratio tickWithDiagnostics JSON road wasm/native: ${(wasmJson / nativeJson).toFixed(2)}x time`);
console.log(`ratio tickWithDiagnostics JSON text road (callText) wasm/native: ${(wasmJsonText / nativeJson).toFixed(2)}x time`);
if (native.jsonText !== undefined) {
  console.log(`native tickWithDiagnostics through callJsonText: ${us(native.jsonText / 1e6)} per call`);
  console.log(`ratio JSON text road (callText) wasm/native callJsonText: ${(wasmJsonText / (native.jsonText / 1e6)).toFixed(2)}x time`);
}
console.log(`ratio frame at rest wasm/native JSON road: ${(wasmFrame / nativeJson).toFixed(2)}x time`);
console.log(`ratio frame at rest/JSON road, both wasm: ${(wasmFrame / wasmJson).toFixed(2)}x time`);
console.log(`wasm frame of the playing scene (${playingBytes} bytes, parsed): ${us(wasmPlaying)} per call`);
if (nativePlaying !== undefined) {
  console.log(`native frame text of the playing scene: ${us(nativePlaying)} per call`);
  console.log(`ratio playing frame wasm/native: ${(wasmPlaying / nativePlaying).toFixed(2)}x time`);
}
console.log(`wasm typed frame of the playing scene (${typedCount} values of ${reader.slots} slots, read by the host): ${us(wasmTyped)} per call`);
if (nativePlaying !== undefined)
  console.log(`ratio typed playing frame wasm/native frame text: ${(wasmTyped / nativePlaying).toFixed(2)}x time`);
