import type { ProjectDocument } from '../core/document';
import { isRecord, listOf, nodesOf, type Manifest } from '../core/manifest';
import { OrbelError, type BakeHandle, type ImportHandle, type OrbelRuntime } from '../runtime/runtime';
import type { BakeOutput, NamedFile, ProjectScope, PruneResult } from '../runtime/types';
import { blobsToWrite, FORMAT_VERSION, jsonText, toCanonicalManifest } from './canonical';

export interface ExportError {
  code: string;
  message: string;
  /** The runtime core's error kind, when it raised one. */
  kind?: string;
}

export type Outcome<T, E = ExportError> = { ok: true; value: T } | { ok: false; error: E };

const okOf = <T>(value: T): { ok: true; value: T } => ({ ok: true, value });

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

/** Applies the runtime core's prune patch: a null list empties it. */
export function applyPrunePatch(manifest: Manifest, prune: PruneResult): Manifest {
  const next: Manifest = { ...manifest };
  for (const [key, value] of Object.entries(prune.patch)) next[key] = value ?? [];
  return next;
}

/** Drops what nothing uses, in both the editor's and the canonical manifest. */
function prune(runtime: OrbelRuntime, editor: Manifest): { editor: Manifest; canonical: Manifest } {
  const canonical = toCanonicalManifest(editor, { forArchive: true });
  const result = runtime.pruneUnusedRecords(JSON.stringify(canonical));
  if (result.droppedDatablocks.length > 0 || result.droppedImages.length > 0) {
    console.info(
      `[prune-unused] saved without ${plural(result.droppedDatablocks.length, 'unused mesh', 'unused meshes')}, ${plural(result.droppedImages.length, 'image', 'images')}`,
    );
  }
  return { editor: applyPrunePatch(editor, result), canonical: applyPrunePatch(canonical, result) };
}

function bake(baker: BakeHandle, canonical: Manifest, blobs: Map<string, Uint8Array>): Outcome<BakeOutput> {
  try {
    return okOf(baker.bake(canonical, blobs));
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    return {
      ok: false,
      error: { code: 'export.bake-failed', message: `geometry baker failed to synthesise scene.gltf: ${message}`, kind: err instanceof OrbelError ? err.kind : undefined },
    };
  }
}

/** The maps the bake reports, written into a manifest: where each node, mesh, carrier and clip landed in scene.gltf. */
export function withBakeMaps(manifest: Manifest, baked: BakeOutput): Manifest {
  const clipIndex = new Map(baked.clipMap.map((row) => [row.id, row.gltfIndex]));
  return {
    ...manifest,
    orbelRuntimeVersion: FORMAT_VERSION,
    nodeMetadata: baked.nodeMap.map(({ id, gltfIndex }) => ({ id, gltfIndex })),
    meshMetadata: baked.meshMap.map(({ uid, gltfMeshIndex }) => ({ uid, gltfMeshIndex })),
    carrierMetadata: baked.carrierMap.map(({ id, gltfIndex }) => ({ id, gltfIndex })),
    bakedClips: listOf(manifest, 'bakedClips').map((clip) =>
      clipIndex.has(clip.id as string) ? { ...clip, gltfAnimationIndex: clipIndex.get(clip.id as string) } : clip,
    ),
  };
}

function problemsText(problems: { path: string; message: string }[]): string {
  return problems.map((p) => (p.path ? `${p.path}: ${p.message}` : p.message)).join('; ');
}

export interface SceneArchive {
  bytes: Uint8Array;
  /** The canonical manifest written into it. */
  manifest: Manifest;
  blobCount: number;
}

/**
 * A scene archive for players: the canonical manifest (pruned, checked by the
 * runtime core), the baked scene.gltf and scene.bin, then every referenced
 * blob in name order.
 */
export function buildSceneArchive(
  runtime: OrbelRuntime,
  baker: BakeHandle,
  editor: Manifest,
  blobs: Map<string, Uint8Array>,
): Outcome<SceneArchive> {
  let canonical: Manifest;
  try {
    canonical = prune(runtime, editor).canonical;
  } catch (err) {
    return { ok: false, error: { code: 'export.prune-failed', message: err instanceof Error ? err.message : String(err) } };
  }
  const baked = bake(baker, canonical, blobs);
  if (!baked.ok) return baked;
  const manifest = withBakeMaps(canonical, baked.value);
  const text = jsonText(manifest);
  const problems = runtime.validateManifest(text);
  if (problems) {
    return {
      ok: false,
      error: { code: 'export.manifest-validation-failed', message: `the canonical manifest failed validation: ${problemsText(problems)}` },
    };
  }
  const assets = blobsToWrite(manifest, blobs);
  const entries: NamedFile[] = [
    { name: 'manifest.json', data: new TextEncoder().encode(text) },
    { name: 'scene.gltf', data: baked.value.gltfBytes },
    { name: 'scene.bin', data: baked.value.bin },
    ...assets,
  ];
  return writeArchive(runtime, entries, (bytes) => ({ bytes, manifest, blobCount: assets.length }));
}

