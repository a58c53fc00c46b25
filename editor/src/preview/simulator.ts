import { isRecord, listOf, nodesOf, type EditorNode, type Manifest, type Vec3 } from '../core/manifest';
import { eulerXyzToQuat, quatToEulerXyz, type Quat } from '../core/sceneGraph';
import type { RuntimeHandle } from '../runtime/handle';
import { RuntimePointer, type PointerHitDto } from '../runtime/pointer';
import type { OrbelRuntime } from '../runtime/runtime';
import type {
  AdvanceResultDto,
  EvalDiagnosticDto,
  HostCamera,
  HostStep,
  HostValue,
  MutationDto,
  RuntimeTickResultDto,
  SceneEventDto,
  StateChangeDto,
  StoppedDto,
  ValueEditResultDto,
} from '../runtime/handle_types';
import { capWarnings, emptyFrame, PASS_THROUGH, type FrameRecord, type NodeTransform, type PreviewWarning } from './frame';

export class PreviewError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

/** What listens to the music before each step (the sound probes read it); optional. */
export interface PreviewAudio {
  listen(simTime: number): void;
}

export type ValueEditOutcome = { ok: true } | { ok: false; refusal: 'invalid' | 'structural'; message: string };

interface NodeState {
  baseline: NodeTransform;
  current: NodeTransform;
  restWeights: number[];
  weights: number[] | null;
  morphCount: number;
}

const COMPONENT: Record<string, number> = { x: 0, y: 1, z: 2, w: 3, '0': 0, '1': 1, '2': 2, '3': 3 };
const NS_PER_SECOND = 1e9;

function isVec(value: unknown, length: number): value is number[] {
  return Array.isArray(value) && value.length === length && value.every((n) => typeof n === 'number' && Number.isFinite(n));
}

function vec3Of(value: unknown, fallback: Vec3): Vec3 {
  return isVec(value, 3) ? [value[0]!, value[1]!, value[2]!] : fallback;
}

function copy(t: NodeTransform): NodeTransform {
  return { position: [...t.position], rotation: [...t.rotation], scale: [...t.scale], visible: t.visible, euler: [...t.euler] };
}

function same(a: NodeTransform, b: NodeTransform): boolean {
  const eq = (x: readonly number[], y: readonly number[]) => x.every((v, i) => v === y[i]);
  return eq(a.position, b.position) && eq(a.rotation, b.rotation) && eq(a.scale, b.scale) && a.visible === b.visible;
}

/** A pointer's root, target and the rest: "/node/<uid>/translation/1" → ["node", uid, "translation", "1"]. */
function splitPointer(pointer: string): string[] {
  const parts = pointer.split('/').slice(1);
  // A component after a dot ("rotation.x") reads as one more segment.
  const last = parts[parts.length - 1];
  if (last && /^[a-zA-Z_]+\.[xyzw]$/.test(last)) parts.splice(parts.length - 1, 1, ...last.split('.'));
  return parts;
}

/** A node's transform at rest, as the document holds it. */
function baselineOf(node: EditorNode): NodeTransform {
  const euler = vec3Of(node.rotation, [0, 0, 0]);
  return {
    position: vec3Of(node.position, [0, 0, 0]),
    rotation: eulerXyzToQuat(euler),
    scale: vec3Of(node.scale, [1, 1, 1]),
    visible: node.visible !== false,
    euler,
  };
}

/**
 * One running runtime instance for the editor: it feeds the instance the
 * designer's inputs, steps it with the editor's clock, and turns what it
 * reports into the changes the viewport draws.
 */
export class LivePreviewSimulator {
  private held: Manifest;
  private readonly nodes = new Map<string, NodeState>();
  private readonly uidOfIndex = new Map<number, string>();
  private pendingInputs = new Map<string, HostValue>();
  private pendingTriggers = new Set<string>();
  private restWarnings: PreviewWarning[] = [];
  private frameNo = 0;
  private simTime = 0;
  private elapsedNs = 0;
  private readonly heldCameras = new Map<string, MutationDto>();
  private readonly heldLights = new Map<string, MutationDto>();
  // Per node, the transform parts the runtime wrote since the last reset ("position/0", "rotation", "visible").
  private readonly written = new Map<string, Set<string>>();
  private disposedFlag = false;
  // The runtime's clock starts at its first reading, and that first call runs one tick only: the
  // simulator reads the clock once at its own time zero first, so the first step does not lose its length.
  private primed = false;

