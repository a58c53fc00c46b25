import { isRecord, type Manifest } from './manifest';

/** Brings every state machine into layered form; the manifest is returned as it is when nothing changes. */
export function layerStateMachines(manifest: Manifest): Manifest {
  const scene = manifest.scene;
  if (!isRecord(scene) || !Array.isArray(scene.stateMachines)) return manifest;
  let changed = false;
  const machines = scene.stateMachines.map((machine: unknown) => {
    if (!isRecord(machine)) return machine;
    const layers = Array.isArray(machine.layers) ? machine.layers : [];
    if (layers.length === 0) {
      changed = true;
      const { states, transitions, initialStateId, rules, ...rest } = machine;
      return {
        ...rest,
        layers: [
          {
            id: 'layer_1',
            name: 'Layer 1',
            weight: 1,
            blendMode: 'override',
            states: Array.isArray(states) ? states : [],
            transitions: Array.isArray(transitions) ? transitions : [],
            initialStateId: initialStateId ?? null,
            rules: Array.isArray(rules) ? rules : [],
          },
        ],
      };
    }
    let layersChanged = false;
    const filled = layers.map((layer: unknown) => {
      if (!isRecord(layer)) return layer;
      const missing = (['states', 'transitions', 'rules'] as const).filter((k) => !Array.isArray(layer[k]));
      if (missing.length === 0) return layer;
      layersChanged = true;
      const next: Record<string, unknown> = { ...layer };
      for (const key of missing) next[key] = [];
      return next;
    });
    if (!layersChanged) return machine;
    changed = true;
    return { ...machine, layers: filled };
  });
  if (!changed) return manifest;
  return { ...manifest, scene: { ...scene, stateMachines: machines } };
}

type Position = { x: number; y: number };
type LayerLayouts = Record<string, Record<string, Record<string, Position>>>;

/** Where older editors kept one graph layout per machine, and where they live now (per machine, per layer). */
export const OLD_SM_LAYOUT_KEY = 'smGraphLayouts';
export const SM_LAYER_LAYOUT_KEY = 'smGraphLayerLayouts';

function isPosition(value: unknown): value is Position {
  return isRecord(value) && Number.isFinite(value.x) && Number.isFinite(value.y);
}

function idsOf(list: unknown): string[] {
  return Array.isArray(list) ? list.flatMap((e) => (isRecord(e) && typeof e.id === 'string' ? [e.id] : [])) : [];
}

/**
 * Folds the per-machine state machine layouts of `meta` into per-layer
 * layouts: a layer takes the positions of its own states and rule nodes and of
 * the entry pseudo-node; positions that are not finite are dropped. Layouts a
 * layer already has win.
 */
export function foldStateMachineLayouts(manifest: Manifest): Manifest {
  const meta = manifest.meta;
  if (!isRecord(meta) || !(OLD_SM_LAYOUT_KEY in meta)) return manifest;
  const old = isRecord(meta[OLD_SM_LAYOUT_KEY]) ? (meta[OLD_SM_LAYOUT_KEY] as Record<string, unknown>) : {};
  const layered: LayerLayouts = isRecord(meta[SM_LAYER_LAYOUT_KEY])
    ? structuredClone(meta[SM_LAYER_LAYOUT_KEY] as LayerLayouts)
    : {};
  const scene = isRecord(manifest.scene) ? manifest.scene : {};
  const machines = Array.isArray(scene.stateMachines) ? scene.stateMachines : [];
  for (const machine of machines) {
    if (!isRecord(machine) || typeof machine.id !== 'string') continue;
    const positions = old[machine.id];
    if (!isRecord(positions)) continue;
    const layers = Array.isArray(machine.layers) ? machine.layers : [];
    for (const layer of layers) {
      if (!isRecord(layer) || typeof layer.id !== 'string') continue;
      const keep = new Set(['__entry__', ...idsOf(layer.states), ...idsOf(layer.rules)]);
      const folded: Record<string, Position> = {};
      for (const [key, pos] of Object.entries(positions)) {
        if (keep.has(key) && isPosition(pos)) folded[key] = { x: pos.x, y: pos.y };
      }
      const perMachine = (layered[machine.id] ??= {});
      if (!(layer.id in perMachine) && Object.keys(folded).length > 0) perMachine[layer.id] = folded;
    }
    if (layered[machine.id] && Object.keys(layered[machine.id]!).length === 0) delete layered[machine.id];
  }
  const { [OLD_SM_LAYOUT_KEY]: _old, ...rest } = meta;
  const nextMeta: Record<string, unknown> = { ...rest };
  if (Object.keys(layered).length > 0) nextMeta[SM_LAYER_LAYOUT_KEY] = layered;
  return { ...manifest, meta: nextMeta };
}

/** The migrations every document runs on the manifest it is made from, before anything else sees it. */
export function migrateManifest(manifest: Manifest): Manifest {
  return foldStateMachineLayouts(layerStateMachines(manifest));
}
