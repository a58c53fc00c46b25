/**
 * The file host inside the desktop shell: native open, save and message
 * dialogs, and whole-file reads and atomic writes at the paths they return,
 * all through the shell's commands.
 */
import { invoke } from './bridge';
import type { ChosenFile, FileFilter, FileHost, Platform } from './files';

/** The header that carries a binary write's target path, percent-encoded so any Unicode path survives. */
export const PATH_HEADER = 'x-orbel-path';

/**
 * Bytes do not survive the shell's message channel, so the byte commands are
 * requests on the page's own scheme: POST /__shell/<command> with a JSON record
 * or the raw bytes as the body; the answer is the bytes, or the shell's message
 * with a failing status.
 */
export const COMMAND_PATH = '/__shell/';

export type ByteFetch = (url: string, init: RequestInit) => Promise<Response>;

/** Whether the page runs inside the desktop shell (its WebKit command channel is there). */
export function hasNativeShell(): boolean {
  return typeof window !== 'undefined' && window.webkit?.messageHandlers?.orbel !== undefined;
}

function detectPlatform(): Platform {
  const agent = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  if (/Windows/i.test(agent)) return 'windows';
  if (/Mac OS/i.test(agent)) return 'macos';
  return 'other';
}

/** The shell refuses with a message string; the flows expect errors. */
async function call<T>(command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (reason) {
    throw reason instanceof Error ? reason : new Error(String(reason));
  }
}

async function byteCommand(fetchFn: ByteFetch, command: string, init: RequestInit): Promise<Response> {
  let response: Response;
  try {
    response = await fetchFn(COMMAND_PATH + command, { method: 'POST', ...init });
  } catch (err) {
    throw new Error(`${command}: the shell did not answer (${err instanceof Error ? err.message : String(err)})`);
  }
  if (!response.ok) throw new Error((await response.text()) || `${command}: failed with status ${response.status}`);
  return response;
}

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() || path;
}

/**
 * A shell command whose answer is bytes (read_binary_file, compile_material,
 * bake_environment), called on the byte route; its refusal comes back as an error.
 */
export async function invokeForBytes(
  command: string,
  args: Record<string, unknown>,
  fetchFn: ByteFetch = (url, init) => fetch(url, init),
): Promise<Uint8Array> {
  const response = await byteCommand(fetchFn, command, {
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(args),
  });
  return new Uint8Array(await response.arrayBuffer());
}

function chosenAt(path: string, size: number | null, fetchFn: ByteFetch): ChosenFile {
  return {
    name: baseName(path),
    path,
    size,
    read: () => invokeForBytes('read_binary_file', { path }, fetchFn),
  };
}

export function nativeFileHost(
  platform: Platform = detectPlatform(),
  fetchFn: ByteFetch = (url, init) => fetch(url, init),
): FileHost {
  // A size the shell cannot learn only skips the size check; the read will say what is wrong.
  const sizedAt = async (path: string): Promise<ChosenFile> => {
    let size: number | null = null;
    try {
      size = await call<number>('file_size', { path });
    } catch (err) {
      console.warn('[nativeFiles] could not learn the size of', path, err);
    }
    return chosenAt(path, size, fetchFn);
  };
  const filters = (filter: FileFilter) => [{ name: filter.name, extensions: filter.extensions }];
  return {
    native: true,
    platform,
    async chooseFile({ title, filter }) {
      const path = await call<string | null>('show_open_dialog', { title, filters: filters(filter) });
      return path === null ? null : sizedAt(path);
    },
    async startupFile() {
      const path = await call<string | null>('startup_file', {});
      return path === null ? null : sizedAt(path);
    },
    chooseSavePath: ({ title, defaultName, filter }) =>
      call<string | null>('show_save_dialog', { title, defaultName, filters: filters(filter) }),
    async writeFile(path, bytes) {
      await byteCommand(fetchFn, 'write_binary_file', {
        headers: { 'content-type': 'application/octet-stream', [PATH_HEADER]: encodeURIComponent(path) },
        body: bytes as BodyInit,
      });
    },
    async alert(message) {
      await call('show_message_dialog', { title: 'Orbel Editor', message, kind: 'info' });
    },
    messageBox: ({ title, message, kind }) => call<boolean>('show_message_dialog', { title, message, kind, cancel: true }),
    async reveal(path) {
      await call('reveal_item_in_dir', { path });
    },
  };
}
