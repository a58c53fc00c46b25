import { camerasOf, isRecord, lightsOf, listOf, nodesOf, type EditorNode, type Manifest, type NodeMap } from '../core/manifest';
import { collectUuids, deterministicUuid } from '../core/random';
import { fallbackSlugFromName, uniqueSlug } from '../core/slug';

export interface MergeResult {
  manifest: Manifest;
  /** The blobs of the merged objects under their new paths. */
  blobs: Map<string, Uint8Array>;
  /** Incoming node id → its id in the merged scene. */
  nodeIds: Map<string, string>;
  /** What of the incoming file was left out, each named once. */
  degrade: string[];
}

function count(n: number, one: string): string {
  return `${n} ${one}${n === 1 ? '' : 's'}`;
}

function rewriteUris(value: unknown, paths: Map<string, string>): unknown {
  if (Array.isArray(value)) return value.map((v) => rewriteUris(v, paths));
  if (!isRecord(value)) return value;
  const out: Record<string, unknown> = {};
  for (const [key, child] of Object.entries(value)) {
    out[key] = key === 'uri' && typeof child === 'string' && paths.has(child) ? paths.get(child) : rewriteUris(child, paths);
  }
  return out;
}

function degradeList(incoming: Manifest, isModel: boolean, hostScript: unknown): string[] {
  const out: string[] = [];
  const scene = isRecord(incoming.scene) ? incoming.scene : {};
  const machines = (Array.isArray(scene.stateMachines) ? scene.stateMachines : []).filter((m) => {
    if (!isRecord(m)) return false;
    const layers = Array.isArray(m.layers) ? m.layers.filter(isRecord) : [];
    const states = layers.reduce((n, l) => n + (Array.isArray(l.states) ? l.states.length : 0), 0);
    const busy = layers.some((l) => (Array.isArray(l.transitions) && l.transitions.length > 0) || (Array.isArray(l.rules) && l.rules.length > 0));
    return layers.length > 1 || states > 1 || busy;
  });
  if (machines.length > 0) out.push(count(machines.length, 'state machine'));
  const keyed = listOf(incoming, 'timelines').filter((t) => Array.isArray(t.keyedObjects) && t.keyedObjects.length > 0).length;
  if (isModel) {
    if (keyed > 0) out.push(count(keyed, 'animation'));
  } else {
    if (keyed > 0) out.push(count(keyed, 'timeline'));
    const clips = listOf(incoming, 'bakedClips').length;
    if (clips > 0) out.push(count(clips, 'animation'));
  }
  for (const [key, one] of [['generators', 'generator'], ['effectors', 'effector'], ['fields', 'field']] as const) {
    const n = listOf(incoming, key).length;
    if (n > 0) out.push(count(n, one));
  }
  const render = incoming.renderSettings;
  const seededRender = isRecord(render) && Object.keys(render).length === 1 && isRecord(render.toneMapping) && render.toneMapping.operator === 'LINEAR';
  if (scene.environment || isRecord(incoming.environmentSettings) || (isRecord(render) && !(isModel && seededRender))) {
    out.push('Environment, lighting and render settings (the open scene’s stay)');
  }
  if (Array.isArray(hostScript) && hostScript.length > 0) out.push(`Host script (${count(hostScript.length, 'step')})`);
  const graph = isRecord(incoming.bindingsGraph) && isRecord(incoming.bindingsGraph.nodes) ? Object.keys(incoming.bindingsGraph.nodes).length : 0;
  const wiring = listOf(incoming, 'bindings').length + graph + listOf(incoming, 'events').length + listOf(incoming, 'listeners').length;
  if (wiring === 1) out.push('1 input, Bindings node, event or listener');
  else if (wiring > 1) out.push(`${wiring} inputs, Bindings nodes, events and listeners`);
  if (listOf(incoming, 'materialOverrides').length > 0 || listOf(incoming, 'images').length > 0) {
    out.push('Materials and textures (merged objects get a plain default material)');
  }
  return out;
}

/**
 * Adds the incoming file's objects, lights and cameras to the open scene,
 * each under a new id that avoids those in use; everything else of the file
 * is left out and named in the degrade list.
 */
