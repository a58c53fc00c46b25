import { EditorCoreProvider } from '../core/EditorCoreProvider';
import type { EditorCore } from '../core/editorCore';
import { RefusalToasts } from '../core/RefusalToasts';
import { HierarchyPanel } from '../panels/hierarchy/HierarchyPanel';
import { SceneSummary } from './SceneSummary';

/** The open project: panels around the main area, all reaching the project through the editor core. */
export function Workspace({ core }: { core: EditorCore }) {
  return (
    <EditorCoreProvider core={core}>
      <div className="workspace" data-testid="workspace">
        <aside className="workspace__left">
          <HierarchyPanel />
        </aside>
        <main className="workspace__main">
          <SceneSummary />
        </main>
      </div>
      <RefusalToasts notices={core.notices} />
    </EditorCoreProvider>
  );
}
