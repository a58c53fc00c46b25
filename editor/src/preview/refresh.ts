import { isRecord, listOf, nodesOf, type Manifest } from '../core/manifest';
import { canonicalNodesFromMap } from '../core/sceneGraph';

/**
 * What an edit asks of the presentation: a new runtime instance when the
 * scene's structure changed, a new viewport GLB when what it draws changed
 * shape; otherwise the edit is handed to the running instance as values.
 */
export interface PresentationNeeds {
  rebuild: boolean;
  rebake: boolean;
}

const ids = (list: Record<string, unknown>[], ...keys: string[]) => list.map((r) => keys.map((k) => r[k] ?? null));

/** The parts of a scene a running instance cannot change in place. */
export function structureKey(m: Manifest): string {
  const nodes = Object.values(nodesOf(m)).map((n) => [
    n.id,
    n.parent ?? null,
    n.kind,
    n.datablock ?? null,
    n.generator ?? null,
    n.effector ?? null,
    n.field ?? null,
    n.deformer ?? null,
    n.visible !== false,
    n.tags ?? null,
    n.weights ?? null,
  ]);
  const scene = isRecord(m.scene) ? m.scene : {};
  const materials = listOf(m, 'materialOverrides');
  return JSON.stringify([
    m.dataBindings ?? null,
    scene.stateMachines ?? null,
    m.events ?? null,
    m.listeners ?? null,
    listOf(m, 'timelines').map((t) => t.id),
    nodes,
    listOf(m, 'datablocks').map((d) => [d.uid, isRecord(d.morph) ? d.morph : null, d.weights ?? null, Boolean(d.procedural)]),
    ids(listOf(m, 'lights'), 'id', 'parent'),
    ids(listOf(m, 'cameras'), 'id', 'parent'),
    scene.activeCamera ?? null,
    listOf(m, 'generators').map((g) => [g.id, g.kind ?? (isRecord(g.cloner) ? 'cloner' : isRecord(g.lsystem) ? 'lsystem' : null)]),
    listOf(m, 'effectors').map((e) => [e.id, isRecord(e.params) ? e.params.type : e.type ?? null]),
    listOf(m, 'deformers').map((d) => [d.id, d.type ?? null]),
    listOf(m, 'fields').map((f) => [f.id, isRecord(f.shape) ? f.shape.type : null]),
    materials.map((mat) => mat.id),
    materials.filter((mat) => mat.frame !== undefined && mat.frame !== null).map((mat) => mat.id),
    m.images ?? null,
    m.textures ?? null,
    m.fonts ?? null,
  ]);
}

/** Node ids with parent and datablock, light and camera ids with parents. */
function hierarchyRows(m: Manifest): string[] {
  return [
    ...Object.values(nodesOf(m)).map((n) => `n|${n.id}|${n.parent ?? ''}|${n.datablock ?? ''}`),
    ...listOf(m, 'lights').map((l) => `l|${String(l.id)}|${String(l.parent ?? '')}`),
    ...listOf(m, 'cameras').map((c) => `c|${String(c.id)}|${String(c.parent ?? '')}`),
  ];
}

/** Per material: type, alpha mode, double-sided, and whether it has transmission, volume, index of refraction or dispersion. */
export function materialShapeKey(m: Manifest): string {
  return JSON.stringify(
    listOf(m, 'materialOverrides').map((mat) => [
      mat.id,
      mat.type ?? null,
      mat.alphaMode ?? null,
      mat.doubleSided ?? null,
      mat.transmission !== undefined && mat.transmission !== null,
      mat.thickness !== undefined || mat.attenuationColor !== undefined || mat.attenuationDistance !== undefined,
      mat.ior !== undefined && mat.ior !== null,
      mat.dispersion !== undefined && mat.dispersion !== null,
    ]),
  );
}

interface PresentationKeys {
  structure: string;
  shape: string;
  rows: string[];
}

// Manifests are replaced, never changed in place: each edit's "previous" was the last edit's
// "current", so its keys are read once and kept with it.
const keysByManifest = new WeakMap<Manifest, PresentationKeys>();

function keysOf(m: Manifest): PresentationKeys {
  let keys = keysByManifest.get(m);
  if (!keys) {
    keys = { structure: structureKey(m), shape: materialShapeKey(m), rows: hierarchyRows(m) };
    keysByManifest.set(m, keys);
  }
  return keys;
}

