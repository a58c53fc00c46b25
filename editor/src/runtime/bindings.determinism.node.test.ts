// Fed audio and the bindings graph give the same bytes in the WebAssembly
// module and in the native command-line tool (`orbel session`): the probes'
// analysis, the graph's writes, live graph edits and the refusals. The native
// tool comes from the build folder, or from ORBEL_BIN when set.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { samplesToBase64 } from './audio';
import { sine, soundGraph, soundScene } from './bindings_fixtures';
import { RuntimeHandle, RuntimeHandleError } from './handle';
import { loadTestModule, orbelBin, runOrbel, sceneArchive, sessionLines, type TestModule } from './handle_fixtures';

let module: TestModule;
let workDir: string;
let archiveFile: string;

beforeAll(async () => {
  if (!fs.existsSync(orbelBin)) throw new Error(`the native tool is missing at ${orbelBin} (build it, or set ORBEL_BIN)`);
  module = await loadTestModule();
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-bindings-'));
  archiveFile = path.join(workDir, 'sound.orb');
  fs.writeFileSync(archiveFile, sceneArchive(module, soundScene()));
});

afterAll(() => {
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

const frameNs = 16_666_667;

// A chord of a 1 kHz tone and a 100 Hz hum in stereo, fed in two pieces with
// a gap, then a quieter stretch; ticks at song times around the joins.
function chord(seconds: number, level: number): Float32Array {
  const tone = sine(1000, seconds, 48_000, level * 0.6, 2);
  const hum = sine(100, seconds, 48_000, level * 0.3, 2);
  return tone.map((v, i) => v + hum[i]!);
}

function liveGraph(outMax: number): string {
  const graph = soundGraph() as { nodes: Record<string, { inputs?: Record<string, unknown> }> };
  graph.nodes.map!.inputs!.outMax = outMax;
  return JSON.stringify({ bindingsGraph: graph });
}

const requests: [string, unknown[]][] = [
  ['tickWithDiagnostics', [0]],
  ['beginAudio', ['music', 48_000, 2, 'track']],
  ['appendAudio', ['music', 0, samplesToBase64(chord(0.5, 1))]],
  ['appendAudio', ['music', 0.75, samplesToBase64(chord(0.5, 0.25))]],
  ['setAudioTime', ['music', 0.2, 1]],
  ['tickWithDiagnostics', [frameNs]],
  ['audioValues', []],
  ['setAudioTime', ['music', 0.6, 1]],
  ['tickWithDiagnostics', [2 * frameNs]],
  ['audioValues', []],
  ['setAudioTime', ['music', 1.0, 0.5]],
  ['tickWithDiagnostics', [3 * frameNs]],
  ['audioValues', []],
  ['soundSpectrum', ['music', 0.3]],
  ['endAudio', ['music']],
  ['setAudioTime', ['music', 5, 1]],
  ['tickWithDiagnostics', [4 * frameNs]],
  ['setBinding', ['level', 0.125]],
  ['tickWithDiagnostics', [5 * frameNs]],
  ['graphValues', []],
  ['evaluateGraph', [[['/lights/key/intensity', 3]]]],
  ['applyValueEdit', [liveGraph(80)]],
  ['tickWithDiagnostics', [6 * frameNs]],
  ['readProperty', ['/lights/key/intensity']],
  ['propertyAt', ['/lights/beat/intensity']],
  ['propertyCatalogue', []],
  ['resetAudio', ['music']],
  ['audioValues', []],
  // Refusals: an unknown input, a source kind, a bad sample list, a missing argument.
  ['setAudioTime', ['drums', 0, 1]],
  ['beginAudio', ['music', 48_000, 2, 'file']],
  ['appendAudio', ['music', 0, 'not base64!']],
  ['beginAudio', ['music']],
  ['evaluateGraph', [[['/lights/nope', 1]]]],
];

describe('fed audio and the bindings graph give the same bytes natively and in WebAssembly', () => {
  it('a session feeding a song, ticking, editing the graph and refusing bad calls', () => {
    const ours = sessionLines(module, fs.readFileSync(archiveFile), requests);
    const answers = ours.map((line) => JSON.parse(line) as { ok?: unknown; error?: { kind: string } });
    // The probes heard the tone while it played loud, and the graph passed it on.
    const loud = answers[6]!.ok as Record<string, number>;
    expect(loud['audio.music.tone']).toBeGreaterThan(0.5);
    expect(answers.filter((a) => a.error).map((a) => a.error!.kind)).toEqual([
      'audio.input',
      'audio.kind',
      'argument.invalid',
      'argument.invalid',
      'graph.shown-key',
    ]);

    const stdin = requests.map(([op, args]) => JSON.stringify({ op, args })).join('\n') + '\n';
    const native = runOrbel(['session', archiveFile], stdin);
    expect(native.status).toBe(0);
    expect(native.stdout.split('\n').filter((line) => line !== '')).toEqual(ours);
  });

  it('samples handed over as numbers analyse exactly as the same samples as text', () => {
    const archive = fs.readFileSync(archiveFile);
    const song = chord(0.5, 1);
    const read = (feed: (h: RuntimeHandle) => void): string[] => {
      const h = RuntimeHandle.open(module, archive);
      h.callText('beginAudio', ['music', 48_000, 2, 'track']);
      feed(h);
      h.callText('setAudioTime', ['music', 0.3, 1]);
      const frame = h.callText('tickWithDiagnostics', [frameNs]);
      const out = [frame, h.callText('audioValues'), h.callText('soundSpectrum', ['music', 0.3])];
      h.free();
      return out;
    };
    const asText = read((h) => h.callText('appendAudio', ['music', 0, samplesToBase64(song)]));
    const asNumbers = read((h) => h.appendAudioSamples('music', 0, song));
    expect(asNumbers).toEqual(asText);
    expect(JSON.parse(asNumbers[1]!)['audio.music.tone']).toBeGreaterThan(0.5);

    const h = RuntimeHandle.open(module, archive);
    try {
      h.appendAudioSamples('drums', 0, song);
      expect.unreachable('an input never begun was taken');
    } catch (e) {
      expect(e).toBeInstanceOf(RuntimeHandleError);
      expect((e as RuntimeHandleError).kind).toBe('audio.input');
    }
    h.free();
  });
});
