import type { Manifest } from '../runtime/types';

export type { Manifest };
export type Vec3 = [number, number, number];

/**
 * One object of the editor's node map (the manifest's `nodes`, keyed by uid).
 * The editor keeps rotations as Euler angles (radians, composed X then Y then
 * Z) and the parent as a uid; the canonical list with quaternions and child
 * indices is made only when a scene is written for players.
 */
export interface EditorNode {
  id: string;
  name: string;
  kind: string;
  gltfIndex?: number;
  position: Vec3;
  rotation: Vec3;
  scale: Vec3;
  parent?: string | null;
  datablock?: string | null;
  weights?: number[];
  generator?: string | null;
  effector?: string | null;
  field?: string | null;
  deformer?: string | null;
  visible?: boolean;
  tags?: Record<string, unknown>[];
}

export type NodeMap = Record<string, EditorNode>;

export interface LightRecord {
  id: string;
  name?: string;
  lightType?: 'directional' | 'point' | 'spot';
  position?: Vec3 | null;
  rotation?: Vec3 | null;
  parent?: string | null;
  [key: string]: unknown;
}

export interface CameraRecord {
  id: string;
  name?: string;
  kind?: 'perspective' | 'orthographic';
  position?: Vec3 | null;
  rotation?: Vec3 | null;
  rotationOrder?: 'xyz' | 'yxz';
  parent?: string | null;
  focusTarget?: string | null;
  [key: string]: unknown;
}

/** The editor-only root keys of a project's manifest; a reader strips them before the runtime core sees it. */
export const EDITOR_ONLY_KEYS = [
  'id',
  'name',
  'description',
  'assets',
  'projectSettings',
  'meta',
  'responsive',
  'userData',
  'text',
  'nodes',
  'cameras',
  'activeCamera',
  'stateMachines',
  'triggerZones',
  'interactions',
  'legacyBindings',
] as const;

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function listOf<T = Record<string, unknown>>(manifest: Manifest, key: string): T[] {
  const value = manifest[key];
  return Array.isArray(value) ? (value as T[]) : [];
}

/** The node map; a canonical list (a manifest not yet turned into the editor's form) reads as no nodes. */
export function nodesOf(manifest: Manifest): NodeMap {
  const nodes = manifest.nodes;
  return isRecord(nodes) ? (nodes as NodeMap) : {};
}

export function lightsOf(manifest: Manifest): LightRecord[] {
  return listOf<LightRecord>(manifest, 'lights');
}

export function camerasOf(manifest: Manifest): CameraRecord[] {
  return listOf<CameraRecord>(manifest, 'cameras');
}

/** Ids that a selection may name: scene nodes, lights and cameras. */
export function liveObjectIds(manifest: Manifest): Set<string> {
  const ids = new Set(Object.keys(nodesOf(manifest)));
  for (const light of lightsOf(manifest)) ids.add(light.id);
  for (const camera of camerasOf(manifest)) ids.add(camera.id);
  return ids;
}

/** A copy of the manifest with one root key replaced; every other sub-tree is shared. */
export function withKey(manifest: Manifest, key: string, value: unknown): Manifest {
  const next: Manifest = { ...manifest };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next;
}

export function withNode(manifest: Manifest, node: EditorNode): Manifest {
  return withKey(manifest, 'nodes', { ...nodesOf(manifest), [node.id]: node });
}