  /** Builds the instance from the archive; a scene the runtime refuses is `preview.simulator-construct-threw`. */
  static create(runtime: OrbelRuntime, manifest: Manifest, archive: Uint8Array, audio: PreviewAudio | null = null): LivePreviewSimulator {
    let handle: RuntimeHandle;
    try {
      handle = runtime.openHandle(archive);
    } catch (err) {
      throw new PreviewError('preview.simulator-construct-threw', err instanceof Error ? err.message : String(err));
    }
    return new LivePreviewSimulator(handle, manifest, archive, audio);
  }

  constructor(
    private readonly handle: RuntimeHandle,
    manifest: Manifest,
    readonly archive: Uint8Array,
    private readonly audio: PreviewAudio | null = null,
  ) {
    this.held = manifest;
    handle.setChangedOnly(true);
    this.readBaselines(manifest);
  }

  get manifest(): Manifest {
    return this.held;
  }

  get disposed(): boolean {
    return this.disposedFlag;
  }

  get frameNumber(): number {
    return this.frameNo;
  }

  private readBaselines(manifest: Manifest): void {
    const datablockWeights = new Map<string, number[]>();
    for (const block of listOf(manifest, 'datablocks')) {
      const weights = isRecord(block.morph) && Array.isArray(block.morph.weights) ? block.morph.weights : block.weights;
      if (Array.isArray(weights)) datablockWeights.set(block.uid as string, weights.filter((w): w is number => typeof w === 'number'));
    }
    for (const node of Object.values(nodesOf(manifest))) {
      const baseline = baselineOf(node);
      const rest = node.weights ?? (node.datablock ? datablockWeights.get(node.datablock) : undefined) ?? [];
      this.nodes.set(node.id, { baseline, current: copy(baseline), restWeights: [...rest], weights: null, morphCount: rest.length });
      if (typeof node.gltfIndex === 'number') this.uidOfIndex.set(node.gltfIndex, node.id);
    }
    for (const row of listOf(manifest, 'nodeMetadata')) {
      if (typeof row.id === 'string' && typeof row.gltfIndex === 'number' && this.nodes.has(row.id)) this.uidOfIndex.set(row.gltfIndex, row.id);
    }
  }

  // --- inputs --------------------------------------------------------------------

  /** Queues a number, a boolean, a text or a non-empty list of finite numbers; anything else is ignored. */
  setInput(id: string, value: unknown): void {
    if (this.disposedFlag) return;
    const ok =
      (typeof value === 'number' && Number.isFinite(value)) ||
      typeof value === 'boolean' ||
      typeof value === 'string' ||
      (Array.isArray(value) && value.length > 0 && value.every((n) => typeof n === 'number' && Number.isFinite(n)));
    if (ok) this.pendingInputs.set(id, value as HostValue);
  }

  batchInputs(record: Record<string, unknown>): void {
    for (const [id, value] of Object.entries(record)) this.setInput(id, value);
  }

  /** Hands the values to the runtime at once (not strict); answers the ids it applied. */
  setInputs(record: Record<string, HostValue>): string[] {
    if (this.disposedFlag) return [];
    for (const id of Object.keys(record)) this.pendingInputs.delete(id);
    try {
      const report = this.handle.setInputs(record, { strict: false });
      return report.applied ?? [];
    } catch (err) {
      this.logFailure('setInputs', err);
      return [];
    }
  }

  trigger(id: string): void {
    if (!this.disposedFlag) this.pendingTriggers.add(id);
  }

  requestFullFrame(): void {
    if (this.disposedFlag) return;
    try {
      this.handle.requestFullFrame();
    } catch (err) {
      this.logFailure('requestFullFrame', err);
    }
  }