export function mergeManifests(
  open: Manifest,
  incoming: Manifest,
  incomingBlobs: Map<string, Uint8Array>,
  options: { isModel: boolean; hostScript?: unknown; slugFromName?: (name: string) => string },
): MergeResult {
  const slugOf = options.slugFromName ?? fallbackSlugFromName;
  const cameraSlug = (name: unknown) => (typeof name === 'string' && name.trim() !== '' ? slugOf(name) : 'merged');
  const taken = collectUuids(open);
  const blobs = new Map<string, Uint8Array>();
  const paths = new Map<string, string>();
  const datablockIds = new Map<string, string>();
  for (const block of listOf(incoming, 'datablocks')) {
    const uid = block.uid as string;
    const fresh = deterministicUuid(`merge.datablock.${uid}`, taken);
    datablockIds.set(uid, fresh);
    const from = `assets/datablocks/${uid}.bin`;
    const to = `assets/datablocks/${fresh}.bin`;
    paths.set(from, to);
    paths.set(`./${from}`, to);
    const bytes = incomingBlobs.get(from);
    if (bytes) blobs.set(to, bytes.slice());
  }
  const incomingNodes = nodesOf(incoming);
  const nodeIds = new Map<string, string>();
  for (const id of Object.keys(incomingNodes)) nodeIds.set(id, deterministicUuid(`merge.node.${id}`, taken));

  const cameraIds = new Map<string, string>();
  const cameraTaken = new Set(camerasOf(open).map((c) => c.id));
  const cameras = camerasOf(incoming).map((camera) => {
    const id = uniqueSlug(cameraSlug(camera.name), cameraTaken);
    cameraTaken.add(id);
    cameraIds.set(camera.id, id);
    const { gltfIndex: _g, ...rest } = camera;
    const out = { ...rest, id };
    if (typeof rest.parent === 'string') out.parent = nodeIds.get(rest.parent) ?? null;
    if (typeof rest.focusTarget === 'string') {
      const target = nodeIds.get(rest.focusTarget);
      if (target) out.focusTarget = target;
      else delete out.focusTarget;
    }
    return out;
  });
  const lightTaken = new Set(lightsOf(open).map((l) => l.id));
  const lights = lightsOf(incoming).map((light) => {
    const id = uniqueSlug(cameraSlug(light.name), lightTaken);
    lightTaken.add(id);
    const { gltfIndex: _g, ...rest } = light;
    const out = { ...rest, id };
    if (typeof rest.parent === 'string') out.parent = nodeIds.get(rest.parent) ?? null;
    return out;
  });

  const tagTaken = new Set<string>();
  for (const node of Object.values(nodesOf(open))) for (const tag of node.tags ?? []) tagTaken.add(tag.id as string);
  const nodes: NodeMap = { ...nodesOf(open) };
  for (const [oldId, node] of Object.entries(incomingNodes)) {
    const id = nodeIds.get(oldId)!;
    const { gltfIndex: _g, generator, effector, field, deformer, ...rest } = node;
    const merged: EditorNode = {
      ...rest,
      id,
      parent: typeof node.parent === 'string' ? (nodeIds.get(node.parent) ?? null) : null,
    };
    if (typeof node.datablock === 'string') {
      const block = datablockIds.get(node.datablock);
      if (block) merged.datablock = block;
      else delete merged.datablock;
    }
    // The records a node hosted are not taken, so it is a plain group now.
    if (generator || effector || field || deformer) merged.kind = 'group';
    if (node.tags) {
      merged.tags = node.tags.map((tag) => {
        const tagId = uniqueSlug(tag.id as string, tagTaken);
        tagTaken.add(tagId);
        const params = isRecord(tag.params) ? { ...tag.params } : tag.params;
        if (isRecord(params) && typeof params.camera === 'string') {
          const camera = cameraIds.get(params.camera);
          if (camera) params.camera = camera;
          else delete params.camera;
        }
        return { ...tag, id: tagId, uuid: deterministicUuid(`merge.tag.${String(tag.uuid)}`, taken), params };
      });
    }
    nodes[id] = merged;
  }

  const datablocks = listOf(incoming, 'datablocks').map((block) => {
    const primitives = (Array.isArray(block.primitives) ? block.primitives : []).map((p) => {
      if (!isRecord(p)) return p;
      const { material: _m, ...rest } = p;
      return rewriteUris(rest, paths);
    });
    const out: Record<string, unknown> = { ...block, uid: datablockIds.get(block.uid as string), primitives };
    if (isRecord(block.provenance)) {
      const source = block.provenance.sourceNode;
      out.provenance = { ...block.provenance, sourceNode: typeof source === 'string' ? (nodeIds.get(source) ?? null) : source };
    }
    return out;
  });

  return {
    manifest: {
      ...open,
      nodes,
      datablocks: [...listOf(open, 'datablocks'), ...datablocks],
      lights: [...lightsOf(open), ...lights],
      cameras: [...camerasOf(open), ...cameras],
    },
    blobs,
    nodeIds,
    degrade: degradeList(incoming, options.isModel, options.hostScript),
  };
}
