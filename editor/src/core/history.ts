import { fail, ok, type Command, type CommandContext, type Result } from './command';
import { Emitter } from './emitter';
import { liveObjectIds } from './manifest';

export interface HistoryOptions {
  maxHistory?: number;
  mergeWindowMs?: number;
}

export const DEFAULT_MAX_HISTORY = 200;
export const DEFAULT_MERGE_WINDOW_MS = 300;

export interface HistoryEvents extends Record<string, unknown[]> {
  commit: [command: Command, merged: boolean];
  undo: [command: Command];
  redo: [command: Command];
  cleared: [reason: string];
}

/**
 * The undo history of one open project. Commands on the same target that
 * follow each other within the merge window (or inside one pointer gesture)
 * merge into one entry, so a slider drag is one undo step.
 */
export class HistoryStack {
  readonly maxHistory: number;
  readonly mergeWindowMs: number;
  private past: Command[] = [];
  private future: Command[] = [];
  private openStamp: number | null = null;
  private inGesture = false;
  private readonly events = new Emitter<HistoryEvents>();

  constructor(options: HistoryOptions = {}) {
    const maxHistory = options.maxHistory ?? DEFAULT_MAX_HISTORY;
    const mergeWindowMs = options.mergeWindowMs ?? DEFAULT_MERGE_WINDOW_MS;
    if (!Number.isInteger(maxHistory) || maxHistory < 1) {
      throw new Error(`HistoryStack: maxHistory must be positive integer, got ${String(maxHistory)}`);
    }
    if (typeof mergeWindowMs !== 'number' || Number.isNaN(mergeWindowMs) || mergeWindowMs < 0) {
      throw new Error(`HistoryStack: mergeWindowMs must be >= 0, got ${String(mergeWindowMs)}`);
    }
    this.maxHistory = maxHistory;
    this.mergeWindowMs = mergeWindowMs;
  }

  on<K extends keyof HistoryEvents>(event: K, listener: (...args: HistoryEvents[K]) => void): () => void {
    return this.events.on(event, listener);
  }

  execute<R>(command: Command<R>, context: CommandContext): Result<R> {
    const liveBefore = this.liveSelected(context);
    let result: R;
    try {
      result = command.execute(context);
    } catch (err) {
      return fail({
        code: 'EXECUTION_FAILED',
        message: err instanceof Error ? err.message : 'execute threw a non-Error value',
        type: command.type,
        cause: err,
      });
    }
    this.pruneSelection(context, liveBefore);
    if (command.ephemeral) {
      this.events.emit('commit', command, false);
      return ok(result);
    }
    const last = this.past[this.past.length - 1];
    const merges =
      last !== undefined &&
      this.openStamp !== null &&
      last.merge !== undefined &&
      (this.inGesture || command.timestamp - this.openStamp <= this.mergeWindowMs) &&
      last.canMerge?.(command) === true;
    if (merges) {
      this.past[this.past.length - 1] = last.merge!(command);
    } else {
      this.past.push(command);
      if (this.past.length > this.maxHistory) this.past.shift();
    }
    this.openStamp = command.timestamp;
    this.future = [];
    this.events.emit('commit', command, merges);
    return ok(result);
  }

  undo(context: CommandContext): Result<Command> {
    this.openStamp = null;
    const command = this.past.pop();
    if (!command) return fail({ code: 'EMPTY_HISTORY', message: 'No commands to undo' });
    const liveBefore = this.liveSelected(context);
    try {
      command.undo(context);
    } catch (err) {
      this.past.push(command);
      return fail({
        code: 'CANNOT_UNDO',
        message: err instanceof Error ? err.message : 'undo threw a non-Error value',
        type: command.type,
        cause: err,
      });
    }
    this.pruneSelection(context, liveBefore);
    this.future.push(command);
    this.events.emit('undo', command);
    return ok(command);
  }

  redo(context: CommandContext): Result<Command> {
    this.openStamp = null;
    const command = this.future.pop();
    if (!command) return fail({ code: 'EMPTY_HISTORY', message: 'No commands to redo' });
    const liveBefore = this.liveSelected(context);
    try {
      if (command.redo) command.redo(context);
      else command.execute(context);
    } catch (err) {
      this.future.push(command);
      return fail({
        code: 'CANNOT_REDO',
        message: err instanceof Error ? err.message : 'redo threw a non-Error value',
        type: command.type,
        cause: err,
      });
    }
    this.pruneSelection(context, liveBefore);
    this.past.push(command);
    this.events.emit('redo', command);
    return ok(command);
  }

  canUndo(): boolean {
    return this.past.length > 0;
  }

  canRedo(): boolean {
    return this.future.length > 0;
  }

  getHistory(): { past: Command[]; future: Command[] } {
    return { past: [...this.past], future: [...this.future] };
  }

  clear(reason = 'manual'): void {
    this.past = [];
    this.future = [];
    this.openStamp = null;
    this.events.emit('cleared', reason);
  }

  /** The first command of a gesture never merges into what came before it. */
  beginGesture(): void {
    this.openStamp = null;
    this.inGesture = true;
  }

  endGesture(): void {
    this.inGesture = false;
  }

  get gestureOpen(): boolean {
    return this.inGesture;
  }

  private liveSelected(context: CommandContext): Set<string> {
    const live = liveObjectIds(context.project.manifest);
    return new Set(context.selection.getSelection().nodeIds.filter((id) => live.has(id)));
  }

  /** Ids that were live before the step and are gone after it leave the selection. */
  private pruneSelection(context: CommandContext, liveBefore: Set<string>): void {
    if (liveBefore.size === 0) return;
    const live = liveObjectIds(context.project.manifest);
    const removed = new Set([...liveBefore].filter((id) => !live.has(id)));
    if (removed.size > 0) context.selection.prune(removed);
  }
}
