import { EDITOR_ONLY_KEYS, isRecord, nodesOf, type Manifest } from '../core/manifest';
import { canonicalNodesFromMap } from '../core/sceneGraph';

export const FORMAT_VERSION = '0.72.0';
export const MANIFEST_VERSION = 7;
/** The manifest schema's own `$id`: the path the built-in reference serves it under. */
export const SCHEMA_URL = '/schema/manifest/v1.json';

/**
 * Root keys only the editor reads, less two: `cameras` is the scene's own camera
 * list, and `nodes` is written as the canonical list rather than dropped.
 */
const EDITOR_ROOT_KEYS: readonly string[] = EDITOR_ONLY_KEYS.filter((key) => key !== 'nodes' && key !== 'cameras');

/** The lists a scene archive's manifest always writes, empty or not. */
const ROOT_LISTS = [
  'bindings',
  'dataBindings',
  'listeners',
  'events',
  'timelines',
  'bakedClips',
  'nodeMetadata',
  'meshMetadata',
  'carrierMetadata',
  'materialOverrides',
  'images',
  'textures',
  'samplers',
  'lights',
  'cameras',
  'datablocks',
  'nodes',
  'generators',
  'effectors',
  'fields',
  'deformers',
  'fonts',
];

export interface CanonicalOptions {
  /** Stamps, `$schema`, the glTF path and every root list, as a scene archive writes them. */
  forArchive?: boolean;
}

/** The manifest as the runtime core reads it: the node map as the canonical list, the editor's own keys left out. */
export function toCanonicalManifest(editor: Manifest, options: CanonicalOptions = {}): Manifest {
  const out: Manifest = {};
  if (options.forArchive) out.$schema = SCHEMA_URL;
  for (const [key, value] of Object.entries(editor)) {
    if (EDITOR_ROOT_KEYS.includes(key)) continue;
    if (key === 'nodes') {
      out.nodes = isRecord(value) ? canonicalNodesFromMap(nodesOf(editor)) : value;
      continue;
    }
    out[key] = value;
  }
  if (options.forArchive) {
    out.manifestVersion = MANIFEST_VERSION;
    out.orbelRuntimeVersion = FORMAT_VERSION;
    out.scene = { ...(isRecord(out.scene) ? out.scene : {}), gltfPath: './scene.gltf' };
    for (const key of ROOT_LISTS) if (!Array.isArray(out[key])) out[key] = [];
    if (isRecord(out.bindingsGraph) && !(Array.isArray(out.bindingsGraph.nodes) && out.bindingsGraph.nodes.length > 0)) {
      delete out.bindingsGraph;
    }
    if (out.environmentSettings === null) delete out.environmentSettings;
    if (out.renderSettings === null) delete out.renderSettings;
  }
  return out;
}

/** JSON as the program writes files: two-space indentation and a final newline. */
export function jsonText(value: unknown): string {
  return `${JSON.stringify(value, null, 2)}\n`;
}

const ASSET_FOLDERS = ['assets/datablocks/', 'assets/clips/', 'assets/textures/', 'assets/ibl/', 'assets/materials/', 'assets/fonts/'];

export function isAssetPath(name: string): boolean {
  return ASSET_FOLDERS.some((folder) => name.startsWith(folder));
}

function entryName(uri: string): string {
  return uri.replace(/^\.\//, '').replace(/^\//, '');
}

/** Every archive entry the manifest refers to: geometry, clip data, pictures and fonts. */
export function referencedBlobs(manifest: Manifest): Set<string> {
  const names = new Set<string>();
  const add = (ref: unknown) => {
    if (isRecord(ref) && typeof ref.uri === 'string') names.add(entryName(ref.uri));
  };
  const attributes = (list: unknown) => {
    if (Array.isArray(list)) for (const a of list) if (isRecord(a)) add(a.data);
  };
  for (const block of Array.isArray(manifest.datablocks) ? manifest.datablocks : []) {
    if (!isRecord(block)) continue;
    for (const primitive of Array.isArray(block.primitives) ? block.primitives : []) {
      if (!isRecord(primitive)) continue;
      attributes(primitive.attributes);
      if (isRecord(primitive.indices)) add(primitive.indices.data);
      for (const target of Array.isArray(primitive.morphTargets) ? primitive.morphTargets : []) attributes(target);
    }
  }
  for (const clip of Array.isArray(manifest.bakedClips) ? manifest.bakedClips : []) {
    if (!isRecord(clip)) continue;
    for (const channel of Array.isArray(clip.channels) ? clip.channels : []) {
      if (!isRecord(channel)) continue;
      add(channel.input);
      add(channel.output);
    }
  }
  for (const image of Array.isArray(manifest.images) ? manifest.images : []) {
    if (isRecord(image) && typeof image.uri === 'string') names.add(entryName(image.uri));
  }
  for (const font of Array.isArray(manifest.fonts) ? manifest.fonts : []) {
    if (isRecord(font) && typeof font.file === 'string') names.add(entryName(font.file));
  }
  return names;
}

/**
 * The blobs an archive carries, in ascending name order: those the manifest
 * refers to, and every lighting environment and material package.
 */
export function blobsToWrite(manifest: Manifest, blobs: Map<string, Uint8Array>): { name: string; data: Uint8Array }[] {
  const referenced = referencedBlobs(manifest);
  return [...blobs.keys()]
    .filter((name) => referenced.has(name) || name.startsWith('assets/ibl/') || name.startsWith('assets/materials/'))
    .sort()
    .map((name) => ({ name, data: blobs.get(name)! }));
}
