import type { CommandContext } from '../core/command';
import {
  camerasOf,
  isRecord,
  lightsOf,
  listOf,
  nodesOf,
  withKey,
  withNode,
  type EditorNode,
  type Manifest,
  type NodeMap,
  type Vec3,
} from '../core/manifest';
import { subtreeIds } from '../core/sceneGraph';
import { manifestCommand, S, type CommandDefinition } from './base';

function rename(manifest: Manifest, uid: string, name: string): Manifest {
  const node = nodesOf(manifest)[uid];
  if (!node) throw new Error(`RenameNodeCommand: node "${uid}" not found in manifest.nodes`);
  if (name.trim() === '') throw new Error('An object needs a name.');
  return withNode(manifest, { ...node, name });
}

function setVisible(manifest: Manifest, uid: string, visible: boolean): Manifest {
  const node = nodesOf(manifest)[uid];
  if (!node) throw new Error(`node.setVisible: no node '${uid}'`);
  return withNode(manifest, { ...node, visible });
}

const HOSTED = [
  ['generator', 'generators'],
  ['effector', 'effectors'],
  ['field', 'fields'],
  ['deformer', 'deformers'],
] as const;

/** Whether any JSON text inside the value names `id`. */
function mentions(value: unknown, ids: ReadonlySet<string>): boolean {
  if (typeof value === 'string') return ids.has(value);
  if (Array.isArray(value)) return value.some((v) => mentions(v, ids));
  if (isRecord(value)) return Object.values(value).some((v) => mentions(v, ids));
  return false;
}

/**
 * Removes the nodes with their descendants, the records they hosted, the
 * datablocks only they drew, and the references to them elsewhere: timeline
 * tracks, cloner links, field layers, focus targets, glTF index rows. Lights
 * and cameras nested under a removed node move to the root.
 */
export function removeNodes(manifest: Manifest, nodeIds: string[]): Manifest {
  const nodes = nodesOf(manifest);
  for (const id of nodeIds) if (!(id in nodes)) throw new Error(`node.remove: no node '${id}'`);
  const removed = subtreeIds(manifest, nodeIds);
  const kept: NodeMap = {};
  for (const [id, node] of Object.entries(nodes)) if (!removed.has(id)) kept[id] = node;
  let next = withKey(manifest, 'nodes', kept);

  for (const [field, list] of HOSTED) {
    const hosted = new Set(
      [...removed].map((id) => nodes[id]![field]).filter((v): v is string => typeof v === 'string'),
    );
    const stillHosted = new Set(Object.values(kept).map((n) => n[field]).filter((v) => typeof v === 'string'));
    const gone = new Set([...hosted].filter((id) => !stillHosted.has(id)));
    if (gone.size > 0 && Array.isArray(next[list])) {
      next = withKey(next, list, listOf(next, list).filter((r) => !gone.has(r.id as string)));
    }
  }

  const usedDatablocks = new Set(Object.values(kept).map((n) => n.datablock).filter((v) => typeof v === 'string'));
  const survivingGenerators = listOf(next, 'generators');
  const droppedDatablocks = new Set(
    [...removed]
      .map((id) => nodes[id]!.datablock)
      .filter((uid): uid is string => typeof uid === 'string' && !usedDatablocks.has(uid))
      .filter((uid) => !mentions(survivingGenerators, new Set([uid]))),
  );
  if (droppedDatablocks.size > 0) {
    next = withKey(next, 'datablocks', listOf(next, 'datablocks').filter((d) => !droppedDatablocks.has(d.uid as string)));
    if (Array.isArray(next.meshMetadata)) {
      next = withKey(next, 'meshMetadata', listOf(next, 'meshMetadata').filter((m) => !droppedDatablocks.has(m.uid as string)));
    }
  }

  const pointers = new Set([...removed].map((id) => `/node/${id}`));
  if (Array.isArray(next.timelines)) {
    next = withKey(
      next,
      'timelines',
      listOf(next, 'timelines').map((timeline) =>
        Array.isArray(timeline.keyedObjects) && timeline.keyedObjects.some((k) => pointers.has((k as { target: string }).target))
          ? { ...timeline, keyedObjects: timeline.keyedObjects.filter((k) => !pointers.has((k as { target: string }).target)) }
          : timeline,
      ),
    );
  }
  if (Array.isArray(next.generators)) {
    next = withKey(
      next,
      'generators',
      listOf(next, 'generators').map((g) => {
        const cloner = g.cloner as { effectors?: { type?: string; node?: string }[] } | null | undefined;
        if (!cloner?.effectors?.some((e) => e.type === 'ref' && removed.has(e.node ?? ''))) return g;
        return { ...g, cloner: { ...cloner, effectors: cloner.effectors.filter((e) => !(e.type === 'ref' && removed.has(e.node ?? ''))) } };
      }),
    );
  }
  if (Array.isArray(next.effectors)) {
    next = withKey(
      next,
      'effectors',
      listOf(next, 'effectors').map((e) => {
        const layers = e.fields as { kind?: string; node?: string }[] | undefined;
        if (!layers?.some((l) => l.kind === 'field' && removed.has(l.node ?? ''))) return e;
        return { ...e, fields: layers.filter((l) => !(l.kind === 'field' && removed.has(l.node ?? ''))) };
      }),
    );
  }
  const unparent = <T extends { parent?: string | null; focusTarget?: string | null }>(list: T[]) =>
    list.map((entry) => {
      const parentGone = typeof entry.parent === 'string' && removed.has(entry.parent);
      const focusGone = typeof entry.focusTarget === 'string' && removed.has(entry.focusTarget);
      if (!parentGone && !focusGone) return entry;
      const out = { ...entry };
      if (parentGone) out.parent = null;
      if (focusGone) delete out.focusTarget;
      return out;
    });
  if (Array.isArray(next.lights)) next = withKey(next, 'lights', unparent(lightsOf(next)));
  if (Array.isArray(next.cameras)) next = withKey(next, 'cameras', unparent(camerasOf(next)));
  if (Array.isArray(next.nodeMetadata)) {
    next = withKey(next, 'nodeMetadata', listOf(next, 'nodeMetadata').filter((m) => !removed.has(m.id as string)));
  }
  return next;
}