  private deliverQueues(warnings: PreviewWarning[]): void {
    for (const [id, value] of this.pendingInputs) {
      try {
        this.handle.setBinding(id, value);
      } catch (err) {
        warnings.push({ bindingId: id, code: 'input-rejected', message: `setBinding('${id}') rejected: ${messageOf(err)}` });
      }
    }
    for (const id of this.pendingTriggers) {
      try {
        this.handle.trigger(id);
      } catch (err) {
        warnings.push({ bindingId: id, code: 'input-rejected', message: `trigger('${id}') rejected: ${messageOf(err)}` });
      }
    }
    this.pendingInputs = new Map();
    this.pendingTriggers = new Set();
  }

  // --- stepping ------------------------------------------------------------------

  /** One step of `dt` seconds; a negative or non-finite `dt` counts as 0. */
  tick(dt: number): FrameRecord {
    const seconds = Number.isFinite(dt) && dt > 0 ? dt : 0;
    if (this.disposedFlag) return emptyFrame(this.frameNo, this.simTime);
    const warnings = this.restWarnings;
    this.restWarnings = [];
    this.deliverQueues(warnings);
    const results: RuntimeTickResultDto[] = [];
    try {
      const primer = this.prime();
      if (primer) results.push(primer);
      this.elapsedNs += Math.round(seconds * NS_PER_SECOND);
      this.audio?.listen(this.simTime + seconds);
      results.push(this.handle.tickWithDiagnostics(this.elapsedNs));
    } catch (err) {
      results.length = 0;
      warnings.push({ bindingId: '<runtime.tick>', code: 'expression-eval-failed', message: `runtime.tickWithDiagnostics threw: ${messageOf(err)}` });
    }
    this.frameNo++;
    this.simTime += seconds;
    const frame = emptyFrame(this.frameNo, this.simTime);
    frame.stepsExecuted = 1;
    const last = results[results.length - 1];
    if (last) {
      this.absorb(
        frame,
        results.flatMap((r) => r.mutations),
        results.flatMap((r) => r.diagnostics),
        results.flatMap((r) => r.events),
        results.flatMap((r) => r.stateChanges),
        warnings,
      );
      frame.smClipProgress = last.clipProgress;
      frame.smLayers = this.layers(last.layerClipProgress);
    }
    frame.warnings = capWarnings(warnings);
    return frame;
  }

  /** Runs the host script's steps from the current time in one call, as one frame. */
  advance(steps: readonly HostStep[]): { frame: FrameRecord; stopped: StoppedDto | null } {
    if (this.disposedFlag) return { frame: emptyFrame(this.frameNo, this.simTime), stopped: null };
    const warnings = this.restWarnings;
    this.restWarnings = [];
    this.deliverQueues(warnings);
    let result: AdvanceResultDto;
    let primer: RuntimeTickResultDto | null = null;
    try {
      primer = this.prime();
      result = this.handle.advance(this.elapsedNs, steps);
    } catch (err) {
      const message = messageOf(err);
      warnings.push({ bindingId: '<runtime.advance>', code: 'expression-eval-failed', message: `runtime.advance threw: ${message}` });
      this.frameNo++;
      const frame = emptyFrame(this.frameNo, this.simTime);
      frame.warnings = capWarnings(warnings);
      return { frame, stopped: { step: 0, reason: message } };
    }
    const seconds = Math.max(0, (Number(result.endNs) - this.elapsedNs) / NS_PER_SECOND);
    this.elapsedNs = Number(result.endNs);
    this.frameNo++;
    this.simTime += seconds;
    const frame = emptyFrame(this.frameNo, this.simTime);
    frame.stepsExecuted = result.ticks;
    this.absorb(
      frame,
      [...(primer?.mutations ?? []), ...result.mutations],
      [...(primer?.diagnostics ?? []), ...result.diagnostics],
      [...(primer?.events ?? []), ...result.events],
      [...(primer?.stateChanges ?? []), ...result.stateChanges],
      warnings,
    );
    // An advance reports no per-layer clip progress; the layers' states still come from the runtime.
    frame.smLayers = this.layers([]);
    frame.warnings = capWarnings(warnings);
    return { frame, stopped: result.stopped };
  }

