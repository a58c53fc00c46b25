// Audio analysis in WebAssembly as a host feeds it: 60 s of stereo 48 kHz
// handed to a running scene's sound input in 100 ms chunks, against 60 s of
// real time and against BM_AnalyseMinuteStereo of bench_audio (the same song
// natively) in the same run. Two roads: a web page's (appendAudioSamples, the
// Float32Array copied into module memory) and the text road by name (base64
// floats inside JSON through handle.call("appendAudio"), the encoding
// counted). Goal: ≥ 50× real time.
//
// Environment: ORBEL_WASM_DIR, ORBEL_BENCH_DIR, ORBEL_BENCH_SECONDS (as the
// other scripts). Times are CPU time; the figure is the median of three feeds.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadRuntimeModule, storedScene } from './lib/module.mjs';
import { cpuSeconds, nativeMedians } from './lib/native.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const wasmDir = path.resolve(process.env.ORBEL_WASM_DIR ?? path.join(root, 'build/wasm'));
const benchDir = path.resolve(process.env.ORBEL_BENCH_DIR ?? path.join(root, 'build/bench'));
const sampleSeconds = Number(process.env.ORBEL_BENCH_SECONDS ?? '0.2');
const RATE = 48_000;
const SECONDS = 60;

function fail(message) {
  console.error(`audio_wasm: ${message}`);
  process.exit(1);
}

// A scene with one sound effector whose probe reads the input "music".
function soundArchive(module) {
  const manifest = {
    manifestVersion: 7,
    orbelRuntimeVersion: '0.72.0',
    scene: {},
    effectors: [
      {
        id: 'beat',
        uuid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0900',
        params: { type: 'sound', sound: { input: 'music', probes: [{ id: 'tone', lowHz: 500, highHz: 2000 }] } },
      },
    ],
  };
  return storedScene(module, manifest, fail);
}

// The native benchmark's song: a 110 Hz tone left, 880 Hz right, with noise.
function song() {
  const s = new Float32Array(RATE * SECONDS * 2);
  let seed = 7;
  const noise = () => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed / 2 ** 32) * 0.2 - 0.1;
  };
  for (let i = 0; i < RATE * SECONDS; i++) {
    const t = i / RATE;
    s[2 * i] = 0.5 * Math.sin(2 * Math.PI * 110 * t) + noise();
    s[2 * i + 1] = 0.3 * Math.sin(2 * Math.PI * 880 * t) + noise();
  }
  return s;
}

function base64Of(samples) {
  return Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength).toString('base64');
}

function call(handle, op, args) {
  const envelope = handle.call(op, JSON.stringify(args));
  if (envelope.error) fail(`${op}: ${envelope.error.message}`);
  return envelope.json;
}

const module = await loadRuntimeModule(wasmDir, fail);
const archive = soundArchive(module);
const samples = song();
const chunk = (RATE / 10) * 2;

const roads = {
  numbers: (handle, at, piece) => {
    const answer = handle.appendAudioSamples('music', at, piece);
    if (answer !== '') fail(`appendAudioSamples: ${answer}`);
  },
  text: (handle, at, piece) => call(handle, 'appendAudio', ['music', at, base64Of(piece)]),
};

function feedOnce(append) {
  const opened = module.RuntimeHandle.open(archive);
  if (opened.error) fail(`the scene did not load: ${opened.error.message}`);
  const handle = opened.handle;
  const start = cpuSeconds();
  call(handle, 'beginAudio', ['music', RATE, 2, 'track']);
  for (let at = 0; at < samples.length; at += chunk) append(handle, at / 2 / RATE, samples.subarray(at, at + chunk));
  call(handle, 'endAudio', ['music']);
  const seconds = cpuSeconds() - start;
  // The analysis is really there: a frame late in the song has both channels.
  const spectrum = JSON.parse(call(handle, 'soundSpectrum', ['music', SECONDS - 1]));
  if (!spectrum || spectrum.channels.length !== 2) fail('the fed song was not analysed');
  handle.delete();
  return seconds;
}

const median = (append) => [feedOnce(append), feedOnce(append), feedOnce(append)].sort((a, b) => a - b)[1];
const wasmSeconds = { numbers: median(roads.numbers), text: median(roads.text) };
const nativeUs = nativeMedians(path.join(benchDir, 'bench_audio'), ['BM_AnalyseMinuteStereo'], sampleSeconds, fail)
  .BM_AnalyseMinuteStereo;
const nativeSeconds = nativeUs / 1e6;
console.log('60 s stereo 48 kHz fed in 100 ms chunks   wasm ms   native ms   wasm × real time   wasm / native');
for (const [road, seconds] of Object.entries(wasmSeconds))
  console.log(
    `${`as ${road}`.padEnd(40)} ${(seconds * 1e3).toFixed(1).padStart(8)}  ${(nativeSeconds * 1e3).toFixed(1).padStart(10)}  ${(
      SECONDS / seconds
    )
      .toFixed(0)
      .padStart(16)}×  ${(seconds / nativeSeconds).toFixed(2).padStart(13)}×`,
  );
const best = SECONDS / wasmSeconds.numbers;
console.log(`goal: ≥ 50× real time in WebAssembly on a web page's road (${best >= 50 ? 'met' : 'NOT met'})`);