function writeArchive<T>(runtime: OrbelRuntime, entries: NamedFile[], wrap: (bytes: Uint8Array) => T): Outcome<T> {
  try {
    return okOf(wrap(runtime.writeStoredArchive(entries)));
  } catch (err) {
    return { ok: false, error: { code: 'export.archive-write-failed', message: err instanceof Error ? err.message : String(err) } };
  }
}

/** What still exists in the scene: only layouts and settings of these are written. */
export function projectScope(manifest: Manifest): ProjectScope {
  const materialGraphNodes: Record<string, string[]> = {};
  for (const material of listOf(manifest, 'materialOverrides')) {
    const nodes = isRecord(material.nodes) ? Object.keys(material.nodes) : [];
    materialGraphNodes[material.id as string] = [...nodes, '__surface'];
  }
  const graph = isRecord(manifest.bindingsGraph) && isRecord(manifest.bindingsGraph.nodes) ? manifest.bindingsGraph.nodes : {};
  const bindingsGraphWires: NonNullable<ProjectScope['bindingsGraphWires']> = [];
  for (const [key, node] of Object.entries(graph)) {
    if (!isRecord(node) || !isRecord(node.links)) continue;
    for (const [port, link] of Object.entries(node.links)) {
      if (isRecord(link) && typeof link.node === 'string' && typeof link.port === 'string') {
        bindingsGraphWires.push({ from: { node: link.node, port: link.port }, to: { node: key, port } });
      }
    }
  }
  const nodes = Object.values(nodesOf(manifest));
  return {
    materialGraphNodes,
    bindingsGraphNodes: Object.keys(graph),
    bindingsGraphWires,
    fieldHosts: nodes.filter((n) => typeof n.field === 'string').map((n) => n.id),
    effectorHosts: nodes.filter((n) => typeof n.effector === 'string').map((n) => n.id),
  };
}

export interface ProjectFile {
  bytes: Uint8Array;
  /** The editor's manifest as written, with the bake's maps. */
  manifest: Manifest;
  warnings: string[];
}

/**
 * A project file: the editor's manifest with the bake's results written in,
 * the baked scene, the referenced blobs, then the editor-only entries.
 */
export function buildProjectFile(
  runtime: OrbelRuntime,
  baker: BakeHandle,
  document: ProjectDocument,
  blobs: Map<string, Uint8Array>,
  sounds: Map<string, Uint8Array>,
): Outcome<ProjectFile> {
  let pruned: { editor: Manifest; canonical: Manifest };
  try {
    pruned = prune(runtime, document.manifest);
  } catch (err) {
    return { ok: false, error: { code: 'export.prune-failed', message: err instanceof Error ? err.message : String(err) } };
  }
  const baked = bake(baker, pruned.canonical, blobs);
  if (!baked.ok) return baked;
  const manifest = withBakeMaps(pruned.editor, baked.value);
  const layout = document.bindingsGraphLayout;
  const soundFiles = new Map<string, Uint8Array>();
  const warnings: string[] = [];
  const tracks = [...document.sound]
    .sort((a, b) => (a.input < b.input ? -1 : a.input > b.input ? 1 : 0))
    .filter((track) => {
      const bytes = sounds.get(track.file);
      if (!bytes) {
        const line = `[save-project] the track of input '${track.input}' has no bytes — not saved`;
        console.warn(line);
        warnings.push(line);
        return false;
      }
      soundFiles.set(track.file, bytes);
      return true;
    });
  let authoring: NamedFile[];
  try {
    const written = runtime.writeProjectAuthoring(
      {
        hostScript: Array.isArray(document.hostScript) ? document.hostScript : null,
        hostInputBindings: document.hostInputs,
        materialGraphLayouts: document.materialGraphLayouts,
        bindingsGraphLayout: layout.positions,
        bindingsGraphCanvas: { version: 1, frames: layout.frames, reroutes: layout.reroutes },
        viewSettings: document.viewSettings,
        soundTracks: tracks,
        soundFiles,
      },
      projectScope(manifest),
    );
    authoring = written.entries;
    warnings.push(...written.warnings);
  } catch (err) {
    return { ok: false, error: { code: 'export.authoring-invalid', message: err instanceof Error ? err.message : String(err) } };
  }
  const entries: NamedFile[] = [
    { name: 'manifest.json', data: new TextEncoder().encode(jsonText(manifest)) },
    { name: 'scene.gltf', data: baked.value.gltfBytes },
    { name: 'scene.bin', data: baked.value.bin },
    ...blobsToWrite(manifest, blobs),
    ...authoring,
  ];
  return writeArchive(runtime, entries, (bytes) => ({ bytes, manifest, warnings }));
}

/** A hidden palette so that every material reaches the viewport's GLB even when no object wears it. */
export const PALETTE_NODE_UID = '00000000-0000-4000-8000-000000000841';
export const PALETTE_DATABLOCK_UID = '00000000-0000-4000-8000-000000000842';
const PALETTE_BLOB = `assets/datablocks/${PALETTE_DATABLOCK_UID}.bin`;

