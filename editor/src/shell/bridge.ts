/**
 * The editor's only way to reach the desktop shell: named commands with one JSON
 * argument record, and named events from the shell. Inside the desktop shell the
 * WebKit script-message channel carries them; in a plain browser a stand-in shell
 * answers the few commands that make sense without a native host.
 */
export type CommandArgs = Record<string, unknown>;
export type EventHandler = (payload: unknown) => void;

export interface ShellTransport {
  invoke(command: string, args: CommandArgs): Promise<unknown>;
}

interface WebKitMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, WebKitMessageHandler | undefined> };
    /** Called by the desktop shell to deliver an event. */
    __orbelEmit?: (event: string, payload: unknown) => void;
  }
}

const listeners = new Map<string, Set<EventHandler>>();

/** Delivers a shell event to its listeners; a throwing listener does not stop the others. */
export function emitShellEvent(event: string, payload: unknown): void {
  for (const handler of listeners.get(event) ?? []) {
    try {
      handler(payload);
    } catch (err) {
      console.error(`[shell] listener for ${event} failed`, err);
    }
  }
}

export function listen(event: string, handler: EventHandler): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => set.delete(handler);
}

export const webkitTransport = (handler: WebKitMessageHandler): ShellTransport => ({
  invoke: (command, args) => handler.postMessage({ command, args }),
});

/** The menu items that have keyboard shortcuts, in the native menu's table order. */
export const MENU_SHORTCUTS: readonly { id: string; accelerator: string }[] = [
  { id: 'file.new', accelerator: 'CmdOrCtrl+N' },
  { id: 'file.open', accelerator: 'CmdOrCtrl+O' },
  { id: 'file.import', accelerator: 'CmdOrCtrl+I' },
  { id: 'file.export-orb', accelerator: 'CmdOrCtrl+Shift+E' },
  { id: 'file.save', accelerator: 'CmdOrCtrl+S' },
  { id: 'file.save-as', accelerator: 'CmdOrCtrl+Shift+S' },
  { id: 'view.fullscreen', accelerator: 'F11' },
];

/**
 * Answers for a page opened in an ordinary browser (development and browser
 * tests). Its menu is the page's own: a shortcut comes straight back as the
 * menu action a native menu would send.
 */
export function standInTransport(appVersion: string): ShellTransport {
  return {
    async invoke(command, args) {
      switch (command) {
        case 'get_app_version':
          return appVersion;
        case 'get_build_staleness':
          return null;
        case 'menu_shortcuts':
          return MENU_SHORTCUTS;
        case 'menu_activate': {
          const id = String(args.id);
          if (!MENU_SHORTCUTS.some((s) => s.id === id)) throw `menu_activate: ${id} is not a menu shortcut`;
          emitShellEvent('menu://action', { id, source: 'menu' });
          return true;
        }
        case 'flush_hold':
        case 'flush_complete':
        case 'set_dirty':
        case 'sync_window_menu':
          return null;
        default:
          throw `${command}: not available outside the desktop app`;
      }
    },
  };
}

/** The app version the stand-in shell reports: the editor package's own version. */
export const STAND_IN_VERSION = '0.13.0';

let transport: ShellTransport | undefined;

export function shellTransport(): ShellTransport {
  if (!transport) {
    const native = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.orbel : undefined;
    transport = native ? webkitTransport(native) : standInTransport(STAND_IN_VERSION);
    if (typeof window !== 'undefined') window.__orbelEmit = emitShellEvent;
  }
  return transport;
}

export function setShellTransportForTests(t: ShellTransport | undefined): void {
  transport = t;
}

export function invoke<T = unknown>(command: string, args: CommandArgs = {}): Promise<T> {
  return shellTransport().invoke(command, args) as Promise<T>;
}
