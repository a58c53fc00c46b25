// The runtime handle: one playing scene inside the WebAssembly module.
//
// Every operation crosses by name with its arguments as JSON text and answers
// with the same JSON text a native host gets. Frames take a faster road: a
// frame with nothing new comes back as an empty string, so a scene at rest is
// neither serialised in the module nor parsed here.
import { OrbelError } from './errors';
import type {
  AdvanceResultDto,
  BindingDescriptorDto,
  BoundInputDto,
  ClockNs,
  HostImage,
  HostStep,
  HostValue,
  ImageInputDto,
  InputMapping,
  InputsReport,
  MutationDto,
  NativeRuntimeHandle,
  NativeRuntimeHandleClass,
  RuntimeErrorPayload,
  RuntimeTickResultDto,
  SetInputsOptions,
  ValueEditResultDto,
} from './handle_types';
import { type TypedFrame, TypedFrameReader } from './typed_frame';
import type { HostInputSourceName } from './types';

export type * from './handle_types';
export { TypedEntryKind, TypedFrame } from './typed_frame';

/** The part of the module a handle needs. */
export interface RuntimeHandleModule {
  RuntimeHandle: NativeRuntimeHandleClass;
}

/** A refusal of a handle operation: `kind` (e.g. `tick.binding.range`) and `message`. */
export class RuntimeHandleError extends OrbelError {
  constructor(record: RuntimeErrorPayload) {
    super(record);
    this.name = 'RuntimeHandleError';
  }
}

// A clock reading as JSON text: anything that is not a finite number counts as 0.
function readingArg(ns: ClockNs): number {
  return typeof ns === 'number' && Number.isFinite(ns) ? ns : 0;
}

// Handles the host dropped without `free` give their module object back when collected.
const collector =
  typeof FinalizationRegistry === 'function'
    ? new FinalizationRegistry<NativeRuntimeHandle>((native) => {
        try {
          native.delete();
        } catch {
          // Already deleted.
        }
      })
    : undefined;

export class RuntimeHandle {
  private native: NativeRuntimeHandle | null;
  // After `free` the module object is gone; later calls raise the record it last gave.
  private freedError: RuntimeErrorPayload | null = null;
  // The clip progress of the last full frame: a frame with nothing new repeats it.
  private clipProgress = 0;
  private layerClipProgress: number[] = [];
  private typedReader: TypedFrameReader | null = null;

  private constructor(native: NativeRuntimeHandle) {
    this.native = native;
    collector?.register(this, native, this);
  }

  /** Loads a scene archive; a scene that does not load raises its `load.*` record. */
  static open(module: RuntimeHandleModule, archive: Uint8Array): RuntimeHandle {
    const opened = module.RuntimeHandle.open(archive);
    if (opened.error || !opened.handle) throw new RuntimeHandleError(opened.error ?? { kind: 'internal', message: 'no handle' });
    return new RuntimeHandle(opened.handle);
  }

  /** True once `dispose` or `free` ran. */
  get disposed(): boolean {
    return this.native === null || this.native.disposed();
  }

  /** Any operation by name with positional arguments; the result as the core gives it (null for none). */
  call<T = unknown>(op: string, ...args: unknown[]): T {
    return JSON.parse(this.callText(op, args)) as T;
  }

  /** The operation's result as JSON text, byte for byte what a native host prints. */
  callText(op: string, args: readonly unknown[] = []): string {
    // Bare text rather than an envelope object: frame loops call by name too.
    return this.raiseMarked(this.live().callText(op, JSON.stringify(args)));
  }

  // --- life cycle and frame loop -------------------------------------------------

  /** The frame's mutations. */
  tick(readingNs: ClockNs): MutationDto[] {
    const text = this.frameAnswer(readingNs, false);
    return text === '' ? [] : (JSON.parse(text) as MutationDto[]);
  }

  tickWithDiagnostics(readingNs: ClockNs): RuntimeTickResultDto {
    const text = this.frameAnswer(readingNs, true);
    return text === '' ? this.restFrame() : this.remember(JSON.parse(text) as RuntimeTickResultDto);
  }

  /**
   * The frame as the module answered it: "" when nothing is new, else the
   * record's JSON text. For hosts that hand the text on without building objects.
   */
  frameText(readingNs: ClockNs, withDiagnostics: boolean): string {
    const text = this.frameAnswer(readingNs, withDiagnostics);
    // A frame at rest repeats the clip progress of the last full record, wherever it was read.
    if (withDiagnostics && text !== '') this.remember(JSON.parse(text) as RuntimeTickResultDto);
    return text;
  }

  /**
   * The frame as tickWithDiagnostics runs it, its values read as numbers out of the module's memory
   * (typed_frame.ts) instead of parsed from text. The frame is valid until the next call into the module.
   */
  typedFrame(readingNs: ClockNs): TypedFrame {
    const native = this.live();
    const text = this.raiseMarked(native.typedFrame(readingNs));
    this.typedReader ??= new TypedFrameReader();
    return this.typedReader.take(native, text);
  }

  /** Replays a host script from `startNs`; a script that does not parse raises `hostScript.parse`. */
  advance(startNs: ClockNs, script: readonly HostStep[] | string): AdvanceResultDto {
    const text = typeof script === 'string' ? script : JSON.stringify(script);
    return this.call<AdvanceResultDto>('advance', readingArg(startNs), text);
  }