export function presentationNeeds(previous: Manifest, current: Manifest): PresentationNeeds {
  const [a, b] = [keysOf(previous), keysOf(current)];
  const rebuild = a.structure !== b.structure;
  const shapeSame = a.shape === b.shape;
  const [before, after] = [a.rows, b.rows];
  const sameHierarchy = before.length === after.length && before.every((row, i) => row === after[i]);
  // Removing nodes only hides what the viewport already holds; anything else moved or came.
  const kept = new Set(before);
  const onlyRemovals = !sameHierarchy && after.every((row) => kept.has(row));
  const rebake = !(shapeSame && (sameHierarchy || onlyRemovals));
  return { rebuild, rebake };
}

interface ChannelEdit {
  timelineId: string;
  target: string;
  channel: Record<string, unknown>;
}

function timelineShape(list: Record<string, unknown>[]): string {
  return JSON.stringify(
    list.map((t) => [
      t.id,
      (Array.isArray(t.keyedObjects) ? t.keyedObjects : []).map((o: Record<string, unknown>) => [
        o.target,
        (Array.isArray(o.channels) ? o.channels : []).map((c: Record<string, unknown>) => c.property),
      ]),
      JSON.stringify({ ...t, keyedObjects: undefined }),
    ]),
  );
}

/** The channels whose keys or settings changed, when the timelines kept their shape. */
function changedChannels(before: Record<string, unknown>[], after: Record<string, unknown>[]): ChannelEdit[] {
  const edits: ChannelEdit[] = [];
  after.forEach((timeline, t) => {
    const objects = Array.isArray(timeline.keyedObjects) ? (timeline.keyedObjects as Record<string, unknown>[]) : [];
    const old = Array.isArray(before[t]?.keyedObjects) ? (before[t]!.keyedObjects as Record<string, unknown>[]) : [];
    objects.forEach((object, o) => {
      const channels = Array.isArray(object.channels) ? (object.channels as Record<string, unknown>[]) : [];
      const oldChannels = Array.isArray(old[o]?.channels) ? (old[o]!.channels as Record<string, unknown>[]) : [];
      channels.forEach((channel, c) => {
        if (channel !== oldChannels[c] && JSON.stringify(channel) !== JSON.stringify(oldChannels[c])) {
          edits.push({ timelineId: timeline.id as string, target: object.target as string, channel });
        }
      });
    });
  });
  return edits;
}

const VALUE_LISTS = ['generators', 'effectors', 'fields', 'materialOverrides', 'deformers'] as const;

/**
 * The sections of the manifest a running instance takes as values, for what
 * changed between the two manifests; null when nothing it holds changed.
 */
export function valueEditSlice(previous: Manifest, current: Manifest): Record<string, unknown> | null {
  const slice: Record<string, unknown> = {};
  for (const key of VALUE_LISTS) {
    if (previous[key] !== current[key] && JSON.stringify(previous[key] ?? null) !== JSON.stringify(current[key] ?? null)) {
      slice[key] = current[key] ?? [];
    }
  }
  const [tBefore, tAfter] = [listOf(previous, 'timelines'), listOf(current, 'timelines')];
  if (previous.timelines !== current.timelines && JSON.stringify(tBefore) !== JSON.stringify(tAfter)) {
    if (timelineShape(tBefore) === timelineShape(tAfter)) slice.timelineChannels = changedChannels(tBefore, tAfter);
    else slice.timelines = tAfter;
  }
  if (previous.nodes !== current.nodes && JSON.stringify(previous.nodes) !== JSON.stringify(current.nodes)) {
    slice.nodes = canonicalNodesFromMap(nodesOf(current));
  }
  const procedural = (m: Manifest) => listOf(m, 'datablocks').filter((d) => d.procedural);
  if (JSON.stringify(procedural(previous)) !== JSON.stringify(procedural(current))) slice.datablocks = procedural(current);
  if (JSON.stringify(previous.bindings ?? null) !== JSON.stringify(current.bindings ?? null)) slice.bindings = current.bindings ?? [];
  if (JSON.stringify(previous.bindingsGraph ?? null) !== JSON.stringify(current.bindingsGraph ?? null)) {
    slice.bindingsGraph = current.bindingsGraph ?? null;
  }
  return Object.keys(slice).length > 0 ? slice : null;
}

/** The shown time of a timeline for its loop mode; non-positive or non-finite times and durations map to 0. */
export function shownTime(raw: number, duration: number, loop: 'oneShot' | 'loop' | 'pingPong'): number {
  if (!Number.isFinite(raw) || !Number.isFinite(duration) || raw <= 0 || duration <= 0) return 0;
  if (loop === 'oneShot') return Math.min(raw, duration);
  if (loop === 'loop') return raw % duration;
  const t = raw % (2 * duration);
  return t <= duration ? t : 2 * duration - t;
}
