import type { ImportWarning } from '../runtime/types';

export interface ImportError {
  code: string;
  message: string;
  cause?: unknown;
}

export const OPEN_BUSY = 'Cannot open: another import is still running — try again when it finishes';
export const IMPORT_BUSY = 'Cannot import: another import is still running — try again when it finishes';

function explanation(error: ImportError): { text: string; withMessage: boolean } {
  const { code, message } = error;
  switch (code) {
    case 'import.empty':
      return { text: 'The file is empty.', withMessage: false };
    case 'import.format-unknown':
      return { text: 'It isn’t a scene Orbel can open. Orbel opens .glb, .gltf, .orb and .orbelproject files.', withMessage: false };
    case 'import.asset-missing': {
      const file = /not resolvable:\s*(.+)$/.exec(message)?.[1]?.trim();
      return {
        text: `It keeps some of its data in a separate file${file ? ` (${file})` : ''}, which Orbel can’t read. Export the scene as .glb — or as .gltf with embedded buffers and textures — and open that.`,
        withMessage: false,
      };
    }
    case 'import.too-large':
      return { text: 'It is larger than 256 MB, the most Orbel can open.', withMessage: false };
    case 'import.no-scene':
      return { text: 'It has no scene, so there is nothing to show.', withMessage: false };
    case 'import.unsupported-version': {
      const version = /glTF version (\S+) is not supported/.exec(message)?.[1];
      return { text: `It is glTF ${version ?? 'of another version'}; Orbel opens glTF 2.0. Export it again as glTF 2.0.`, withMessage: false };
    }
    case 'import.unsupported-extension': {
      const what = /read:\s*(.+)$/.exec(message)?.[1]?.trim();
      return {
        text: `It is compressed or encoded in a way Orbel can’t read${what ? ` (${what})` : ''} — Draco or Meshopt meshes, quantized positions, WebP pictures. Export it from your 3D app without compression, and open that.`,
        withMessage: false,
      };
    }
    case 'import.format-corrupt':
      return { text: 'The file looks damaged.', withMessage: true };
    case 'import.manifest-invalid':
    case 'import.canonical-invalid':
    case 'import.schema-rejected':
      if (/update Orbel/i.test(message)) return { text: 'It was saved by a newer version of Orbel. Update Orbel to open it.', withMessage: false };
      if (/old Orbel format|old format/i.test(message)) {
        return { text: 'It was saved by an older version of Orbel, in a format this version can no longer open.', withMessage: true };
      }
      return { text: 'It isn’t a valid Orbel scene, or it is damaged.', withMessage: true };
    default:
      if (/time ?out|timed out/i.test(message)) return { text: 'It took too long and was stopped.', withMessage: true };
      return { text: 'Something went wrong inside Orbel.', withMessage: true };
  }
}

/** The alert shown when a file does not open (or does not merge). */
export function openErrorMessage(name: string, error: ImportError, mode: 'open' | 'merge' = 'open'): string {
  const first = mode === 'open' ? `Couldn’t open “${name}”.` : `Couldn’t merge “${name}” into the scene.`;
  const { text, withMessage } = explanation(error);
  const detail = withMessage ? `(${error.code}: ${error.message})` : `(${error.code})`;
  return `${first}\n\n${text}\n\n${detail}`;
}

export const MAX_NOTE_LINES = 6;

export interface OpenNotes {
  heading: string;
  lines: string[];
  /** "…and <n> more (see the console)." when lines were left out. */
  more: string | null;
}

/** The "Notes on opening" list: distinct warning messages, at most six lines. */
export function notesOnOpening(name: string, warnings: ImportWarning[]): OpenNotes | null {
  if (warnings.length === 0) return null;
  const distinct = [...new Set(warnings.map((w) => w.message))];
  const lines = distinct.slice(0, MAX_NOTE_LINES);
  const rest = distinct.length - lines.length;
  return {
    heading: `Notes on opening “${name}”:`,
    lines,
    more: rest > 0 ? `…and ${rest} more (see the console).` : null,
  };
}

export interface MergeNotes {
  heading: string;
  lines: string[];
  footer: string;
}

export function mergeNotes(name: string, degrade: string[]): MergeNotes | null {
  if (degrade.length === 0) return null;
  return {
    heading: `Merged — some of “${name}” was left out:`,
    lines: degrade,
    footer: 'To keep all of it, open the file with Replace instead.',
  };
}

/** Texts of the dialog that asks what happens to the open scene. */
export function sceneChoiceTexts(name: string, defaultMode: 'replace' | 'merge', dirty: boolean) {
  return {
    heading: defaultMode === 'merge' ? `Import “${name}”` : `Open “${name}”`,
    question: 'A scene is already open. What should happen to it?',
    replace: {
      label: 'Replace the current scene',
      detail: 'Close it and open this file instead.',
      warning: dirty ? 'Unsaved changes to the current scene will be lost.' : null,
    },
    merge: {
      label: 'Merge into the current scene',
      detail: 'Add this file’s objects, lights and cameras to the current scene. Its materials, animations, state machines and scene settings are left out.',
    },
    confirm: { replace: 'Replace', merge: 'Merge' },
    cancel: 'Cancel',
  };
}
