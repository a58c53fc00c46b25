import { useSyncExternalStore, type ReactNode, type PointerEvent as ReactPointerEvent } from 'react';
import { EditorCoreProvider } from '../core/EditorCoreProvider';
import type { EditorCore } from '../core/editorCore';
import { RefusalToasts } from '../core/RefusalToasts';
import { HierarchyPanel } from '../panels/hierarchy/HierarchyPanel';
import { PanelBoundary } from './PanelBoundary';
import type { WorkspaceManager } from './workspaceLayout';

/** The open project: panels around the main area, all reaching the project through the editor core. */
export function Workspace({ core, workspace, main }: { core: EditorCore; workspace: WorkspaceManager; main: ReactNode }) {
  const layout = useSyncExternalStore(workspace.subscribe, () => workspace.layout);
  const loaded = useSyncExternalStore(workspace.subscribe, () => workspace.loaded);
  if (!loaded) return <div className="workspace workspace--loading">Loading workspace…</div>;

  // Dragging the column's edge resizes it; the layout saves itself shortly after.
  const startResize = (event: ReactPointerEvent) => {
    const startX = event.clientX;
    const startWidth = layout.leftWidth;
    const move = (e: PointerEvent) => workspace.setLeftWidth(startWidth + e.clientX - startX);
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const left = layout.open.includes('hierarchy');
  return (
    <EditorCoreProvider core={core}>
      <div className="workspace" data-testid="workspace">
        {left && (
          <>
            <aside className="workspace__left" style={{ width: layout.leftWidth }}>
              <PanelBoundary panelId="hierarchy">
                <HierarchyPanel />
              </PanelBoundary>
            </aside>
            <div className="workspace__splitter" role="separator" aria-orientation="vertical" onPointerDown={startResize} />
          </>
        )}
        <main className="workspace__main">
          <PanelBoundary panelId="viewport">{main}</PanelBoundary>
        </main>
      </div>
      <RefusalToasts notices={core.notices} />
    </EditorCoreProvider>
  );
}
