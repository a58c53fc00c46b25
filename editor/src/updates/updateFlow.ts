/**
 * The update dialog apart from React: the silent check a few seconds after start,
 * the check from Help → Check for Updates…, installing with download progress, the
 * release notes and download pages, and the person's "Skip This Version". Every
 * failure is the shell's error record, shown with its sentence as the shell sent it.
 */
import { Emitter } from '../core/emitter';
import type { UpdateCheckResult, UpdateError } from '../shell/diagnostics';

/** How long after start the automatic check waits, so start-up work goes first. */
export const AUTOMATIC_CHECK_DELAY_MS = 4000;

/** What the flow asks of the shell; the app passes the typed calls of `shell/diagnostics`. */
export interface UpdateShell {
  /** Rejects with an `UpdateError`. */
  check(manual: boolean): Promise<UpdateCheckResult>;
  /** Rejects with an `UpdateError`; on success the process ends to run the installer. */
  install(): Promise<unknown>;
  /** Rejects with an `UpdateError`. */
  open(page: 'notes' | 'download'): Promise<unknown>;
  /** Listens to "update://progress"; answers the way to stop listening. */
  onProgress(handler: (payload: unknown) => void): () => void;
}

/** Where the version the person chose to skip is remembered between starts. */
export interface SkippedVersionStore {
  read(): string | null;
  write(version: string): void;
}

export type AvailableRelease = Extract<UpdateCheckResult, { status: 'available' }>;

/** Codes whose failure is best answered by the download page. */
export const DOWNLOAD_PAGE_CODES: ReadonlySet<string> = new Set(['not_offered', 'download_only']);

export type UpdateDialogState =
  | { kind: 'closed' }
  | { kind: 'checking' }
  | { kind: 'up-to-date'; current: string }
  | { kind: 'available'; release: AvailableRelease }
  | { kind: 'installing'; release: AvailableRelease; received: number; total: number | null }
  /** `during` says what failed, for the dialog's heading. */
  | { kind: 'failed'; during: 'check' | 'install' | 'open'; error: UpdateError };

export interface UpdateFlowDeps {
  shell: UpdateShell;
  skipped: SkippedVersionStore;
  /** Whether the page runs inside the desktop shell; without it there is nothing to check automatically. */
  hasShell: boolean;
  /** Where the once-only console note goes; `console` by default. */
  log?: Pick<Console, 'warn'>;
}

const CLOSED: UpdateDialogState = { kind: 'closed' };

function asUpdateError(reason: unknown): UpdateError {
  if (typeof reason === 'object' && reason !== null) {
    const r = reason as Partial<UpdateError>;
    if (typeof r.error === 'string' && typeof r.message === 'string') return { error: r.error, message: r.message };
  }
  const message = reason instanceof Error ? reason.message : String(reason);
  return { error: 'install', message };
}

/** A progress payload's counts, or null when it is not one. */
export function progressOf(payload: unknown): { received: number; total: number | null } | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { received, total } = payload as Record<string, unknown>;
  if (typeof received !== 'number' || !Number.isFinite(received) || received < 0) return null;
  const knownTotal = typeof total === 'number' && Number.isFinite(total) && total > 0 ? total : null;
  return { received, total: knownTotal };
}

export class UpdateFlow {
  private stateValue: UpdateDialogState = CLOSED;
  private readonly events = new Emitter<{ change: [] }>();
  /** Bumped whenever the dialog moves on, so an answer to an older request is dropped. */
  private generation = 0;
  private toldNotConfigured = false;

  constructor(private readonly deps: UpdateFlowDeps) {}

  get state(): UpdateDialogState {
    return this.stateValue;
  }

  subscribe = (listener: () => void): (() => void) => this.events.on('change', listener);

  /**
   * Checks silently once the delay has passed; only an available version the person
   * has not skipped opens the dialog. Outside the desktop shell nothing is asked.
   * Answers the way to call the check off (when the page goes away first).
   */
  scheduleAutomaticCheck(delayMs = AUTOMATIC_CHECK_DELAY_MS): () => void {
    if (!this.deps.hasShell) return () => {};
    const timer = setTimeout(() => void this.automaticCheck(), delayMs);
    return () => clearTimeout(timer);
  }

