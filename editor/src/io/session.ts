import type { ProjectDocument } from '../core/document';
import { Emitter } from '../core/emitter';
import type { MergeNotes, OpenNotes } from './messages';

export interface OpenScene {
  project: ProjectDocument;
  /** The load epoch of the scene's assets. */
  epoch: number;
}

export interface SessionState {
  open: OpenScene | null;
  importBusy: boolean;
  /** What the status bar says while a file comes in. */
  status: string | null;
  notes: OpenNotes | null;
  mergeNotes: MergeNotes | null;
}

/**
 * The open scene and what the open, save and export flows show about it. The
 * application frame renders from it; the flows are its only writers.
 */
export class SceneSession {
  private value: SessionState = { open: null, importBusy: false, status: null, notes: null, mergeNotes: null };
  private readonly events = new Emitter<{ change: [state: SessionState] }>();

  get state(): SessionState {
    return this.value;
  }

  get open(): OpenScene | null {
    return this.value.open;
  }

  get importBusy(): boolean {
    return this.value.importBusy;
  }

  update(patch: Partial<SessionState>): void {
    this.value = { ...this.value, ...patch };
    this.events.emit('change', this.value);
  }

  subscribe = (listener: () => void): (() => void) => this.events.on('change', listener);

  dismissNotes(): void {
    this.update({ notes: null });
  }

  dismissMergeNotes(): void {
    this.update({ mergeNotes: null });
  }

  /** Close Project: nothing open, no notes. */
  close(): void {
    this.update({ open: null, notes: null, mergeNotes: null });
  }
}
