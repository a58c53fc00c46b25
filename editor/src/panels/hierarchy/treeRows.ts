import type { NodeMap } from '../../core/manifest';

export interface TreeRow {
  id: string;
  name: string;
  depth: number;
  visible: boolean;
}

/** The node map as rows in tree order: roots in map order, each followed by its children. */
export function treeRows(nodes: NodeMap): TreeRow[] {
  const children = new Map<string | null, string[]>();
  for (const node of Object.values(nodes)) {
    // A parent that is not in the map makes the node a root rather than hiding it.
    const parent = node.parent && nodes[node.parent] ? node.parent : null;
    let list = children.get(parent);
    if (!list) children.set(parent, (list = []));
    list.push(node.id);
  }
  const rows: TreeRow[] = [];
  const seen = new Set<string>();
  const walk = (parent: string | null, depth: number) => {
    for (const id of children.get(parent) ?? []) {
      if (seen.has(id)) continue;
      seen.add(id);
      const node = nodes[id]!;
      rows.push({ id, name: node.name, depth, visible: node.visible !== false });
      walk(id, depth + 1);
    }
  };
  walk(null, 0);
  return rows;
}
