import { Emitter } from '../core/emitter';

/**
 * The panels a window can show. A panel is listed here once it exists; the
 * Window menu toggles them by "panel.<id>".
 */
export interface PanelInfo {
  id: string;
  title: string;
  defaultHeight: number;
  /** Where it may sit; the viewport owns the main area. */
  placements: readonly ('main' | 'left' | 'column' | 'top' | 'bottom' | 'any')[];
}

export const PANELS: readonly PanelInfo[] = [
  { id: 'viewport', title: 'Viewport', defaultHeight: 400, placements: ['main'] },
  { id: 'hierarchy', title: 'Hierarchy', defaultHeight: 260, placements: ['left', 'column', 'top'] },
];

export const DEFAULT_OPEN = ['viewport', 'hierarchy'];

export interface ShellLayout {
  /** Open panels in order, the viewport included. */
  open: string[];
  /** Width of the left column in pixels. */
  leftWidth: number;
  /** Heights of panels that were resized, by panel id. */
  heights: Record<string, number>;
}

/** A viewport's camera pose as the viewport gives it; kept as it came. */
export type CameraPose = object;

export interface WorkspaceFile {
  version: 3;
  meta: { savedAt: string; editorVersion: string };
  shell: ShellLayout;
  viewportCameraPoses?: Record<string, CameraPose>;
}

export const WORKSPACE_VERSION = 3;
export const LEFT_WIDTH = { min: 180, max: 640, default: 260 };
export const SAVE_DELAY_MS = 300;
const READ_WAITS_MS = [0, 50, 150, 300];

export function defaultLayout(): ShellLayout {
  return { open: [...DEFAULT_OPEN], leftWidth: LEFT_WIDTH.default, heights: {} };
}

/** Where the layout lives: a file in the per-user data folder, or the browser's storage. */
export interface WorkspaceStore {
  /** The text, or null when there is none; throws when it cannot be read. */
  read(): Promise<string | null>;
  write(text: string): Promise<void>;
}

export function localStorageStore(key = 'orbel.workspace', storage: Storage | null = globalThis.localStorage ?? null): WorkspaceStore {
  return {
    read: async () => storage?.getItem(key) ?? null,
    write: async (text) => {
      storage?.setItem(key, text);
    },
  };
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function cleanLayout(value: unknown): ShellLayout {
  const layout = defaultLayout();
  if (typeof value !== 'object' || value === null) return layout;
  const v = value as Record<string, unknown>;
  if (Array.isArray(v.open)) {
    const known = new Set(PANELS.map((p) => p.id));
    const open = v.open.filter((id): id is string => typeof id === 'string' && known.has(id));
    // The viewport is always there: it is the main area, not a toggled panel.
    layout.open = open.includes('viewport') ? [...new Set(open)] : ['viewport', ...new Set(open)];
  }
  if (isNumber(v.leftWidth)) layout.leftWidth = Math.min(LEFT_WIDTH.max, Math.max(LEFT_WIDTH.min, v.leftWidth));
  if (typeof v.heights === 'object' && v.heights !== null) {
    for (const [id, h] of Object.entries(v.heights as Record<string, unknown>)) if (isNumber(h) && h > 0) layout.heights[id] = h;
  }
  return layout;
}

/**
 * Reads a layout file of any version this editor wrote: version 3 as it is,
 * version 2 (no meta) and version 1 (only the open panel ids) migrated.
 * Answers null for anything else.
 */
export function readWorkspace(text: string): { layout: ShellLayout; poses: Record<string, CameraPose>; migrated: boolean } | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== 'object' || parsed === null) return null;
  const file = parsed as Record<string, unknown>;
  const poses = (typeof file.viewportCameraPoses === 'object' && file.viewportCameraPoses !== null ? file.viewportCameraPoses : {}) as Record<
    string,
    CameraPose
  >;
  switch (file.version) {
    case 3:
      return { layout: cleanLayout(file.shell), poses, migrated: false };
    case 2:
      return { layout: cleanLayout(file.shell), poses, migrated: true };
    case 1:
      return { layout: cleanLayout({ open: file.panels }), poses: {}, migrated: true };
    default:
      return null;
  }
}