/** Whether `candidate` is `ancestor` or lies under it. */
function isUnder(nodes: NodeMap, candidate: string | null, ancestor: string): boolean {
  const seen = new Set<string>();
  for (let id = candidate; id && !seen.has(id); id = nodes[id]?.parent ?? null) {
    if (id === ancestor) return true;
    seen.add(id);
  }
  return false;
}

interface MoveParams {
  nodeId: string;
  newParentId: string | null;
  newIndex: number;
  newPosition?: Vec3;
  newRotation?: Vec3;
  newScale?: Vec3;
}

/**
 * Re-parents a node and places it among its new siblings: sibling order is
 * the order of the node table, so the entry moves right after the sibling
 * before it (or right after the parent's entry when it has no siblings).
 */
export function moveNode(manifest: Manifest, p: MoveParams): Manifest {
  const nodes = nodesOf(manifest);
  const node = nodes[p.nodeId];
  if (!node) throw new Error(`MoveNodeCommand: node "${p.nodeId}" not found in manifest.nodes`);
  const parent = p.newParentId ?? null;
  if (parent === p.nodeId) throw new Error('MoveNodeCommand: cannot parent a node to itself');
  if (parent !== null && !(parent in nodes)) throw new Error(`MoveNodeCommand: node "${parent}" not found in manifest.nodes`);
  if (parent !== null && isUnder(nodes, parent, p.nodeId)) {
    throw new Error('MoveNodeCommand: cycle detected — target is a descendant of the dragged node');
  }
  const moved: EditorNode = {
    ...node,
    parent,
    ...(p.newPosition && { position: p.newPosition }),
    ...(p.newRotation && { rotation: p.newRotation }),
    ...(p.newScale && { scale: p.newScale }),
  };
  const order = Object.keys(nodes).filter((id) => id !== p.nodeId);
  const parentOf = (id: string) => {
    const pid = nodes[id]!.parent ?? null;
    return pid !== null && pid in nodes ? pid : null;
  };
  const siblings = order.filter((id) => parentOf(id) === parent);
  const index = Math.max(0, Math.min(Math.floor(p.newIndex), siblings.length));
  let at: number;
  if (siblings.length === 0) at = parent === null ? 0 : order.indexOf(parent) + 1;
  else if (index === 0) at = order.indexOf(siblings[0]!);
  else at = order.indexOf(siblings[index - 1]!) + 1;
  order.splice(at, 0, p.nodeId);
  const table: NodeMap = {};
  for (const id of order) table[id] = id === p.nodeId ? moved : nodes[id]!;
  return withKey(manifest, 'nodes', table);
}

export const definitions: CommandDefinition[] = [
  {
    type: 'node.rename',
    summary: 'Renames an object.',
    schema: S.object({ oldName: S.string, newName: S.string }, ['oldName', 'newName']),
    create: (params, deps) =>
      manifestCommand('node.rename', params, deps, (m) => ({
        manifest: rename(m, params.oldName as string, params.newName as string),
        result: undefined,
      })),
  },
  {
    type: 'node.setVisible',
    summary: 'Shows or hides an object.',
    schema: S.object({ nodeId: S.string, visible: S.boolean }, ['nodeId', 'visible']),
    create: (params, deps) =>
      manifestCommand('node.setVisible', params, deps, (m) => ({
        manifest: setVisible(m, params.nodeId as string, params.visible as boolean),
        result: undefined,
      })),
  },
  {
    type: 'node.remove',
    summary: 'Deletes objects.',
    schema: S.object({ nodeIds: S.stringList }, ['nodeIds']),
    create: (params, deps) =>
      manifestCommand(
        'node.remove',
        params,
        deps,
        (m: Manifest, _context: CommandContext) => ({ manifest: removeNodes(m, params.nodeIds as string[]), result: undefined }),
        { restoresSelection: true },
      ),
  },
  {
    type: 'node.move',
    summary: 'Moves an object to another parent or another place among its siblings.',
    schema: S.object(
      {
        nodeId: S.string,
        newParentId: S.nullableString,
        newIndex: S.number,
        newPosition: S.vec3,
        newRotation: S.vec3,
        newScale: S.vec3,
      },
      ['nodeId', 'newParentId', 'newIndex'],
    ),
    create: (params, deps) =>
      manifestCommand('node.move', params, deps, (m) => ({ manifest: moveNode(m, params as unknown as MoveParams), result: undefined })),
  },
];
