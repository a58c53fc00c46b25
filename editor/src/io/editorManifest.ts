import { camerasOf, isRecord, lightsOf, listOf, nodesOf, type EditorNode, type Manifest, type NodeMap, type Vec3 } from '../core/manifest';
import { collectUuids, deterministicUuid } from '../core/random';
import { nodeMapFromCanonical, quatToEulerXyz, type Quat } from '../core/sceneGraph';
import { uniqueSlug } from '../core/slug';
import type { ImportResult, ImportWarning } from '../runtime/types';
import { normaliseUuidV4 } from './projectId';
import { seedStateMachine } from './seed';

export interface BuildOptions {
  /** The editor-only fields a project file's manifest carried, already type-checked. */
  remembered: Record<string, unknown>;
  /** The project name of the import call. */
  projectName: string;
  isModel: boolean;
}

export interface BuiltManifest {
  manifest: Manifest;
  warnings: ImportWarning[];
  /** Objects that shared a record got their own copy (the document then starts dirty). */
  split: boolean;
  /** Log lines about repairs, for the console. */
  notes: string[];
}

const HOSTED = ['generator', 'effector', 'field', 'deformer'] as const;
const HOSTED_LISTS = { generator: 'generators', effector: 'effectors', field: 'fields', deformer: 'deformers' } as const;

/** The node map from the importer's node rows, completed from the canonical records. */
function nodesFromImport(result: ImportResult): NodeMap {
  const canonical = listOf(result.canonicalManifest, 'nodes');
  const byUid = new Map(canonical.filter((n) => typeof n.uid === 'string').map((n) => [n.uid as string, n]));
  const map: NodeMap = {};
  for (const row of result.metadata.nodes) {
    const record = byUid.get(row.id) ?? {};
    const node: EditorNode = {
      id: row.id,
      name: row.name || `Node_${row.gltfIndex}`,
      kind: typeof record.kind === 'string' ? record.kind : 'group',
      gltfIndex: row.gltfIndex,
      position: [...row.translation] as Vec3,
      rotation: quatToEulerXyz(row.rotation as Quat),
      scale: [...row.scale] as Vec3,
      parent: row.parentId ?? null,
    };
    for (const key of HOSTED) if (typeof record[key] === 'string') node[key] = record[key] as string;
    if (record.visible === false || row.visible === false) node.visible = false;
    if (Array.isArray(record.tags) && record.tags.length > 0) node.tags = record.tags as Record<string, unknown>[];
    if (typeof record.datablock === 'string') node.datablock = record.datablock;
    if (Array.isArray(record.weights) && record.weights.length > 0) node.weights = record.weights as number[];
    map[row.id] = node;
  }
  // Canonical nodes with no glTF node of their own (procedural objects) come from their records.
  const rest = nodeMapFromCanonical(canonical);
  for (const [uid, node] of Object.entries(rest)) if (!(uid in map)) map[uid] = node;
  for (const block of listOf(result.canonicalManifest, 'datablocks')) {
    const source = isRecord(block.provenance) ? block.provenance.sourceNode : null;
    if (typeof source === 'string' && map[source] && !map[source]!.datablock) {
      map[source] = { ...map[source]!, datablock: block.uid as string };
    }
  }
  return map;
}

/** Whether anything but the node's own row mentions its uid. */
function referencedElsewhere(manifest: Manifest, uid: string): boolean {
  const { nodes: _nodes, nodeMetadata: _meta, ...rest } = manifest;
  const nodes = nodesOf(manifest);
  const others = Object.values(nodes).filter((n) => n.id !== uid);
  return collectUuids(rest).has(uid.toLowerCase()) || others.some((n) => n.parent === uid);
}

/**
 * Scene nodes that only carry a camera or light record are folded into the
 * record; a node whose transform the record does not hold is kept, so nothing
 * moves.
 */
