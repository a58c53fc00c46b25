// What the viewport draws, remembered per user in local storage.

export const DISPLAY_OPTIONS_KEY = 'orbel.viewport.display';
export const DISPLAY_MENU_TITLE = 'What the viewport draws';
export const MATERIALS_OFF_TITLE = 'Materials are off: every object draws as clay. Turn Materials on in this list.';
export const DEVICE_VIEW_DISPLAY_NOTE = 'The device view shows what the device shows';

export interface DisplayOptions {
  materials: boolean;
  helpers: boolean;
  grid: boolean;
  gizmo: boolean;
  polygons: boolean;
}

export const DISPLAY_DEFAULTS: Readonly<DisplayOptions> = Object.freeze({
  materials: true,
  helpers: true,
  grid: true,
  gizmo: true,
  polygons: false,
});

/** The menu's entries in order, with their labels. */
export const DISPLAY_OPTION_ENTRIES: ReadonlyArray<{ key: keyof DisplayOptions; label: string }> = [
  { key: 'materials', label: 'Materials' },
  { key: 'helpers', label: 'Helpers' },
  { key: 'grid', label: 'Grid' },
  { key: 'gizmo', label: 'Gizmo' },
  { key: 'polygons', label: 'Polygons' },
];

type ReadableStorage = Pick<Storage, 'getItem'>;
type WritableStorage = Pick<Storage, 'setItem'>;

/** The stored options; a missing or non-boolean entry takes its default, unreadable storage gives the defaults. */
export function readDisplayOptions(storage: ReadableStorage | null | undefined): DisplayOptions {
  let stored: unknown = null;
  try {
    const text = storage?.getItem(DISPLAY_OPTIONS_KEY);
    stored = text == null ? null : JSON.parse(text);
  } catch {
    stored = null; // storage refused (private mode, a sandbox) or held something that is not JSON
  }
  const record = stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  const options = { ...DISPLAY_DEFAULTS };
  for (const { key } of DISPLAY_OPTION_ENTRIES) {
    const value = record[key];
    if (typeof value === 'boolean') options[key] = value;
  }
  return options;
}

/** Stores the five booleans; false when the storage refuses (the options still apply for this session). */
export function writeDisplayOptions(storage: WritableStorage | null | undefined, options: DisplayOptions): boolean {
  if (!storage) return false;
  const record: DisplayOptions = { ...DISPLAY_DEFAULTS };
  for (const { key } of DISPLAY_OPTION_ENTRIES) record[key] = options[key] === true;
  try {
    storage.setItem(DISPLAY_OPTIONS_KEY, JSON.stringify(record));
    return true;
  } catch {
    return false;
  }
}

/** The menu's title: a reminder while materials are off, else its plain name. */
export function displayMenuTitle(options: DisplayOptions): string {
  return options.materials ? DISPLAY_MENU_TITLE : MATERIALS_OFF_TITLE;
}