  reset(readingNs: ClockNs): void {
    this.callText('reset', [readingArg(readingNs)]);
  }

  resume(): void {
    this.callText('resume');
  }

  requestFullFrame(): void {
    this.callText('requestFullFrame');
  }

  setChangedOnly(on: boolean): void {
    this.callText('setChangedOnly', [on]);
  }

  /** Seconds since load or reset. */
  sceneTime(): number {
    return this.call<number>('sceneTime');
  }

  /** Releases the scene; every later call raises `handle.disposed`. Calling it again does nothing. */
  dispose(): void {
    if (this.native && !this.native.disposed()) this.native.dispose();
  }

  /** `dispose`, and gives the module object back now rather than when collected. */
  free(): void {
    const native = this.native;
    if (!native) return;
    native.dispose();
    const after = native.call('sceneTime', '[]');
    this.freedError = after.error ?? null;
    collector?.unregister(this);
    native.delete();
    this.native = null;
  }

  // --- inputs ---------------------------------------------------------------------

  setBinding(name: string, value: HostValue): void {
    this.callText('setBinding', [name, value]);
  }

  /** Writes a batch; refusals are reported per entry. Raises `inputs.batch` when `values` is not an object. */
  setInputs(values: Record<string, HostValue>, options: SetInputsOptions = { strict: false }): InputsReport {
    return this.call<InputsReport>('setInputs', values, options);
  }

  /** Every input's current value, in the scene's order. */
  getInputs(): Record<string, HostValue | HostImage | null> {
    return this.call<Record<string, HostValue | HostImage | null>>('getInputs');
  }

  listBindings(): BindingDescriptorDto[] {
    return this.call<BindingDescriptorDto[]>('listBindings');
  }

  trigger(name: string): void {
    this.callText('trigger', [name]);
  }

  bindInput(name: string, source: HostInputSourceName, mapping?: InputMapping): void {
    this.callText('bindInput', mapping === undefined ? [name, source] : [name, source, mapping]);
  }

  /** True if the input was bound. */
  unbindInput(name: string): boolean {
    return this.call<boolean>('unbindInput', name);
  }

  boundInputs(): BoundInputDto[] {
    return this.call<BoundInputDto[]>('boundInputs');
  }

  scroll(offset: number, extent: number, sceneTop: number, sceneHeight: number): void {
    this.raiseMarked(this.live().scroll(offset, extent, sceneTop, sceneHeight));
  }

  /** Interleaved samples of a sound input starting at a song time, crossing as numbers (no text). */
  appendAudioSamples(input: string, startSeconds: number, samples: Float32Array): void {
    this.raiseMarked(this.live().appendAudioSamples(input, startSeconds, samples));
  }

  /** True while an input is bound to a scroll source. */
  readsScroll(): boolean {
    return this.call<boolean>('readsScroll');
  }

  /** The new revision of the input's picture. */
  setImage(name: string, width: number, height: number): number {
    return this.call<number>('setImage', name, width, height);
  }

  imageLoading(name: string): void {
    this.callText('imageLoading', [name]);
  }

  imageFailed(name: string, reason: string): void {
    this.callText('imageFailed', [name, reason]);
  }

  clearImage(name: string): void {
    this.callText('clearImage', [name]);
  }

  imageInput(name: string): ImageInputDto {
    return this.call<ImageInputDto>('imageInput', name);
  }

  // --- live value edits -------------------------------------------------------------

  /** Replaces whole manifest sections while the scene plays; a refusal leaves the handle unchanged. */
  applyValueEdit(edit: string | Record<string, unknown>): ValueEditResultDto {
    return this.call<ValueEditResultDto>('applyValueEdit', typeof edit === 'string' ? edit : JSON.stringify(edit));
  }

  // --- look ----------------------------------------------------------------------------

  /**
   * The render settings a host applies this frame: the scene's own with the current animated values and the given
   * overrides merged in; null when the scene leaves the renderer's defaults and nothing is animated or overridden.
   */
  renderSettingsWith(overrides: Record<string, unknown> | null = null): Record<string, unknown> | null {
    return this.call<Record<string, unknown> | null>('renderSettingsWith', overrides);
  }

  private frameAnswer(readingNs: ClockNs, withDiagnostics: boolean): string {
    return this.raiseMarked(this.live().frame(readingNs, withDiagnostics));
  }

  private remember(result: RuntimeTickResultDto): RuntimeTickResultDto {
    this.clipProgress = result.clipProgress;
    this.layerClipProgress = [...result.layerClipProgress];
    return result;
  }

  private restFrame(): RuntimeTickResultDto {
    return {
      mutations: [],
      diagnostics: [],
      clipProgress: this.clipProgress,
      layerClipProgress: [...this.layerClipProgress],
      events: [],
      stateChanges: [],
    };
  }

  // Answers of the string-returning entries: an error record follows a "!".
  private raiseMarked(text: string): string {
    if (text.charCodeAt(0) === 0x21) throw new RuntimeHandleError(JSON.parse(text.slice(1)) as RuntimeErrorPayload);
    return text;
  }

  private live(): NativeRuntimeHandle {
    if (this.native) return this.native;
    throw new RuntimeHandleError(
      this.freedError ?? { kind: 'handle.disposed', message: 'RuntimeHandle has been disposed' },
    );
  }
}