/** Three float32 positions (0,0,0), (1,0,0), (0,1,0) then three uint16 indexes 0, 1, 2: 42 bytes. */
export function paletteTriangle(): Uint8Array {
  const bytes = new Uint8Array(42);
  const view = new DataView(bytes.buffer);
  [0, 0, 0, 1, 0, 0, 0, 1, 0].forEach((v, i) => view.setFloat32(i * 4, v, true));
  [0, 1, 2].forEach((v, i) => view.setUint16(36 + i * 2, v, true));
  return bytes;
}

function withPalette(canonical: Manifest): Manifest {
  const materials = listOf(canonical, 'materialOverrides').map((m) => m.id as string);
  if (materials.length === 0) return canonical;
  const primitive = (material: string | null) => ({
    topology: 'triangles',
    attributes: [
      { semantic: { kind: 'position' }, componentType: 'f32', elementType: 'vec3', count: 3, data: { uri: PALETTE_BLOB, byteOffset: 0, byteLength: 36 } },
    ],
    indices: { componentType: 'u16', count: 3, data: { uri: PALETTE_BLOB, byteOffset: 36, byteLength: 6 } },
    material,
  });
  return {
    ...canonical,
    nodes: [
      ...listOf(canonical, 'nodes'),
      {
        uid: PALETTE_NODE_UID,
        name: '__material_palette__',
        kind: 'mesh',
        translation: [0, 0, 0],
        rotation: [0, 0, 0, 1],
        scale: [0, 0, 0],
        datablock: PALETTE_DATABLOCK_UID,
        visible: true,
      },
    ],
    datablocks: [
      ...listOf(canonical, 'datablocks'),
      { uid: PALETTE_DATABLOCK_UID, name: '__material_palette__', primitives: [primitive(null), ...materials.map(primitive)] },
    ],
  };
}

export interface Rebaked {
  /** The loader archive (without the palette). */
  orbBytes: Uint8Array;
  sceneGlb: Uint8Array;
  sceneNodeIndex: Map<string, number>;
  blobs: Map<string, Uint8Array>;
}

function archiveOf(runtime: OrbelRuntime, baker: BakeHandle, canonical: Manifest, blobs: Map<string, Uint8Array>): Outcome<Uint8Array> {
  const baked = bake(baker, canonical, blobs);
  if (!baked.ok) return baked;
  const manifest = withBakeMaps(canonical, baked.value);
  return writeArchive(
    runtime,
    [
      { name: 'manifest.json', data: new TextEncoder().encode(JSON.stringify(manifest)) },
      { name: 'scene.gltf', data: baked.value.gltfBytes },
      { name: 'scene.bin', data: baked.value.bin },
      ...[...blobs.keys()].sort().map((name) => ({ name, data: blobs.get(name)! })),
    ],
    (bytes) => bytes,
  );
}

/** The archive a runtime instance plays: the current manifest, compact and unpruned, baked with the blobs. */
export function loaderArchive(runtime: OrbelRuntime, baker: BakeHandle, editor: Manifest, blobs: Map<string, Uint8Array>): Outcome<Uint8Array> {
  return archiveOf(runtime, baker, toCanonicalManifest(editor, { forArchive: true }), blobs);
}

/**
 * Rebuilds the viewport's assets from the manifest: a loader archive baked
 * from it, and a GLB (with the material palette) through the importer.
 */
export function rebake(
  runtime: OrbelRuntime,
  importer: ImportHandle,
  baker: BakeHandle,
  editor: Manifest,
  blobs: Map<string, Uint8Array>,
): Outcome<Rebaked> {
  const canonical = toCanonicalManifest(editor, { forArchive: true });
  const datablocks = listOf(canonical, 'datablocks');
  const stored = datablocks.some((d) => !d.procedural);
  const meshWithout = Object.values(nodesOf(editor)).some((n) => n.kind === 'mesh' && !n.datablock);
  if (blobs.size === 0 && (stored || meshWithout)) {
    return { ok: false, error: { code: 'rebake.no-datablocks', message: 'rebake skipped: geometry without datablock payload blobs (legacy scene)' } };
  }
  const loader = archiveOf(runtime, baker, canonical, blobs);
  if (!loader.ok) return loader;
  const paletteBlobs = new Map(blobs);
  const palette = withPalette(canonical);
  if (palette !== canonical) paletteBlobs.set(PALETTE_BLOB, paletteTriangle());
  const viewer = palette === canonical ? loader : archiveOf(runtime, baker, palette, paletteBlobs);
  if (!viewer.ok) return viewer;
  try {
    const imported = importer.import(viewer.value);
    const sceneNodeIndex = new Map(imported.metadata.nodes.map((n) => [n.id, n.gltfIndex]));
    sceneNodeIndex.delete(PALETTE_NODE_UID);
    return okOf({ orbBytes: loader.value, sceneGlb: imported.sceneGlb, sceneNodeIndex, blobs });
  } catch (err) {
    return { ok: false, error: { code: 'rebake.import-failed', message: err instanceof Error ? err.message : String(err) } };
  }
}
