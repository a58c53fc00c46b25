/**
 * Where the bytes of opened, saved and exported files come from and go: one
 * small interface, so the flows do not care whether a native dialog or a
 * browser's file input and download stand behind it.
 */
export interface FileFilter {
  name: string;
  extensions: string[];
}

/** A file the person chose or dropped; its bytes are read only when the flow is sure it wants them. */
export interface ChosenFile {
  name: string;
  /** The full path when the file came from a native dialog, else null. */
  path: string | null;
  /** The size in bytes, or null when it could not be learnt. */
  size: number | null;
  read(): Promise<Uint8Array>;
}

export type Platform = 'windows' | 'macos' | 'other';

export interface FileHost {
  /** Whether a desktop shell stands behind it (native dialogs, real paths, a material compiler). */
  readonly native: boolean;
  readonly platform: Platform;
  /** The open dialog; null when cancelled. */
  chooseFile(options: { title: string; filter: FileFilter }): Promise<ChosenFile | null>;
  /** The save dialog; the chosen path, or null when cancelled. */
  chooseSavePath(options: { title: string; defaultName: string; filter: FileFilter }): Promise<string | null>;
  writeFile(path: string, bytes: Uint8Array): Promise<void>;
  alert(message: string): Promise<void>;
  /** A message box with OK and Cancel; true for OK. */
  messageBox(options: { title: string; message: string; kind: 'info' | 'warning' | 'error' }): Promise<boolean>;
  reveal(path: string): Promise<void>;
  /** The file named when the editor was started, if the host has such a thing; null when none was. */
  startupFile?(): Promise<ChosenFile | null>;
}

/** A dropped or picked browser File as a chosen file. */
export function chosenFromFile(file: File): ChosenFile {
  return {
    name: file.name,
    path: null,
    size: file.size,
    read: async () => new Uint8Array(await file.arrayBuffer()),
  };
}

function detectPlatform(): Platform {
  const agent = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  if (/Windows/i.test(agent)) return 'windows';
  if (/Mac OS/i.test(agent)) return 'macos';
  return 'other';
}

/**
 * The plain-browser stand-in: a file input to open, downloads to save. A save
 * "path" is only the download's file name; saving again downloads again.
 */
export function browserFileHost(doc: Document = document): FileHost {
  return {
    native: false,
    platform: detectPlatform(),
    chooseFile: ({ filter }) =>
      new Promise((resolve) => {
        const input = doc.createElement('input');
        input.type = 'file';
        input.accept = filter.extensions.map((e) => `.${e}`).join(',');
        input.addEventListener('change', () => {
          const file = input.files?.[0];
          resolve(file ? chosenFromFile(file) : null);
        });
        input.addEventListener('cancel', () => resolve(null));
        input.click();
      }),
    chooseSavePath: async ({ defaultName }) => defaultName,
    writeFile: async (path, bytes) => {
      const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'application/octet-stream' }));
      const link = doc.createElement('a');
      link.href = url;
      link.download = path.split(/[\\/]/).pop() ?? path;
      doc.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 0);
    },
    alert: async (message) => window.alert(message),
    messageBox: async ({ message }) => window.confirm(message),
    reveal: async () => {},
  };
}
