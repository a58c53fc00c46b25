// Records of the runtime handle as they cross the module boundary: field names
// are the wire names the core writes.
import type { NativeTypedFrameLayout } from './typed_frame';
import type { Envelope, HostInputSource, HostInputSourceName } from './types';

/** A host clock reading: nanoseconds of the host's monotonic clock. */
export type ClockNs = number;

/** A value as the host writes or reads an input: number, bool, text, or a vector / quaternion / colour. */
export type HostValue = number | boolean | string | number[];

/** The value of a property mutation. */
export type MutationValue = number | boolean | string | number[];

export type ValueKind = 'number' | 'bool' | 'vec3' | 'color' | 'quat' | 'enum' | 'trigger' | 'image' | 'string';

export interface Color {
  r: number;
  g: number;
  b: number;
  a?: number;
}

/** The picture an image input holds while the host has one loaded. */
export interface HostImage {
  hostImage: string;
  revision: number;
  width: number;
  height: number;
}

/** A tagged value as the manifest stores it. */
export type Value =
  | { kind: 'number'; value: number }
  | { kind: 'bool'; value: boolean }
  | { kind: 'vec3'; value: [number, number, number] }
  | { kind: 'quat'; value: [number, number, number, number] }
  | { kind: 'color'; value: Color }
  | { kind: 'enum'; value: string }
  | { kind: 'trigger' }
  | { kind: 'image'; value?: HostImage | null }
  | { kind: 'string'; value: string };

export interface MutationDto {
  pointer: string;
  value: MutationValue;
}

export interface EvalDiagnosticDto {
  pointer: string;
  kind: string;
  message: string;
  suggestion?: string;
  tick: number;
}

export interface SceneEventDto {
  name: string;
  payload: Record<string, unknown>;
}

export interface StateChangeDto {
  layerIndex: number;
  layerId: string;
  from: string;
  to: string;
  transition: string;
}

export interface RuntimeTickResultDto {
  mutations: MutationDto[];
  diagnostics: EvalDiagnosticDto[];
  clipProgress: number;
  layerClipProgress: number[];
  events: SceneEventDto[];
  stateChanges: StateChangeDto[];
}

export interface StoppedDto {
  step: number;
  reason: string;
}

export interface AdvanceResultDto {
  endNs: ClockNs;
  ticks: number;
  mutations: MutationDto[];
  diagnostics: EvalDiagnosticDto[];
  events: SceneEventDto[];
  stateChanges: StateChangeDto[];
  stopped: StoppedDto | null;
}

/** The error record every refused operation carries. */
export interface RuntimeErrorPayload {
  kind: string;
  message: string;
}

export interface ValueEditResultDto {
  ok: boolean;
  applied: unknown;
  refusal: 'structural' | 'invalid' | null;
  slice: unknown;
  message: string | null;
}

export interface InputRefusal {
  name: string;
  code: string;
  message: string;
}

export interface InputsReport {
  applied: string[];
  rejected: InputRefusal[];
  unknown: string[];
  untouched: string[];
}

export interface SetInputsOptions {
  strict?: boolean;
}

export interface BindingDescriptorDto {
  name: string;
  kind: ValueKind;
  options: string[];
  computed: boolean | string | null;
}

export interface BoundInputDto {
  input: string;
  source: HostInputSourceName;
  from: [number, number];
  to: [number, number];
}

export type ImageStatus = 'empty' | 'loading' | 'loaded' | 'failed';

export interface ImageInputDto {
  status: ImageStatus;
  revision: number;
  width: number | null;
  height: number | null;
  reason: string | null;
}

export interface InputMapping {
  from?: [number, number];
  to?: [number, number];
}

// --- host scripts -------------------------------------------------------------

export type HostImageStep =
  | { kind: 'empty' | 'loading'; input: string }
  | { kind: 'failed'; input: string; reason: string }
  | { kind: 'loaded'; input: string; width: number; height: number };

export interface HostCamera {
  position: [number, number, number];
  rotation: number[];
  yfov: number;
}

export interface HostPointer {
  phase: 'down' | 'move' | 'up' | 'cancel';
  x: number;
  y: number;
}

export interface ScrollFrame {
  offset: number;
  extent: number;
  sceneTop: number;
  sceneHeight: number;
}

export interface HostInputs {
  bindings?: Record<string, HostValue>;
  triggers?: string[];
  images?: HostImageStep[];
  bindInput?: Record<string, HostInputSource>;
  unbindInput?: string[];
  viewport?: { width: number; height: number; camera?: HostCamera | null };
  pointer?: HostPointer;
  resume?: boolean;
  scroll?: ScrollFrame;
}

export type HostStep = { deltaMs: number; inputs?: HostInputs } | { until: string; maxMs: number };

// --- the raw module surface ------------------------------------------------------

/** The embind object behind a handle; `delete` frees it. */
export interface NativeRuntimeHandle {
  /** The operation by name with its positional arguments as JSON text: {json} or {error}. */
  call(op: string, argsJson: string): Envelope;
  /** The same call answered as the result's JSON text, or "!" followed by the error record's JSON text. */
  callText(op: string, argsJson: string): string;
  /**
   * One frame: "" when nothing is new, the result's JSON text otherwise, or "!"
   * followed by the error record's JSON text.
   */
  frame(readingNs: number, withDiagnostics: boolean): string;
  /**
   * One frame as `frame(readingNs, true)` with its values left in module memory for
   * typedFrameLayout's views: the records' JSON text ("" for none), or "!" followed by
   * the error record's JSON text.
   */
  typedFrame(readingNs: number): string;
  /** Views of the last typed frame and its slot table (typed_frame.ts). */
  typedFrameLayout(): NativeTypedFrameLayout;
  /** The page's scroll report: "" or "!" followed by the error record's JSON text. */
  scroll(offset: number, extent: number, sceneTop: number, sceneHeight: number): string;
  /** Interleaved samples of a sound input: "" or "!" followed by the error record's JSON text. */
  appendAudioSamples(input: string, startSeconds: number, samples: Float32Array): string;
  dispose(): void;
  disposed(): boolean;
  delete(): void;
}

export interface NativeRuntimeHandleClass {
  /** {handle} or {error: {kind, message}} when the scene does not load. */
  open(archive: Uint8Array): { handle?: NativeRuntimeHandle; error?: RuntimeErrorPayload };
}
