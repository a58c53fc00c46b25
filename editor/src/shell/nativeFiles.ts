/**
 * The file host inside the desktop shell: native open, save and message
 * dialogs, and whole-file reads and atomic writes at the paths they return,
 * all through the shell's commands.
 */
import { invoke } from './bridge';
import type { ChosenFile, FileFilter, FileHost, Platform } from './files';

/** The header that carries a binary write's target path, percent-encoded so any Unicode path survives. */
export const PATH_HEADER = 'x-orbel-path';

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

function asBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new Error('read_binary_file: the shell answered with something other than bytes');
}

function baseName(path: string): string {
  return path.split(/[\\/]/).pop() || path;
}

function chosenAt(path: string, size: number | null): ChosenFile {
  return {
    name: baseName(path),
    path,
    size,
    read: async () => asBytes(await call('read_binary_file', { path })),
  };
}

export function nativeFileHost(platform: Platform = detectPlatform()): FileHost {
  const filters = (filter: FileFilter) => [{ name: filter.name, extensions: filter.extensions }];
  return {
    native: true,
    platform,
    async chooseFile({ title, filter }) {
      const path = await call<string | null>('show_open_dialog', { title, filters: filters(filter) });
      if (path === null) return null;
      // A size the shell cannot learn only skips the size check; the read will say what is wrong.
      let size: number | null = null;
      try {
        size = await call<number>('file_size', { path });
      } catch (err) {
        console.warn('[nativeFiles] could not learn the size of', path, err);
      }
      return chosenAt(path, size);
    },
    chooseSavePath: ({ title, defaultName, filter }) =>
      call<string | null>('show_save_dialog', { title, defaultName, filters: filters(filter) }),
    async writeFile(path, bytes) {
      await call('write_binary_file', { body: bytes, headers: { [PATH_HEADER]: encodeURIComponent(path) } });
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
