// A scene whose light is driven by an input through a remap and whose second
// light follows a sound probe, shared by the bindings tests.
import { input, manifestWith } from './handle_fixtures';

const link = (node: string, port: string) => ({ node, port });

export const LEVEL_PATH = '/lights/key/intensity';
export const BEAT_PATH = '/lights/beat/intensity';

/** The graph: level → range 0..1000 → key light; the music's "tone" probe × 10 → beat light. */
export function soundGraph(): Record<string, unknown> {
  return {
    nodes: {
      level: { type: 'input', input: 'level' },
      map: { type: 'range', inputs: { outMin: 0, outMax: 1000 }, links: { value: link('level', 'value') } },
      lamp: { type: 'property', target: '/lights/key', ports: ['intensity'], links: { intensity: link('map', 'out') } },
      kick: { type: 'sound_probe', inputs: { sound: 'music', probe: 'tone' } },
      loud: { type: 'math', inputs: { op: 'mul', b: 10 }, links: { a: link('kick', 'out') } },
      flash: { type: 'property', target: '/lights/beat', ports: ['intensity'], links: { intensity: link('loud', 'out') } },
    },
  };
}

export function soundScene(graph: Record<string, unknown> = soundGraph()): Record<string, unknown> {
  return manifestWith([input('level', 'number', 0.5)], {
    lights: [
      { id: 'key', lightType: 'point', intensity: 5 },
      { id: 'beat', lightType: 'spot', intensity: 0 },
    ],
    effectors: [
      {
        id: 'beat_fx',
        uuid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d0900',
        params: { type: 'sound', sound: { probes: [{ id: 'tone', lowHz: 500, highHz: 2000 }, { id: 'bass', lowHz: 20, highHz: 200, decay: 0.5 }] } },
      },
    ],
    bindingsGraph: graph,
  });
}

/** `seconds` of a sine at `hz` and `level` (peak), `channels` interleaved, at `rate`. */
export function sine(hz: number, seconds: number, rate = 48_000, level = 1, channels = 1): Float32Array {
  const frames = Math.round(seconds * rate);
  const out = new Float32Array(frames * channels);
  for (let i = 0; i < frames; i++)
    for (let c = 0; c < channels; c++) out[i * channels + c] = level * Math.sin((2 * Math.PI * hz * i) / rate);
  return out;
}
