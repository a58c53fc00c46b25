// Audio input through the runtime module: a running scene's sound inputs,
// fed by the host (the samples it decoded, where the song is and its gain),
// and the Sound window's own analysis store. Refusals raise OrbelError
// (`audio.input`, `audio.kind`, `argument.invalid`).
import type { BindingsModule } from './catalogue';
import { callBindings } from './catalogue';
import type { RuntimeHandle } from './handle';

export type AudioSourceKind = 'track' | 'stream';

export interface SoundProbe {
  id: string;
  lowHz?: number;
  highHz?: number;
  minVolume?: number;
  maxVolume?: number;
  sampling?: 'peak' | 'average' | 'step';
  decay?: number;
  strength?: number;
  clamp?: boolean;
}
export interface SoundData {
  input?: string;
  probes: SoundProbe[];
  distribution?: 'iterate' | 'distribute' | 'blend';
  channels?: 'left' | 'right' | 'both';
  freeze?: boolean;
}
/** One analysis frame: 512 loudness levels (0..255) per analysed channel. */
export interface SoundSpectrum {
  frame: number;
  sampleRate: number;
  channels: number[][];
}

// Samples on the text road (`appendAudio` by name, as `orbel session` takes
// them) are base64 text of little-endian 32-bit floats: a list of numbers
// would be several times larger. HandleAudio takes the binary road instead.
export function samplesToBase64(samples: Float32Array): string {
  const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
  let text = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(text);
}

/** The sound inputs of a running scene. */
export class HandleAudio {
  constructor(private readonly handle: RuntimeHandle) {}

  beginAudio(input: string, sampleRate: number, channels: number, kind: AudioSourceKind): void {
    this.handle.call('beginAudio', input, sampleRate, channels, kind);
  }
  /** Interleaved samples starting at a song time in seconds, copied into the module as numbers. */
  appendAudio(input: string, startSeconds: number, samples: Float32Array): void {
    this.handle.appendAudioSamples(input, startSeconds, samples);
  }
  endAudio(input: string): void {
    this.handle.call('endAudio', input);
  }
  resetAudio(input: string): boolean {
    return this.handle.call<boolean>('resetAudio', input);
  }
  /** Where the song is heard now and with what gain (0 while paused or muted); call before every tick. */
  setAudioTime(input: string, seconds: number, gain: number): void {
    this.handle.call('setAudioTime', input, seconds, gain);
  }
  /** The value of every `audio.<input>.<probe>` variable as of the last tick. */
  audioValues(): Record<string, number> {
    return this.handle.call<Record<string, number>>('audioValues');
  }
  soundSpectrum(input: string, seconds: number): SoundSpectrum | null {
    return this.handle.call<SoundSpectrum | null>('soundSpectrum', input, seconds);
  }
}

type ManifestArg = string | Record<string, unknown>;

/** The Sound window's songs outside a running scene, and the editing helpers of audio variables. */
export class AudioOps {
  constructor(private readonly module: BindingsModule) {}

  displayAudioBegin(input: string, sampleRate: number, channels: number, kind: AudioSourceKind): string[] {
    return callBindings(this.module, 'displayAudioBegin', input, sampleRate, channels, kind);
  }
  displayAudioAppend(input: string, startSeconds: number, samples: Float32Array): string[] {
    return callBindings(this.module, 'displayAudioAppend', input, startSeconds, Array.from(samples));
  }
  displayAudioEnd(input: string): void {
    callBindings(this.module, 'displayAudioEnd', input);
  }
  displayAudioDrop(input: string): boolean {
    return callBindings(this.module, 'displayAudioDrop', input);
  }
  soundSpectrum(input: string, seconds: number): SoundSpectrum | null {
    return callBindings(this.module, 'soundSpectrum', input, seconds);
  }
  /** `count` loudness values over the whole song, for the scrub bar. */
  soundOverview(input: string, count: number): number[] {
    return callBindings(this.module, 'soundOverview', input, count);
  }
  soundProbeValues(sound: SoundData, input: string, seconds: number): Record<string, number> {
    return callBindings(this.module, 'soundProbeValues', sound, input, seconds);
  }
  /** Where `audio.<input>.<probe>` is read, as `bindingsGraph.nodes.<node>`. */
  audioVariableReferences(manifest: ManifestArg, variable: string): string[] {
    return callBindings(this.module, 'audioVariableReferences', manifest, variable);
  }
  renameAudioVariable(manifest: ManifestArg, from: string, to: string): Record<string, unknown> {
    return callBindings(this.module, 'renameAudioVariable', manifest, from, to);
  }
}
