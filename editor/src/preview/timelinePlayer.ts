import { Emitter } from '../core/emitter';
import type { PreviewStatus } from '../core/preview';
import type { MutationDto, MutationValue } from '../runtime/handle_types';
import { shownTime } from './refresh';
import type { LivePreviewService } from './service';

export type LoopMode = 'oneShot' | 'loop' | 'pingPong';

export interface TimelineInfo {
  id: string;
  duration: number;
  loopMode?: LoopMode;
  fps?: number;
}

export interface PlayerEvents extends Record<string, unknown[]> {
  /** The values the viewport shows at the shown time. */
  values: [time: number, values: MutationDto[]];
  status: [status: PreviewStatus];
  finished: [];
}

/**
 * Plays one timeline for editing: its own clock (the real time while
 * playing), the time mapped by the loop mode, values asked of the runtime at
 * most once per 1/fps seconds, and uncommitted values laid over them. It and
 * the live preview never run at once.
 */
export class TimelinePlayer {
  private statusValue: PreviewStatus = 'stopped';
  private timeline: TimelineInfo | null = null;
  private raw = 0;
  private shown = 0;
  private lastEvaluated = -Infinity;
  private overlay = new Map<string, MutationValue>();
  private readonly events = new Emitter<PlayerEvents>();
  private readonly offPreview: () => void;

  constructor(private readonly preview: LivePreviewService) {
    // The preview leaving "stopped" stops the player.
    this.offPreview = preview.on('status-changed', (status) => {
      if (status !== 'stopped' && this.statusValue !== 'stopped') this.stop();
    });
  }

  get status(): PreviewStatus {
    return this.statusValue;
  }

  get time(): number {
    return this.shown;
  }

  get activeTimeline(): string | null {
    return this.timeline?.id ?? null;
  }

  private get duration(): number {
    const d = this.timeline?.duration ?? 0;
    return Number.isFinite(d) && d > 0 ? d : 0;
  }

  on<K extends keyof PlayerEvents>(event: K, listener: (...args: PlayerEvents[K]) => void): () => void {
    return this.events.on(event, listener);
  }

  /** Another timeline: playback stops and the time goes back to 0. */
  setTimeline(timeline: TimelineInfo | null): void {
    if (this.timeline?.id !== timeline?.id) this.stop();
    this.timeline = timeline;
  }

  /** Needs a timeline, a runtime and a positive duration; clears the overlay. */
  play(): boolean {
    if (!this.timeline || !this.preview.simulator || this.duration <= 0) return false;
    // The preview is reset first when it is not stopped: both cannot move the scene.
    if (this.preview.status !== 'stopped') this.preview.reset();
    this.overlay.clear();
    this.setStatus('playing');
    return true;
  }

  pause(): void {
    if (this.statusValue === 'playing') this.setStatus('paused');
  }

  stop(): void {
    this.raw = 0;
    this.shown = 0;
    this.lastEvaluated = -Infinity;
    this.setStatus('stopped');
  }

  /** Scrubbing pauses and sets the time, clamped to the timeline. */
  scrub(seconds: number): void {
    const t = Math.min(this.duration, Math.max(0, Number.isFinite(seconds) ? seconds : 0));
    this.raw = t;
    this.shown = t;
    if (this.statusValue === 'playing') this.setStatus('paused');
    this.evaluate();
  }

  /** A value shown during a drag before it is committed. */
  setOverlay(pointer: string, value: MutationValue | null): void {
    if (value === null) this.overlay.delete(pointer);
    else this.overlay.set(pointer, value);
    if (this.statusValue !== 'playing') this.evaluate();
  }

  /** One animation frame of `dtSeconds` of real time. */
  frame(dtSeconds: number): void {
    if (this.statusValue !== 'playing' || !this.timeline) return;
    this.raw += Number.isFinite(dtSeconds) && dtSeconds > 0 ? dtSeconds : 0;
    const loop = this.timeline.loopMode ?? 'loop';
    this.shown = shownTime(this.raw, this.duration, loop);
    const ended = loop === 'oneShot' && this.raw >= this.duration;
    const fps = this.timeline.fps && this.timeline.fps > 0 ? this.timeline.fps : 30;
    if (ended || this.raw - this.lastEvaluated >= 1 / fps - 1e-9) {
      this.lastEvaluated = this.raw;
      this.evaluate();
    }
    if (ended) {
      this.setStatus('paused');
      this.events.emit('finished');
    }
  }

  private evaluate(): void {
    const sim = this.preview.simulator;
    if (!this.timeline || !sim) return;
    const values = sim.readOut<MutationDto[]>('evaluateTimelineAt', this.timeline.id, this.shown) ?? [];
    const byPointer = new Map(values.map((m) => [m.pointer, m.value]));
    for (const [pointer, value] of this.overlay) byPointer.set(pointer, value);
    this.events.emit('values', this.shown, [...byPointer].map(([pointer, value]) => ({ pointer, value })));
  }

  private setStatus(status: PreviewStatus): void {
    if (this.statusValue === status) return;
    this.statusValue = status;
    this.events.emit('status', status);
  }

  dispose(): void {
    this.offPreview();
    this.statusValue = 'stopped';
  }
}