  /** Reads the clock at the current time once, so later readings measure from it. */
  private prime(): RuntimeTickResultDto | null {
    if (this.primed) return null;
    this.primed = true;
    return this.handle.tickWithDiagnostics(this.elapsedNs);
  }

  /** Back to the start: every node at its baseline (moved ones reported dirty), morph weights at rest. */
  reset(): FrameRecord {
    if (this.disposedFlag) return emptyFrame(this.frameNo, this.simTime);
    try {
      this.handle.reset(0);
    } catch (err) {
      this.logFailure('reset', err);
    }
    this.primed = false;
    this.pendingInputs = new Map();
    this.pendingTriggers = new Set();
    this.restWarnings = [];
    this.heldCameras.clear();
    this.heldLights.clear();
    this.written.clear();
    this.frameNo = 0;
    this.simTime = 0;
    this.elapsedNs = 0;
    const frame = emptyFrame(0, 0);
    const weights: Record<string, number[]> = {};
    for (const [id, state] of this.nodes) {
      if (!same(state.current, state.baseline)) frame.dirtyNodeIds.push(id);
      state.current = copy(state.baseline);
      frame.overrides[id] = copy(state.baseline);
      if (state.weights) {
        weights[id] = [...state.restWeights];
        state.weights = null;
      }
    }
    if (Object.keys(weights).length > 0) frame.morphWeights = weights;
    frame.smLayers = this.layers([]);
    frame.smCurrentState = this.currentState();
    return frame;
  }

  private absorb(
    frame: FrameRecord,
    mutations: MutationDto[],
    diagnostics: EvalDiagnosticDto[],
    events: SceneEventDto[],
    stateChanges: StateChangeDto[],
    warnings: PreviewWarning[],
  ): void {
    for (const d of diagnostics) {
      warnings.push({
        bindingId: d.pointer,
        code: 'expression-eval-failed',
        message: `[${d.kind}] ${d.message}${d.suggestion ? ` (suggestion: ${d.suggestion})` : ''}`,
      });
    }
    frame.smCurrentState = this.currentState();
    const dirty = new Set<string>();
    const morph = new Map<string, number[]>();
    for (const m of mutations) this.route(m, frame, dirty, morph, warnings);
    for (const [id, weights] of morph) {
      const state = this.nodes.get(id)!;
      state.weights = weights;
    }
    if (morph.size > 0) frame.morphWeights = Object.fromEntries(morph);
    frame.cameraMutations = [...this.heldCameras.values()];
    frame.lightMutations = [...this.heldLights.values()];
    for (const id of dirty) frame.overrides[id] = copy(this.nodes.get(id)!.current);
    frame.dirtyNodeIds = [...dirty];
    frame.events = events;
    frame.stateChanges = stateChanges;
  }

  private route(m: MutationDto, frame: FrameRecord, dirty: Set<string>, morph: Map<string, number[]>, warnings: PreviewWarning[]): void {
    const parts = splitPointer(m.pointer);
    const [root, target] = parts;
    const warn = (code: PreviewWarning['code'], message: string): void => {
      warnings.push({ bindingId: m.pointer, code, message });
    };
    if (root === 'node' || root === 'nodes') {
      const uid = root === 'node' ? target : this.uidOfIndex.get(Number(target));
      const state = uid !== undefined ? this.nodes.get(uid) : undefined;
      if (!uid || !state) return warn('node-not-found', `no node '${target ?? ''}' in the scene`);
      const changed = this.applyNode(state, parts.slice(2), m.value, morph, uid, warn);
      if (changed) {
        dirty.add(uid);
        this.noteWritten(uid, parts[2]!, parts[3]);
      }
      return;
    }
    if (root === 'cameras' || root === 'lights') {
      const key = parts.slice(1).join('/');
      (root === 'cameras' ? this.heldCameras : this.heldLights).set(key, m);
      return;
    }
    if (root === 'tags') return;
    const list = root ? PASS_THROUGH[root] : undefined;
    if (!list) return warn('unsupported-target', `the preview cannot show '${m.pointer}'`);
    frame[list].push(m);
  }

