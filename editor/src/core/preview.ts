import { Emitter } from './emitter';

export type PreviewStatus = 'stopped' | 'playing' | 'paused';

/**
 * The slot the live preview fills. The editor core only needs to report load
 * problems and stop the preview when a project is replaced; the preview
 * itself (simulator, frames, inputs) plugs in behind this interface.
 */
export interface PreviewService {
  readonly status: PreviewStatus;
  readonly loadProblem: string | null;
  reportLoadProblem(text: string | null): void;
  stop(): void;
  /** Takes the simulator the core built for the load (or none); the idle slot ignores it. */
  attach?(simulator: { dispose(): void } | null): void;
  on(event: 'status-changed' | 'load-problem-changed', listener: () => void): () => void;
  dispose(): void;
}

/** What runs in the slot until a live preview is attached: it keeps the load problem and never plays. */
export class IdlePreviewService implements PreviewService {
  private problem: string | null = null;
  private readonly events = new Emitter<{ 'status-changed': []; 'load-problem-changed': [] }>();

  get status(): PreviewStatus {
    return 'stopped';
  }

  get loadProblem(): string | null {
    return this.problem;
  }

  reportLoadProblem(text: string | null): void {
    this.problem = text;
    this.events.emit('load-problem-changed');
  }

  stop(): void {}

  on(event: 'status-changed' | 'load-problem-changed', listener: () => void): () => void {
    return this.events.on(event, listener);
  }

  dispose(): void {}
}
