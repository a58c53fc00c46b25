import type { Clock } from './clock';
import type { ProjectDocument } from './document';
import type { ProjectRandom } from './random';
import type { SelectionStore } from './selection';
import type { PreviewService } from './preview';

export type Params = Record<string, unknown>;

/** What every command receives when it runs. */
export interface CommandContext {
  project: ProjectDocument;
  selection: SelectionStore;
  clipboard: Clipboard;
  clock: Clock;
  random: ProjectRandom;
  /** The live preview service. */
  runtime: PreviewService;
  /** The datablock blob map of the open load epoch, read at the moment of use; null when the host keeps none. */
  readonly blobs: Map<string, Uint8Array> | null;
  /** Process-wide sound file path → bytes. */
  sounds: Map<string, Uint8Array>;
}

/** The editor's clipboard: the ids Copy remembered. */
export interface Clipboard {
  nodeIds: string[];
}

/**
 * One change to the project. Throw from `execute`, `undo` or `redo` to refuse;
 * the message should begin with the command's name. Commands capture what they
 * need to restore on their first `execute` and keep it for every redo.
 */
export interface Command<R = unknown> {
  readonly type: string;
  readonly id: string;
  readonly timestamp: number;
  readonly params: Params;
  readonly ephemeral?: boolean;
  execute(context: CommandContext): R;
  undo(context: CommandContext): void;
  redo?(context: CommandContext): R;
  canMerge?(next: Command): boolean;
  merge?(next: Command): Command;
}

export type CommandErrorCode =
  | 'UNKNOWN_COMMAND_TYPE'
  | 'INVALID_PARAMS'
  | 'EXECUTION_FAILED'
  | 'EMPTY_HISTORY'
  | 'CANNOT_UNDO'
  | 'CANNOT_REDO';

export interface CommandError {
  code: CommandErrorCode;
  message: string;
  type?: string;
  cause?: unknown;
}

export type Result<T, E = CommandError> = { ok: true; value: T } | { ok: false; error: E };

export const ok = <T>(value: T): { ok: true; value: T } => ({ ok: true, value });
export const fail = <E>(error: E): { ok: false; error: E } => ({ ok: false, error });

/** The message of a thrown value, or the fallback for throws that are not errors. */
export function thrownMessage(err: unknown, fallback: string): string {
  if (err instanceof Error) return err.message;
  return fallback;
}