  private applyNode(
    state: NodeState,
    rest: string[],
    value: unknown,
    morph: Map<string, number[]>,
    uid: string,
    warn: (code: PreviewWarning['code'], message: string) => void,
  ): boolean {
    const [property, component] = rest;
    const cur = state.current;
    const shape = (expected: string) => {
      warn('value-shape-mismatch', `'${property}' takes ${expected}`);
      return false;
    };
    if (property === 'weights') {
      const index = Number(component);
      if (!Number.isInteger(index) || index < 0 || index >= state.morphCount) {
        warn('unsupported-target', `the node has no morph target ${component ?? ''}`);
        return false;
      }
      if (typeof value !== 'number') return shape('a number');
      const weights = morph.get(uid) ?? [...(state.weights ?? state.restWeights)];
      weights[index] = value;
      morph.set(uid, weights);
      return false;
    }
    if (property === 'visible') {
      if (typeof value !== 'boolean') return shape('a boolean');
      cur.visible = value;
      return true;
    }
    if (property === 'translation' || property === 'position' || property === 'scale') {
      const key = property === 'scale' ? 'scale' : 'position';
      if (component === undefined) {
        if (!isVec(value, 3)) return shape('three numbers');
        cur[key] = [value[0]!, value[1]!, value[2]!];
        return true;
      }
      const i = COMPONENT[component];
      if (i === undefined || i > 2) return shape('a component x, y or z');
      if (typeof value !== 'number') return shape('a number');
      cur[key] = [...cur[key]] as Vec3;
      cur[key][i] = value;
      return true;
    }
    if (property === 'rotation') {
      if (component === undefined) {
        if (isVec(value, 4)) {
          cur.rotation = [value[0]!, value[1]!, value[2]!, value[3]!];
          cur.euler = quatToEulerXyz(cur.rotation);
          return true;
        }
        if (isVec(value, 3)) {
          cur.euler = [value[0]!, value[1]!, value[2]!];
          cur.rotation = eulerXyzToQuat(cur.euler);
          return true;
        }
        return shape('a quaternion or three Euler angles');
      }
      const i = COMPONENT[component];
      if (i === undefined || typeof value !== 'number') return shape('a number for x, y, z or w');
      // A single angle edits the Euler angles; w only makes sense on the quaternion.
      if (i === 3) {
        cur.rotation = [...cur.rotation] as Quat;
        cur.rotation[3] = value;
        cur.euler = quatToEulerXyz(cur.rotation);
      } else {
        cur.euler = [...cur.euler] as Vec3;
        cur.euler[i] = value;
        cur.rotation = eulerXyzToQuat(cur.euler);
      }
      return true;
    }
    warn('unsupported-target', `the preview cannot show node property '${property ?? ''}'`);
    return false;
  }

  private noteWritten(uid: string, property: string, component: string | undefined): void {
    const parts = this.written.get(uid) ?? new Set<string>();
    this.written.set(uid, parts);
    if (property === 'rotation' || property === 'visible') {
      parts.add(property);
      return;
    }
    const key = property === 'scale' ? 'scale' : 'position';
    const index = component === undefined ? undefined : COMPONENT[component];
    for (const i of index === undefined ? [0, 1, 2] : [index]) parts.add(`${key}/${i}`);
  }

  private currentState(): string | null {
    try {
      return this.handle.call<string | null>('currentState');
    } catch {
      return null;
    }
  }

  private layers(progress: number[]): { state: string | null; clipProgress: number }[] {
    try {
      const count = this.handle.call<number>('layerCount');
      return Array.from({ length: count }, (_, i) => ({
        state: this.handle.call<string | null>('layerCurrentState', i),
        clipProgress: progress[i] ?? 0,
      }));
    } catch {
      return [];
    }
  }

  // --- edits and pass-throughs ---------------------------------------------------

