import { isRecord, nodesOf, type EditorNode, type Manifest, type NodeMap, type Vec3 } from './manifest';

export type Quat = [number, number, number, number];

/** Euler radians composed X then Y then Z (Qx·Qy·Qz) into a quaternion [x, y, z, w]. */
export function eulerXyzToQuat([x, y, z]: Vec3): Quat {
  const c1 = Math.cos(x / 2), c2 = Math.cos(y / 2), c3 = Math.cos(z / 2);
  const s1 = Math.sin(x / 2), s2 = Math.sin(y / 2), s3 = Math.sin(z / 2);
  return [
    s1 * c2 * c3 + c1 * s2 * s3,
    c1 * s2 * c3 - s1 * c2 * s3,
    c1 * c2 * s3 + s1 * s2 * c3,
    c1 * c2 * c3 - s1 * s2 * s3,
  ];
}

/** The XYZ Euler angles (radians) of a quaternion; the inverse of eulerXyzToQuat. */
export function quatToEulerXyz(q: Quat): Vec3 {
  const len = Math.hypot(q[0], q[1], q[2], q[3]) || 1;
  const [x, y, z, w] = [q[0] / len, q[1] / len, q[2] / len, q[3] / len];
  const m11 = 1 - 2 * (y * y + z * z);
  const m12 = 2 * (x * y - z * w);
  const m13 = 2 * (x * z + y * w);
  const m22 = 1 - 2 * (x * x + z * z);
  const m23 = 2 * (y * z - x * w);
  const m32 = 2 * (y * z + x * w);
  const m33 = 1 - 2 * (x * x + y * y);
  const ry = Math.asin(Math.min(1, Math.max(-1, m13)));
  if (Math.abs(m13) < 0.9999999) return clean([Math.atan2(-m23, m33), ry, Math.atan2(-m12, m11)]);
  return clean([Math.atan2(m32, m22), ry, 0]);
}

/** Turns -0 into 0 so identity rotations read as plain zeros in files. */
function clean(v: Vec3): Vec3 {
  return v.map((n) => (Object.is(n, -0) ? 0 : n)) as Vec3;
}

function vec3(value: unknown, fallback: Vec3): Vec3 {
  return Array.isArray(value) && value.length === 3 && value.every((n) => typeof n === 'number')
    ? [value[0], value[1], value[2]]
    : fallback;
}

const HOSTED = ['datablock', 'generator', 'effector', 'field', 'deformer'] as const;

/** The editor's node map from the canonical node list (quaternions and child indices). */
export function nodeMapFromCanonical(list: unknown[]): NodeMap {
  const parentOf = new Map<number, string>();
  list.forEach((node) => {
    if (!isRecord(node) || typeof node.uid !== 'string') return;
    for (const child of Array.isArray(node.children) ? node.children : []) {
      if (typeof child === 'number') parentOf.set(child, node.uid);
    }
  });
  const map: NodeMap = {};
  list.forEach((node, index) => {
    if (!isRecord(node) || typeof node.uid !== 'string') return;
    const rotation = Array.isArray(node.rotation) && node.rotation.length === 4 ? (node.rotation as Quat) : null;
    const editor: EditorNode = {
      id: node.uid,
      name: typeof node.name === 'string' ? node.name : '',
      kind: typeof node.kind === 'string' ? node.kind : 'group',
      position: vec3(node.translation, [0, 0, 0]),
      rotation: rotation ? quatToEulerXyz(rotation) : [0, 0, 0],
      scale: vec3(node.scale, [1, 1, 1]),
      parent: parentOf.get(index) ?? null,
    };
    for (const key of HOSTED) if (typeof node[key] === 'string') editor[key] = node[key] as string;
    if (node.visible === false) editor.visible = false;
    if (Array.isArray(node.tags) && node.tags.length > 0) editor.tags = node.tags as Record<string, unknown>[];
    if (Array.isArray(node.weights) && node.weights.length > 0) editor.weights = node.weights as number[];
    map[node.uid] = editor;
  });
  return map;
}

/**
 * The canonical node list of the editor's node map, in the map's key order:
 * rotations as quaternions, parents as child indices. Nodes whose parent is
 * not in the map are roots.
 */
export function canonicalNodesFromMap(map: NodeMap): Record<string, unknown>[] {
  const ids = Object.keys(map);
  const index = new Map(ids.map((id, i) => [id, i]));
  const children = new Map<string, number[]>();
  ids.forEach((id, i) => {
    const parent = map[id]!.parent;
    if (parent && index.has(parent) && parent !== id) {
      const list = children.get(parent) ?? [];
      list.push(i);
      children.set(parent, list);
    }
  });
  return ids.map((id) => {
    const node = map[id]!;
    const out: Record<string, unknown> = { uid: id };
    if (node.name) out.name = node.name;
    out.kind = node.kind || 'group';
    out.translation = vec3(node.position, [0, 0, 0]);
    out.rotation = eulerXyzToQuat(vec3(node.rotation, [0, 0, 0]));
    out.scale = vec3(node.scale, [1, 1, 1]);
    const kids = children.get(id);
    if (kids && kids.length > 0) out.children = kids;
    for (const key of HOSTED) if (typeof node[key] === 'string') out[key] = node[key];
    if (node.weights && node.weights.length > 0) out.weights = node.weights;
    out.visible = node.visible !== false;
    if (node.tags && node.tags.length > 0) out.tags = node.tags;
    return out;
  });
}

/** A node and every node under it, the node first. */
export function subtreeIds(manifest: Manifest, rootIds: Iterable<string>): Set<string> {
  const nodes = nodesOf(manifest);
  const byParent = new Map<string, string[]>();
  for (const node of Object.values(nodes)) {
    if (!node.parent) continue;
    const list = byParent.get(node.parent) ?? [];
    list.push(node.id);
    byParent.set(node.parent, list);
  }
  const out = new Set<string>();
  const stack = [...rootIds].filter((id) => id in nodes);
  while (stack.length > 0) {
    const id = stack.pop()!;
    if (out.has(id)) continue;
    out.add(id);
    stack.push(...(byParent.get(id) ?? []));
  }
  return out;
}