export function writeWorkspace(layout: ShellLayout, poses: Record<string, CameraPose>, editorVersion: string, now: Date): string {
  const file: WorkspaceFile = {
    version: 3,
    meta: { savedAt: now.toISOString(), editorVersion },
    shell: layout,
    ...(Object.keys(poses).length > 0 && { viewportCameraPoses: poses }),
  };
  return `${JSON.stringify(file, null, 2)}\n`;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * The panel layout of the window and the viewport camera poses, kept per user
 * outside any project: loaded once, saved 300 ms after the last change, and at
 * once when the shell flushes before closing.
 */
export class WorkspaceManager {
  private layoutValue: ShellLayout = defaultLayout();
  private poses: Record<string, CameraPose> = {};
  private loadedFlag = false;
  private dirty = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly events = new Emitter<{ change: [] }>();

  constructor(
    private readonly store: WorkspaceStore | null,
    private readonly editorVersion: string,
    private readonly wait: (ms: number) => Promise<unknown> = sleep,
  ) {}

  get layout(): ShellLayout {
    return this.layoutValue;
  }

  get loaded(): boolean {
    return this.loadedFlag;
  }

  get isDirty(): boolean {
    return this.dirty;
  }

  subscribe = (listener: () => void): (() => void) => this.events.on('change', listener);

  /** Up to four reads, waiting 0, 50, 150 and 300 ms before them; a missing file ends the attempts. */
  async load(): Promise<void> {
    let text: string | null = null;
    if (this.store) {
      for (const ms of READ_WAITS_MS) {
        await this.wait(ms);
        try {
          text = await this.store.read();
          break;
        } catch (err) {
          const message = err instanceof Error ? err.message : String(err);
          if (/No such file|os error 2/.test(message)) break;
          console.warn('[workspace] read failed', message);
        }
      }
    }
    if (text !== null) {
      const read = readWorkspace(text);
      if (read) {
        this.layoutValue = read.layout;
        this.poses = read.poses;
        // A migrated file is written back in the current version at the next save.
        this.dirty = read.migrated;
      } else {
        console.warn('[workspace] workspace.json is not a layout this editor reads — the default layout is used');
      }
    }
    this.loadedFlag = true;
    this.events.emit('change');
    if (this.dirty) this.scheduleSave();
  }

  isOpen(panelId: string): boolean {
    return this.layoutValue.open.includes(panelId);
  }

  /** "panel.<id>" from the Window menu; an unknown id does nothing. */
  toggle(panelId: string): void {
    if (panelId === 'viewport' || !PANELS.some((p) => p.id === panelId)) return;
    const open = this.isOpen(panelId) ? this.layoutValue.open.filter((id) => id !== panelId) : [...this.layoutValue.open, panelId];
    this.change({ ...this.layoutValue, open });
  }

  resetLayout(): void {
    this.change(defaultLayout());
  }

  setLeftWidth(width: number): void {
    const leftWidth = Math.round(Math.min(LEFT_WIDTH.max, Math.max(LEFT_WIDTH.min, width)));
    if (leftWidth !== this.layoutValue.leftWidth) this.change({ ...this.layoutValue, leftWidth });
  }

  cameraPose(viewportId: string): CameraPose | null {
    return this.poses[viewportId] ?? null;
  }

  setCameraPose(viewportId: string, pose: CameraPose): void {
    this.poses = { ...this.poses, [viewportId]: pose };
    this.dirty = true;
    this.scheduleSave();
  }

  /** The Window menu's entries: every panel but the viewport, with whether it is open. */
  menuItems(): { id: string; title: string; checked: boolean }[] {
    return PANELS.filter((p) => p.id !== 'viewport').map((p) => ({ id: `panel.${p.id}`, title: p.title, checked: this.isOpen(p.id) }));
  }

  private change(layout: ShellLayout): void {
    this.layoutValue = layout;
    this.dirty = true;
    this.events.emit('change');
    this.scheduleSave();
  }

  private scheduleSave(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.persist();
    }, SAVE_DELAY_MS);
  }

  /** Writes the layout at once (the whole file); a failed write is logged. */
  async persist(): Promise<void> {
    if (this.timer) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    if (!this.store) return;
    try {
      await this.store.write(writeWorkspace(this.layoutValue, this.poses, this.editorVersion, new Date()));
      this.dirty = false;
    } catch (err) {
      console.warn('[workspace] write failed', err);
    }
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
