import { createContext, useCallback, useContext, useSyncExternalStore, type ReactNode } from 'react';
import type { EditorCore } from './editorCore';

const EditorCoreContext = createContext<EditorCore | null>(null);

/**
 * Hands the editor core to the panels. The core's life (built for each
 * project, disposed when another replaces it) is kept by an EditorCoreKeeper
 * outside React, so a remount never builds or disposes one.
 */
export function EditorCoreProvider({ core, children }: { core: EditorCore; children?: ReactNode }) {
  return <EditorCoreContext.Provider value={core}>{children}</EditorCoreContext.Provider>;
}

export function useEditorCore(): EditorCore {
  const core = useContext(EditorCoreContext);
  if (!core) throw new Error('useEditorCore must be used within <EditorCoreProvider>');
  return core;
}

/** Re-renders when the epoch, the busy flag or the simulator state change. */
export function useEditorCoreState<T>(select: (core: EditorCore) => T): T {
  const core = useEditorCore();
  return useSyncExternalStore(core.subscribe, () => select(core));
}

/** Re-renders on every manifest change of the open document. */
export function useManifest() {
  const core = useEditorCore();
  const subscribe = useCallback((listener: () => void) => core.project.on('change', listener), [core]);
  return useSyncExternalStore(subscribe, () => core.project.manifest);
}

/** Re-renders when the selection changes. */
export function useSelection() {
  const core = useEditorCore();
  const subscribe = useCallback((listener: () => void) => core.selection.on('change', listener), [core]);
  return useSyncExternalStore(subscribe, () => core.selection.getSelection());
}
