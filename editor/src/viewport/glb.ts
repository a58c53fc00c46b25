// Reading the viewport GLB for what the renderer does not tell: which entity belongs to which glTF
// node, and how many triangles and vertices each node draws.
import type { PolygonCount } from './polygonReadout';

const GLB_MAGIC = 0x46546c67; // "glTF"
const CHUNK_JSON = 0x4e4f534a;
const CHUNK_BIN = 0x004e4942;

interface GltfJson {
  scene?: number;
  scenes?: Array<{ nodes?: number[] }>;
  nodes?: Array<{ name?: string; mesh?: number; children?: number[] }>;
  meshes?: Array<{ primitives?: Array<{ mode?: number; indices?: number; attributes?: Record<string, number> }> }>;
  accessors?: Array<{ count?: number }>;
  [key: string]: unknown;
}

export interface ParsedGlb {
  json: GltfJson;
  /** The binary chunk as it is in the file (a view, not a copy); null when there is none. */
  bin: Uint8Array | null;
}

export function parseGlb(bytes: Uint8Array): ParsedGlb {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.byteLength < 20 || view.getUint32(0, true) !== GLB_MAGIC) throw new Error('not a GLB file (no glTF header)');
  if (view.getUint32(4, true) !== 2) throw new Error(`GLB version ${view.getUint32(4, true)} is not 2`);
  const total = Math.min(view.getUint32(8, true), bytes.byteLength);
  let offset = 12;
  let json: GltfJson | null = null;
  let bin: Uint8Array | null = null;
  while (offset + 8 <= total) {
    const length = view.getUint32(offset, true);
    const type = view.getUint32(offset + 4, true);
    const start = offset + 8;
    if (start + length > total) throw new Error('GLB chunk runs past the end of the file');
    const chunk = bytes.subarray(start, start + length);
    if (type === CHUNK_JSON && json === null) json = JSON.parse(new TextDecoder().decode(chunk)) as GltfJson;
    else if (type === CHUNK_BIN && bin === null) bin = chunk;
    offset = start + length + ((4 - (length % 4)) % 4);
  }
  if (!json) throw new Error('GLB has no JSON chunk');
  return { json, bin };
}

function pad4(length: number): number {
  return (4 - (length % 4)) % 4;
}

export function writeGlb(json: object, bin: Uint8Array | null): Uint8Array {
  const text = new TextEncoder().encode(JSON.stringify(json));
  const jsonLength = text.byteLength + pad4(text.byteLength);
  const binLength = bin ? bin.byteLength + pad4(bin.byteLength) : 0;
  const total = 12 + 8 + jsonLength + (bin ? 8 + binLength : 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint32(0, GLB_MAGIC, true);
  view.setUint32(4, 2, true);
  view.setUint32(8, total, true);
  view.setUint32(12, jsonLength, true);
  view.setUint32(16, CHUNK_JSON, true);
  out.set(text, 20);
  out.fill(0x20, 20 + text.byteLength, 20 + jsonLength); // JSON pads with spaces
  if (bin) {
    const at = 20 + jsonLength;
    view.setUint32(at, binLength, true);
    view.setUint32(at + 4, CHUNK_BIN, true);
    out.set(bin, at + 8);
  }
  return out;
}

/** The name a node carries in the renderer, so its entities can be found by index. */
export function nodeTag(index: number): string {
  return `orbel-node#${index}`;
}

/**
 * A copy of the GLB whose nodes are named by their index: the renderer names entities after nodes
 * but does not say which node an entity came from, and source names need not be unique.
 */
export function tagNodes(bytes: Uint8Array): Uint8Array {
  const { json, bin } = parseGlb(bytes);
  const nodes = (json.nodes ?? []).map((node, i) => ({ ...node, name: nodeTag(i) }));
  return writeGlb({ ...json, nodes }, bin);
}

function primitiveCount(json: GltfJson, primitive: { mode?: number; indices?: number; attributes?: Record<string, number> }): PolygonCount {
  const accessors = json.accessors ?? [];
  const vertices = accessors[primitive.attributes?.POSITION ?? -1]?.count ?? 0;
  const drawn = primitive.indices !== undefined ? (accessors[primitive.indices]?.count ?? 0) : vertices;
  const mode = primitive.mode ?? 4;
  let triangles = 0;
  if (mode === 4) triangles = Math.floor(drawn / 3);
  else if (mode === 5 || mode === 6) triangles = Math.max(0, drawn - 2);
  return { triangles, vertices };
}

/** Triangles and vertices of each node's own mesh (zero for nodes without one), by node index. */
export function nodePolygonCounts(json: GltfJson): PolygonCount[] {
  const meshCounts = (json.meshes ?? []).map((mesh) =>
    (mesh.primitives ?? []).reduce<PolygonCount>(
      (sum, p) => {
        const c = primitiveCount(json, p);
        return { triangles: sum.triangles + c.triangles, vertices: sum.vertices + c.vertices };
      },
      { triangles: 0, vertices: 0 },
    ),
  );
  return (json.nodes ?? []).map((node) => (node.mesh !== undefined && meshCounts[node.mesh] ? meshCounts[node.mesh] : { triangles: 0, vertices: 0 }));
}

/** The nodes under `roots` (themselves included), each once even if the file repeats a child. */
export function subtreeNodes(json: GltfJson, roots: readonly number[]): number[] {
  const nodes = json.nodes ?? [];
  const seen = new Set<number>();
  const stack = [...roots];
  while (stack.length) {
    const i = stack.pop()!;
    if (seen.has(i) || !nodes[i]) continue;
    seen.add(i);
    stack.push(...(nodes[i].children ?? []));
  }
  return [...seen].sort((a, b) => a - b);
}

/** The nodes the default scene draws (every node when the file names no scene). */
export function drawnNodes(json: GltfJson): number[] {
  const scene = json.scenes?.[json.scene ?? 0];
  return scene ? subtreeNodes(json, scene.nodes ?? []) : (json.nodes ?? []).map((_, i) => i);
}
