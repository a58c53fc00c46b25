/**
 * Which menu ids the application frame acts on. The native menu and the
 * in-page menu bar send the same ids; ids that other listeners own are left
 * to them, and anything else is logged as not implemented.
 */
export type FrameAction =
  | 'open'
  | 'import'
  | 'export'
  | 'save'
  | 'save-as'
  | 'close-project'
  | 'new'
  | 'report-bug';

export const FILE_MENU: Record<string, FrameAction> = {
  'file.open': 'open',
  'file.import': 'import',
  'file.export-orb': 'export',
  'file.save': 'save',
  'file.save-as': 'save-as',
  'file.close-project': 'close-project',
  'file.new': 'new',
  'create.empty-scene': 'new',
  'help.report-bug': 'report-bug',
};

const OTHER_LISTENERS_PREFIXES = [
  'panel.',
  'create.primitive.',
  'create.effector.',
  'create.field.',
  'create.light.',
  'create.tag.',
  'create.deformer.',
  'account.',
];

const OTHER_LISTENERS_IDS = new Set([
  'window.reset-layout',
  'create.camera',
  'create.lsystem',
  'create.cloner',
  'create.extrude',
  'create.text',
  'create.environment',
  'create.new-state-machine',
  'edit.duplicate',
  'edit.duplicate-linked',
  'edit.undo',
  'edit.redo',
  'help.check-updates',
]);

export type MenuRoute = { kind: 'frame'; action: FrameAction } | { kind: 'elsewhere' } | { kind: 'unknown' };

export function routeMenuId(id: string): MenuRoute {
  const action = FILE_MENU[id];
  if (action) return { kind: 'frame', action };
  if (OTHER_LISTENERS_IDS.has(id) || OTHER_LISTENERS_PREFIXES.some((p) => id.startsWith(p))) return { kind: 'elsewhere' };
  return { kind: 'unknown' };
}

/** The display name: the project file's name, else the trimmed scene name, else "Untitled". */
export function displayName(projectPath: string | null, manifestName: unknown): string {
  if (projectPath) {
    const last = projectPath.split(/[\\/]/).filter(Boolean).pop();
    if (last) return last;
  }
  if (typeof manifestName === 'string' && manifestName.trim() !== '') return manifestName.trim();
  return 'Untitled';
}

export function windowTitle(open: { name: string; dirty: boolean } | null): string {
  if (!open) return 'Orbel Editor';
  return open.dirty ? `${open.name} — Edited` : open.name;
}

/** The status bar's note while a project is open. */
export function openStatusNote(name: string, dirty: boolean, busy: string | null): string {
  if (busy) return busy;
  return dirty ? `● ${name}` : name;
}
