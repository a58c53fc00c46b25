import { Emitter } from '../core/emitter';
import type { PreviewService, PreviewStatus } from '../core/preview';
import type { HostStep, HostValue, StoppedDto } from '../runtime/handle_types';
import type { FrameRecord } from './frame';
import { LivePreviewSimulator } from './simulator';

export interface PreviewEvents extends Record<string, unknown[]> {
  frame: [frame: FrameRecord];
  'status-changed': [status: PreviewStatus, previous: PreviewStatus];
  'simulator-changed': [simulator: LivePreviewSimulator | null];
  'load-problem-changed': [problem: string | null];
}

interface StagedSwap {
  epoch: number;
  swap: () => void;
  drop: () => void;
}

/**
 * Between the running simulator and the panels: play, pause, reset and
 * fast-forward, the frames the viewport draws, and the swap of a rebuilt
 * simulator once the viewport shows its scene.
 */
export class LivePreviewService implements PreviewService {
  private statusValue: PreviewStatus = 'stopped';
  private sim: LivePreviewSimulator | null = null;
  private problem: string | null = null;
  private staged: StagedSwap | null = null;
  private shownEpoch = -1;
  private readonly events = new Emitter<PreviewEvents>();

  get status(): PreviewStatus {
    return this.statusValue;
  }

  get simulator(): LivePreviewSimulator | null {
    return this.sim;
  }

  get loadProblem(): string | null {
    return this.problem;
  }

  on<K extends keyof PreviewEvents>(event: K, listener: (...args: PreviewEvents[K]) => void): () => void {
    return this.events.on(event, listener);
  }

  private setStatus(next: PreviewStatus): void {
    const previous = this.statusValue;
    if (previous === next) return;
    this.statusValue = next;
    this.events.emit('status-changed', next, previous);
  }

  private show(frame: FrameRecord): void {
    this.events.emit('frame', frame);
  }

  reportLoadProblem(text: string | null): void {
    this.problem = text;
    this.events.emit('load-problem-changed', text);
  }

  attach(simulator: { dispose(): void } | null): void {
    this.attachSimulator(simulator instanceof LivePreviewSimulator ? simulator : null);
  }

  /** A new simulator: a preview that is not stopped stops first. */
  attachSimulator(sim: LivePreviewSimulator | null): void {
    if (this.statusValue !== 'stopped') this.setStatus('stopped');
    this.sim = sim;
    if (sim) this.reportLoadProblem(null);
    this.events.emit('simulator-changed', sim);
  }

  /** A rebuilt simulator taking over: a playing preview keeps playing from a full frame. */
  swapSimulator(sim: LivePreviewSimulator): void {
    if (this.statusValue === 'playing') {
      this.sim = sim;
      sim.requestFullFrame();
      this.events.emit('simulator-changed', sim);
    } else {
      this.attachSimulator(sim);
    }
  }

  /** Waits for the viewport to show `epoch` before swapping; a newer staged swap drops this one. */
  stageSwap(epoch: number, swap: () => void, drop: () => void): void {
    this.staged?.drop();
    this.staged = { epoch, swap, drop };
    if (this.shownEpoch >= epoch) this.sceneShown(this.shownEpoch);
  }

  sceneShown(epoch: number): void {
    this.shownEpoch = Math.max(this.shownEpoch, epoch);
    const staged = this.staged;
    if (staged && epoch >= staged.epoch) {
      this.staged = null;
      staged.swap();
    }
  }

  play(): void {
    const sim = this.sim;
    if (!sim) return;
    if (this.statusValue === 'stopped') sim.requestFullFrame();
    this.setStatus('playing');
  }

  pause(): void {
    if (this.statusValue === 'playing') this.setStatus('paused');
  }

  reset(): void {
    const sim = this.sim;
    if (sim) {
      this.show(sim.reset());
      this.show(sim.tick(0));
    }
    this.setStatus('stopped');
  }

  stop(): void {
    this.reset();
  }

  /** One displayed frame: the simulator steps only while playing. */
  stepFrame(dt: number): FrameRecord | null {
    if (this.statusValue !== 'playing' || !this.sim) return null;
    const frame = this.sim.tick(dt);
    this.show(frame);
    return frame;
  }

  /** Resets, runs the steps in one call, shows both frames and leaves the preview paused. */
  fastForward(steps: readonly HostStep[]): StoppedDto | null {
    const sim = this.sim;
    if (!sim) return null;
    this.show(sim.reset());
    const { frame, stopped } = sim.advance(steps);
    this.show(frame);
    this.setStatus('paused');
    return stopped;
  }

  /** A paused preview shows what a value edit changed. */
  refreshAfterValueEdit(): void {
    if (this.statusValue === 'paused' && this.sim) this.show(this.sim.tick(0));
  }

  setInput(id: string, value: unknown): void {
    this.sim?.setInput(id, value);
  }

  batchInputs(record: Record<string, unknown>): void {
    this.sim?.batchInputs(record);
  }

  setInputs(record: Record<string, HostValue>): string[] {
    return this.sim?.setInputs(record) ?? [];
  }

  trigger(id: string): void {
    this.sim?.trigger(id);
  }

  dispose(): void {
    this.staged?.drop();
    this.staged = null;
    this.sim = null;
    this.statusValue = 'stopped';
  }
}
