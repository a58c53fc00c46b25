import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ReactNode } from 'react';
import type { ProjectDocument } from './document';
import { EditorCore, type EditorCoreOptions } from './editorCore';

const EditorCoreContext = createContext<EditorCore | null>(null);

export interface EditorCoreProviderProps extends Omit<EditorCoreOptions, 'project' | 'sceneGlbEpoch'> {
  project: ProjectDocument;
  sceneGlbEpoch: number;
  children?: ReactNode;
}

/**
 * Builds the editor core for a project. Another project builds a new core
 * (with a new, empty history) and disposes the old one; a new load epoch of
 * the same project keeps the core and only moves its epoch.
 */
export function EditorCoreProvider({ project, sceneGlbEpoch, children, ...options }: EditorCoreProviderProps) {
  const core = useMemo(
    () =>
      new EditorCore({
        ...options,
        project,
        sceneGlbEpoch,
        gestureTarget: options.gestureTarget === undefined && typeof window !== 'undefined' ? window : options.gestureTarget,
      }),
    // A new core is built only for another project; the epoch moves on the existing core below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [project],
  );
  useEffect(() => () => core.dispose(), [core]);
  useEffect(() => core.setSceneGlbEpoch(sceneGlbEpoch), [core, sceneGlbEpoch]);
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
  return useSyncExternalStore(
    (listener) => core.project.on('change', listener),
    () => core.project.manifest,
  );
}