  /** Hands a changed slice of the manifest to the running instance. */
  applyValueEdit(manifest: Manifest, slice: Record<string, unknown>): ValueEditOutcome {
    if (this.disposedFlag) return { ok: false, refusal: 'structural', message: 'the preview runtime is gone' };
    let result: ValueEditResultDto;
    try {
      result = this.handle.applyValueEdit(slice);
    } catch (err) {
      return { ok: false, refusal: 'invalid', message: messageOf(err) };
    }
    if (!result.ok) return { ok: false, refusal: result.refusal ?? 'invalid', message: result.message ?? 'refused' };
    this.held = manifest;
    if (slice.nodes !== undefined) this.rebase(manifest);
    return { ok: true };
  }

  /**
   * Nodes edited in place rest where the edit put them: reset returns there, and what the runtime
   * has not written since the last reset follows the edit at once.
   */
  private rebase(manifest: Manifest): void {
    for (const node of Object.values(nodesOf(manifest))) {
      const state = this.nodes.get(node.id);
      if (!state) continue;
      const baseline = baselineOf(node);
      const written = this.written.get(node.id);
      const cur = state.current;
      const follow = (key: 'position' | 'scale'): Vec3 =>
        cur[key].map((v, i) => (written?.has(`${key}/${i}`) ? v : baseline[key][i]!)) as Vec3;
      cur.position = follow('position');
      cur.scale = follow('scale');
      if (!written?.has('rotation')) {
        cur.rotation = [...baseline.rotation];
        cur.euler = [...baseline.euler];
      }
      if (!written?.has('visible')) cur.visible = baseline.visible;
      state.baseline = baseline;
    }
  }

  /** Operations passed to the runtime by name; a failure is logged and otherwise ignored. */
  passThrough(op: 'setViewport' | 'pointer' | 'scroll' | 'dispatchUserAction', ...args: unknown[]): void {
    if (this.disposedFlag) return;
    try {
      if (op === 'scroll') this.handle.scroll(...(args as [number, number, number, number]));
      else this.handle.call(op, ...args);
    } catch (err) {
      this.logFailure(op, err);
    }
  }

  /**
   * The nearest hit under a point of the view (points from its top-left),
   * with the view's size and the camera it is seen through; null for a miss,
   * undefined when the pick failed (the caller ignores it).
   */
  pickAt(width: number, height: number, camera: HostCamera | null, x: number, y: number): PointerHitDto | null | undefined {
    if (this.disposedFlag) return undefined;
    try {
      const pointer = new RuntimePointer(this.handle);
      pointer.setViewport(width, height, camera);
      return pointer.pick(x, y);
    } catch (err) {
      this.logFailure('pick', err);
      return undefined;
    }
  }

  bindInput(id: string, source: Parameters<RuntimeHandle['bindInput']>[1], range?: Parameters<RuntimeHandle['bindInput']>[2]): string | null {
    if (this.disposedFlag) return 'the preview runtime is gone';
    try {
      this.handle.bindInput(id, source, range);
      return null;
    } catch (err) {
      return messageOf(err);
    }
  }

  unbindInput(id: string): void {
    if (this.disposedFlag) return;
    try {
      this.handle.unbindInput(id);
    } catch (err) {
      this.logFailure('unbindInput', err);
    }
  }

  /** A read-out by name: null after dispose or when the runtime refuses. */
  readOut<T>(op: string, ...args: unknown[]): T | null {
    if (this.disposedFlag) return null;
    try {
      return this.handle.call<T>(op, ...args);
    } catch {
      return null;
    }
  }

  sceneTime(): number | null {
    return this.readOut<number>('sceneTime');
  }

  dispose(): void {
    if (this.disposedFlag) return;
    this.disposedFlag = true;
    try {
      this.handle.dispose();
    } catch (err) {
      this.logFailure('dispose', err);
    }
  }

  private logFailure(op: string, err: unknown): void {
    console.warn(`[LivePreviewSimulator] ${op} failed:`, messageOf(err));
  }
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : isRecord(err) && typeof err.message === 'string' ? err.message : String(err);
}
