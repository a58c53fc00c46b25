import { useRef, useState } from 'react';
import { useEditorCore, useManifest, useSelection } from '../../core/EditorCoreProvider';
import { nodesOf } from '../../core/manifest';
import { treeRows } from './treeRows';

/** The scene's objects in tree order: click selects, double-click renames, the eye shows or hides. */
export function HierarchyPanel() {
  const core = useEditorCore();
  const manifest = useManifest();
  const selection = useSelection();
  const [editing, setEditing] = useState<string | null>(null);
  // Enter and the blur that follows the field's removal must rename once.
  const editingRef = useRef<string | null>(null);
  const startEditing = (id: string | null) => {
    editingRef.current = id;
    setEditing(id);
  };
  const rows = treeRows(nodesOf(manifest));

  const commit = (id: string, oldName: string, value: string) => {
    if (editingRef.current !== id) return;
    startEditing(null);
    if (value === oldName) return;
    core.dispatch('node.rename', { oldName: id, newName: value });
  };

  return (
    <section className="panel hierarchy" aria-label="Hierarchy">
      <h2 className="panel__title">Hierarchy</h2>
      {rows.length === 0 && <p className="panel__empty">The scene has no objects yet.</p>}
      <ul className="hierarchy__list" role="tree">
        {rows.map((row) => (
          <li
            key={row.id}
            role="treeitem"
            aria-selected={selection.nodeIds.includes(row.id)}
            className="hierarchy__row"
            data-testid="hierarchy-row"
            data-node-id={row.id}
            style={{ paddingLeft: 8 + row.depth * 14 }}
          >
            <button
              type="button"
              className="hierarchy__eye"
              aria-label={row.visible ? `Hide ${row.name}` : `Show ${row.name}`}
              aria-pressed={row.visible}
              onClick={() => core.dispatch('node.setVisible', { nodeId: row.id, visible: !row.visible })}
            >
              {row.visible ? '●' : '○'}
            </button>
            {editing === row.id ? (
              <input
                className="hierarchy__rename"
                aria-label="Object name"
                defaultValue={row.name}
                autoFocus
                onBlur={(e) => commit(row.id, row.name, e.currentTarget.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') commit(row.id, row.name, e.currentTarget.value);
                  else if (e.key === 'Escape') startEditing(null);
                }}
              />
            ) : (
              <span
                className="hierarchy__name"
                onClick={() => core.dispatch('selection.set', { nodeIds: [row.id] })}
                onDoubleClick={() => startEditing(row.id)}
              >
                {row.name}
              </span>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