function foldCarrierNodes(manifest: Manifest): { manifest: Manifest; folded: number } {
  const nodes = nodesOf(manifest);
  const records = [...lightsOf(manifest), ...camerasOf(manifest)].filter((r) => typeof r.gltfIndex === 'number');
  const kept: NodeMap = {};
  let folded = 0;
  for (const [uid, node] of Object.entries(nodes)) {
    const record = records.find((r) => r.gltfIndex === node.gltfIndex);
    const bare =
      record &&
      !node.datablock &&
      !HOSTED.some((k) => node[k]) &&
      !(node.tags && node.tags.length > 0) &&
      !Object.values(nodes).some((n) => n.parent === uid);
    const identity =
      node.position.every((v) => v === 0) && node.rotation.every((v) => v === 0) && node.scale.every((v) => v === 1);
    const holdsTransform = record && (record.position != null || record.rotation != null || identity);
    if (bare && holdsTransform && !referencedElsewhere(manifest, uid)) {
      folded++;
      continue;
    }
    kept[uid] = node;
  }
  return { manifest: folded > 0 ? { ...manifest, nodes: kept } : manifest, folded };
}

/** Objects sharing a generator, effector, field or deformer record with an earlier node get their own copy. */
function splitSharedRecords(manifest: Manifest): { manifest: Manifest; warnings: ImportWarning[] } {
  let next = manifest;
  const warnings: ImportWarning[] = [];
  const taken = collectUuids(manifest);
  for (const key of HOSTED) {
    const listKey = HOSTED_LISTS[key];
    const keeper = new Map<string, EditorNode>();
    for (const node of Object.values(nodesOf(next))) {
      const id = node[key];
      if (typeof id !== 'string') continue;
      const first = keeper.get(id);
      if (!first) {
        keeper.set(id, node);
        continue;
      }
      const records = listOf(next, listKey);
      const record = records.find((r) => r.id === id);
      if (!record) continue;
      const copyId = uniqueSlug(id, new Set(records.map((r) => r.id as string)));
      const copy = { ...structuredClone(record), id: copyId, uuid: deterministicUuid(`orbel.split.${key}.${node.id}`, taken) };
      next = {
        ...next,
        [listKey]: [...records, copy],
        nodes: { ...nodesOf(next), [node.id]: { ...node, [key]: copyId } },
      };
      warnings.push({
        code: 'shared-object-split',
        message: `"${node.name}" shared its ${key} with "${first.name}" — it now has its own copy. Check what each one is linked to, then save.`,
      });
    }
  }
  return { manifest: next, warnings };
}

function hasRenderSettings(manifest: Manifest): boolean {
  return manifest.renderSettings !== undefined && manifest.renderSettings !== null;
}

/** The editor's manifest for an import result: the node map, the seed of a model, the project's identity. */
export function buildEditorManifest(result: ImportResult, options: BuildOptions): BuiltManifest {
  const canonical = result.canonicalManifest;
  const notes: string[] = [];
  let manifest: Manifest = { ...canonical, nodes: nodesFromImport(result) };
  if (options.isModel) {
    manifest = seedStateMachine(manifest);
    if (!hasRenderSettings(manifest)) manifest.renderSettings = { toneMapping: { operator: 'LINEAR' } };
  }
  const { id, name, ...restRemembered } = options.remembered;
  manifest.id = typeof id === 'string' && id !== '' ? id : normaliseUuidV4(result.metadata.projectId);
  manifest.name = typeof name === 'string' && name !== '' ? name : options.projectName || result.metadata.projectName;
  for (const key of ['bindings', 'events'] as const) {
    if (!Array.isArray(manifest[key])) continue;
    manifest[key] = listOf(manifest, key).map((entry) => {
      const out = { ...entry };
      if (typeof out.uuid === 'string') out.uuid = normaliseUuidV4(out.uuid);
      if (key === 'bindings' && !Array.isArray(out.options)) out.options = [];
      return out;
    });
  }
  for (const [key, value] of Object.entries(restRemembered)) if (value !== undefined) manifest[key] = value;

  manifest = {
    ...manifest,
    nodes: Object.fromEntries(
      Object.entries(nodesOf(manifest)).map(([uid, node]) => [uid, node.datablock ? { ...node, kind: 'mesh' } : node]),
    ),
  };
  const fold = foldCarrierNodes(manifest);
  manifest = fold.manifest;
  if (fold.folded > 0) notes.push(`folded ${fold.folded} camera / light scene node(s) into their records`);
  const split = splitSharedRecords(manifest);
  manifest = split.manifest;
  return { manifest, warnings: split.warnings, split: split.warnings.length > 0, notes };
}
