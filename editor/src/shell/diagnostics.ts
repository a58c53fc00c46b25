/**
 * Typed calls for the shell's diagnostics and update commands: the shell log, crash-report
 * settings, bug reports, build values, and the update check with its error records.
 */
import { invoke } from './bridge';

export interface ShellLogEntry {
  timeMs: number;
  level: 'error' | 'panic' | string;
  message: string;
}

export interface TelemetryConfig {
  enabled: boolean;
  crashReports: boolean;
  automatic: boolean;
  dsn: string;
  release: string;
  environment: string;
  tags: Record<string, string>;
}

export interface BuildInfo {
  appVersion: string;
  formatVersion: string;
  commit: string;
}

export type UpdateCheckResult =
  | {
      status: 'available';
      version: string;
      current: string;
      notes: string | null;
      notes_url: string | null;
      pub_date: string | null;
      install: 'self_update' | 'portable' | 'read_only_volume' | 'not_bundled';
    }
  | { status: 'up_to_date'; current: string }
  | { status: 'skipped' };

/** Every failure of the update commands: a short code and a sentence for the person. */
export interface UpdateError {
  error: string;
  message: string;
}

export const getShellLog = () => invoke<ShellLogEntry[]>('get_shell_log');
export const getTelemetryConfig = () => invoke<TelemetryConfig>('get_telemetry_config');
export const setCrashReports = (on: boolean) => invoke<TelemetryConfig>('set_crash_reports', { on });
export const getBuildInfo = () => invoke<BuildInfo>('get_build_info');

/** A random id of 32 hexadecimal digits, as bug reports are named. */
export function reportId(random: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b)): string {
  return [...random(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** Saves a bug report's text under a fresh id; answers the file's path. */
export function saveBugReport(contents: string, id: string = reportId()): Promise<string> {
  return invoke<string>('save_bug_report', { id, contents });
}

/**
 * The error record of a failed update command. The shell sends it as JSON in the failure's
 * message; anything else (a bridge failure, an argument error) is reported under "install"
 * with its own text, so the dialog always has a sentence to show.
 */
export function updateErrorOf(reason: unknown): UpdateError {
  const text = typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : String(reason);
  try {
    const record = JSON.parse(text) as Partial<UpdateError>;
    if (typeof record.error === 'string' && typeof record.message === 'string') return { error: record.error, message: record.message };
  } catch {
    // not a record
  }
  return { error: 'install', message: text };
}

async function updateCall<T>(command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (reason) {
    throw updateErrorOf(reason);
  }
}

/** Rejects with an `UpdateError`. */
export const updateCheck = (manual: boolean) => updateCall<UpdateCheckResult>('update_check', { manual });
/** Rejects with an `UpdateError`; on success the process ends to run the installer. */
export const updateInstall = () => updateCall<null>('update_install', {});
/** Rejects with an `UpdateError`. */
export const updateOpen = (page: 'notes' | 'download') => updateCall<null>('update_open', { page });
