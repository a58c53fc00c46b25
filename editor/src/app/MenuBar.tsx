import { useMemo, useSyncExternalStore } from 'react';
import type { EditorCore } from '../core/editorCore';
import type { HistoryStack } from '../core/history';

function historyListener(history: HistoryStack | null) {
  return (listener: () => void) => {
    if (!history) return () => {};
    const offs = (['commit', 'undo', 'redo', 'cleared'] as const).map((e) => history.on(e, listener));
    return () => offs.forEach((off) => off());
  };
}

interface Item {
  id: string;
  label: string;
  needsProject?: boolean;
}

// The page's own menu for browsers; the desktop window sends the same ids from its native menu.
const FILE_ITEMS: Item[] = [
  { id: 'file.new', label: 'New Project' },
  { id: 'file.open', label: 'Open Scene…' },
  { id: 'file.import', label: 'Import Scene…', needsProject: true },
  { id: 'file.export-orb', label: 'Export .orb…', needsProject: true },
  { id: 'file.save', label: 'Save', needsProject: true },
  { id: 'file.save-as', label: 'Save As…', needsProject: true },
  { id: 'file.close-project', label: 'Close Project', needsProject: true },
];

export interface WindowItem {
  id: string;
  title: string;
  checked: boolean;
}

export function MenuBar({
  core,
  onMenu,
  windowItems = [],
}: {
  core: EditorCore | null;
  onMenu: (id: string) => void;
  windowItems?: WindowItem[];
}) {
  const history = core?.history ?? null;
  const subscribe = useMemo(() => historyListener(history), [history]);
  const canUndo = useSyncExternalStore(subscribe, () => history?.canUndo() ?? false);
  const canRedo = useSyncExternalStore(subscribe, () => history?.canRedo() ?? false);
  return (
    <nav className="menu-bar" aria-label="Menu">
      {FILE_ITEMS.map((item) => (
        <button key={item.id} type="button" disabled={item.needsProject && !core} onClick={() => onMenu(item.id)}>
          {item.label}
        </button>
      ))}
      <span className="menu-bar__gap" />
      {windowItems.map((item) => (
        <button key={item.id} type="button" aria-pressed={item.checked} onClick={() => onMenu(item.id)}>
          {item.checked ? '☑' : '☐'} {item.title}
        </button>
      ))}
      {windowItems.length > 0 && (
        <button type="button" onClick={() => onMenu('window.reset-layout')}>
          Reset Layout
        </button>
      )}
      <button type="button" disabled={!canUndo} onClick={() => onMenu('edit.undo')}>
        Undo
      </button>
      <button type="button" disabled={!canRedo} onClick={() => onMenu('edit.redo')}>
        Redo
      </button>
    </nav>
  );
}
