import { useEffect, useRef, useState, useSyncExternalStore, type DragEvent, type MutableRefObject } from 'react';
import { OpenNotesPanel, MergeNotesPanel } from '../io/OpenNotes';
import { dragOverlay } from '../io/openFlow';
import { startRuntime } from '../runtime/runtime';
import { invoke, listen, STAND_IN_VERSION } from '../shell/bridge';
import { browserFileHost, chosenFromFile } from '../shell/files';
import { hasNativeShell, nativeFileHost } from '../shell/nativeFiles';
import { PromptDialog } from './Dialogs';
import { FrameController, LEAVE_QUESTION } from './frameController';
import { statusBarView } from './frameState';
import { MenuBar } from './MenuBar';
import { PromptStore } from './prompts';
import { editableFocus, historyKey, matchChord, parseAccelerator, type Chord } from './shortcuts';
import { StartScreen } from './StartScreen';
import { StatusBar } from './StatusBar';
import { installFlushHooks, type FlushWindow } from './flush';
import { ViewportArea } from './ViewportArea';
import { CREATE_ITEMS, runCreateItem } from './createMenu';
import type { OrbitPose } from '../viewport/orbitCamera';
import { Workspace } from './Workspace';
import { localStorageStore, WorkspaceManager } from './workspaceLayout';
import { createUpdateFlow } from '../updates/shellUpdates';
import { UpdateDialog } from '../updates/UpdateDialog';

const isMac = () => typeof navigator !== 'undefined' && /Mac OS/i.test(navigator.userAgent);

function createFrame(): { frame: FrameController; prompts: PromptStore; workspace: WorkspaceManager } {
  const prompts = new PromptStore();
  const workspace = new WorkspaceManager(localStorageStore(), STAND_IN_VERSION);
  const frame = new FrameController({
    // Inside the desktop window the shell's native dialogs and files; in a browser, a file input and downloads.
    host: hasNativeShell() ? nativeFileHost() : browserFileHost(),
    prompts,
    startRuntime: () => startRuntime(),
    shell: (command, args) => invoke(command, args),
    gestureTarget: window,
    setTitle: (title) => {
      document.title = title;
    },
  });
  return { frame, prompts, workspace };
}