  private async automaticCheck(): Promise<void> {
    // A dialog the person already opened is theirs; the silent check stays out of its way.
    if (this.stateValue.kind !== 'closed') return;
    const generation = this.generation;
    let result: UpdateCheckResult;
    try {
      result = await this.deps.shell.check(false);
    } catch (reason) {
      const error = asUpdateError(reason);
      if (error.error === 'not_configured' && !this.toldNotConfigured) {
        this.toldNotConfigured = true;
        (this.deps.log ?? console).warn(`[updates] ${error.message}`);
      }
      return;
    }
    if (generation !== this.generation || this.stateValue.kind !== 'closed') return;
    if (result.status !== 'available' || result.version === this.skippedVersion()) return;
    this.set({ kind: 'available', release: result });
  }

  /** Help → Check for Updates…: the dialog opens at once and shows what the check answers. */
  async checkNow(): Promise<void> {
    if (this.stateValue.kind === 'installing') return;
    const generation = this.set({ kind: 'checking' });
    let next: UpdateDialogState;
    try {
      const result = await this.deps.shell.check(true);
      if (result.status === 'available') next = { kind: 'available', release: result };
      else if (result.status === 'up_to_date') next = { kind: 'up-to-date', current: result.current };
      else next = CLOSED;
    } catch (reason) {
      next = { kind: 'failed', during: 'check', error: asUpdateError(reason) };
    }
    // Closed (or moved on) while the check ran: the answer is no longer asked for.
    if (generation === this.generation) this.set(next);
  }

  /** "Install": downloads with progress; the shell then guards unsaved work and ends the process. */
  async install(): Promise<void> {
    const state = this.stateValue;
    if (state.kind !== 'available') return;
    const generation = this.set({ kind: 'installing', release: state.release, received: 0, total: null });
    const stop = this.deps.shell.onProgress((payload) => {
      const counts = progressOf(payload);
      const now = this.stateValue;
      if (!counts || now.kind !== 'installing' || generation !== this.generation) return;
      this.stateValue = { ...now, ...counts };
      this.events.emit('change');
    });
    try {
      await this.deps.shell.install();
      // The installer has it now and the process ends; should it not, nothing is left to wait for.
      if (generation === this.generation) this.set(CLOSED);
    } catch (reason) {
      if (generation === this.generation) this.set({ kind: 'failed', during: 'install', error: asUpdateError(reason) });
    } finally {
      stop();
    }
  }

  /** The release notes of the version shown, in the browser. */
  openNotes(): Promise<void> {
    return this.openPage('notes');
  }

  /** The maker's download page, in the browser (offered when this copy cannot update itself). */
  openDownloadPage(): Promise<void> {
    return this.openPage('download');
  }

  private async openPage(page: 'notes' | 'download'): Promise<void> {
    const generation = this.generation;
    try {
      await this.deps.shell.open(page);
    } catch (reason) {
      if (generation === this.generation) this.set({ kind: 'failed', during: 'open', error: asUpdateError(reason) });
    }
  }

  /** "Skip This Version": remembered, so the automatic check stays quiet about it. */
  skipThisVersion(): void {
    const state = this.stateValue;
    if (state.kind !== 'available') return;
    this.deps.skipped.write(state.release.version);
    this.set(CLOSED);
  }

  /** "Later", "OK", "Close" and Escape. An install under way cannot be called back. */
  close(): void {
    if (this.stateValue.kind === 'installing' || this.stateValue.kind === 'closed') return;
    this.set(CLOSED);
  }

  private skippedVersion(): string | null {
    try {
      return this.deps.skipped.read();
    } catch {
      return null;
    }
  }

  private set(state: UpdateDialogState): number {
    this.stateValue = state;
    this.generation++;
    this.events.emit('change');
    return this.generation;
  }
}

/** The skipped version in the page's own storage, for this person on this computer. */
export const SKIPPED_VERSION_KEY = 'orbel.updates.skippedVersion';

export function localSkippedVersionStore(storage: Pick<Storage, 'getItem' | 'setItem'> | null = safeLocalStorage()): SkippedVersionStore {
  return {
    read: () => {
      try {
        const text = storage?.getItem(SKIPPED_VERSION_KEY);
        return text ? text : null;
      } catch {
        return null; // storage refused: nothing is skipped
      }
    },
    write: (version) => {
      try {
        storage?.setItem(SKIPPED_VERSION_KEY, version);
      } catch {
        // storage refused: the choice holds for this session's dialog only
      }
    },
  };
}

function safeLocalStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}