export function App() {
  const [{ frame, prompts, workspace }] = useState(createFrame);
  const view = useSyncExternalStore(frame.subscribe, () => frame.view);
  const layout = useSyncExternalStore(workspace.subscribe, () => workspace.layout);
  const session = useSyncExternalStore(frame.session.subscribe, () => frame.session.state);
  const [dropText, setDropText] = useState<string | null>(null);
  const orbitPose = useRef<() => OrbitPose | null>(() => null);
  const [updates] = useState(createUpdateFlow);

  // The silent update check, a few seconds after start (only inside the desktop shell).
  useEffect(() => updates.scheduleAutomaticCheck(), [updates]);

  useEffect(() => {
    void frame.start();
  }, [frame]);

  // The shell's close protocol, and the layout loaded once a project is open.
  useEffect(() => installFlushHooks(window as unknown as FlushWindow, frame, (texts) => prompts.closeGuard(texts), workspace, shellCall), [frame, prompts, workspace]);
  const projectOpen = view.core !== null;
  useEffect(() => {
    if (projectOpen && !workspace.loaded) void workspace.load();
  }, [projectOpen, workspace]);
  useEffect(() => {
    const items = projectOpen ? workspace.menuItems() : [];
    shellCall('sync_window_menu', { items, projectOpen }).catch((err) => console.warn('[app] sync_window_menu failed', err));
  }, [projectOpen, layout, workspace]);

  // Menu actions from the shell, and the menu's shortcuts recognised here and handed back to it.
  useEffect(() => {
    let chords: Chord[] = [];
    invoke<{ id: string; accelerator: string }[]>('menu_shortcuts').then(
      (list) => {
        chords = (list ?? []).map((s) => parseAccelerator(s.id, s.accelerator)).filter((c): c is Chord => c !== null);
      },
      (err) => console.warn('[app] menu_shortcuts failed', err),
    );
    const offMenu = listen('menu://action', (payload) => {
      const { id, source } = (payload ?? {}) as { id?: string; source?: string };
      if (typeof id !== 'string') return;
      if (id === 'edit.undo' || id === 'edit.redo') historyAction(id === 'edit.undo' ? 'undo' : 'redo');
      else if (id.startsWith('panel.')) workspace.toggle(id.slice('panel.'.length));
      else if (id === 'window.reset-layout') workspace.resetLayout();
      else if (id in CREATE_ITEMS) createItem(frame, orbitPose, id);
      else if (id === 'help.check-updates') void updates.checkNow();
      else void frame.menu(id, source ?? 'menu');
    });
    const historyAction = (which: 'undo' | 'redo') => {
      // A text field keeps its own undo.
      if (editableFocus(document.activeElement)) {
        document.execCommand(which);
        return;
      }
      const core = frame.view.core;
      if (which === 'undo') core?.undo();
      else core?.redo();
    };
    const onKey = (event: KeyboardEvent) => {
      const id = matchChord(chords, event, isMac());
      if (id) {
        event.preventDefault();
        event.stopPropagation();
        invoke('menu_activate', { id }).catch((err) => console.warn('[app] menu_activate failed', err));
        return;
      }
      const which = historyKey(event, isMac());
      if (which && !event.repeat && !editableFocus(document.activeElement)) {
        event.preventDefault();
        historyAction(which);
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      offMenu();
      window.removeEventListener('keydown', onKey, true);
    };
  }, [frame, workspace, orbitPose, updates]);

  // Leaving the page with unsaved work asks first; the context menu is the editor's own while a project is open.
  useEffect(() => {
    const onUnload = (event: BeforeUnloadEvent) => {
      if (!frame.leaveWouldLoseWork()) return;
      event.preventDefault();
      event.returnValue = LEAVE_QUESTION;
      return LEAVE_QUESTION;
    };
    const onContextMenu = (event: MouseEvent) => {
      if (frame.session.open) event.preventDefault();
    };
    window.addEventListener('beforeunload', onUnload);
    window.addEventListener('contextmenu', onContextMenu);
    return () => {
      window.removeEventListener('beforeunload', onUnload);
      window.removeEventListener('contextmenu', onContextMenu);
    };
  }, [frame]);

  const fileCount = (event: DragEvent) =>
    Array.from(event.dataTransfer.types).includes('Files') ? event.dataTransfer.items.length : null;
  const onDragOver = (event: DragEvent) => {
    const count = fileCount(event);
    if (count === null) return;
    event.preventDefault();
    setDropText(dragOverlay(count, null));
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDropText(null);
    const files = Array.from(event.dataTransfer.files).map(chosenFromFile);
    void frame.drop(files).then((refusal) => {
      if (refusal) void frame.saveDeps.host.alert(`Cannot import: ${refusal}`);
    });
  };

  const bar = statusBarView(view.runtime, view.appVersion);
  const note = view.openNote ?? bar.note;
  return (
    <div
      className="app-frame"
      onDragOver={onDragOver}
      onDragLeave={() => setDropText(null)}
      onDrop={onDrop}
    >
      {view.runtime.kind === 'ready' && (
        <MenuBar
          core={view.core}
          onMenu={(id) => menuFromPage(frame, workspace, orbitPose, id)}
          windowItems={projectOpen ? workspace.menuItems() : []}
        />
      )}
      {view.core ? (
        <Workspace core={view.core} workspace={workspace} main={<ViewportArea workspace={workspace} orbitPose={orbitPose} />} />
      ) : (
        <StartScreen runtime={view.runtime} error={view.startError} onCreateEmpty={() => void frame.menu('file.new')} />
      )}
      {session.notes && <OpenNotesPanel notes={session.notes} onDismiss={() => frame.session.dismissNotes()} />}
      {session.mergeNotes && (
        <MergeNotesPanel notes={session.mergeNotes} onDismiss={() => frame.session.dismissMergeNotes()} />
      )}
      {view.importing && (
        <div className="import-busy" role="status">
          Importing scene…
          <button type="button" onClick={() => frame.openFlow.cancel()}>
            Cancel
          </button>
        </div>
      )}
      {dropText && <div className="drop-overlay">{dropText}</div>}
      <UpdateDialog flow={updates} />
      {/* After the update dialog, so the save question an install asks comes on top. */}
      <PromptDialog prompts={prompts} />
      <StatusBar view={{ ...bar, status: view.importing ? 'loading' : bar.status, note }} warning={view.staleness} />
    </div>
  );
}

const shellCall = (command: string, args?: Record<string, unknown>) => invoke(command, args);

/** The Create menu's objects go into the open scene, a camera where the orbit camera looks. */
function createItem(frame: FrameController, orbitPose: MutableRefObject<() => OrbitPose | null>, id: string): void {
  const core = frame.view.core;
  if (core) runCreateItem(core, id, { orbitPose: orbitPose.current() });
}

/** The page's menu bar: undo and redo go to the history, panels to the layout, everything else through the frame. */
function menuFromPage(frame: FrameController, workspace: WorkspaceManager, orbitPose: MutableRefObject<() => OrbitPose | null>, id: string): void {
  const core = frame.view.core;
  if (id === 'edit.undo') core?.undo();
  else if (id === 'edit.redo') core?.redo();
  else if (id.startsWith('panel.')) workspace.toggle(id.slice('panel.'.length));
  else if (id === 'window.reset-layout') workspace.resetLayout();
  else if (id in CREATE_ITEMS) createItem(frame, orbitPose, id);
  else void frame.menu(id, 'page');
}
