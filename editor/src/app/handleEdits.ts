import type { NodeMap, Vec3 } from '../core/manifest';
import type { AxisChange } from '../viewport/handleDrag';

export interface TransformEdit {
  target: string;
  translation?: Vec3;
  rotation?: Vec3;
  scale?: Vec3;
}

/**
 * One drag step's per-axis values as transform edits: one per object, carrying
 * only the parts the step touched, each a whole vector (the node's other axes
 * as they are). Objects that are gone are skipped.
 */
export function transformEdits(changes: readonly AxisChange[], nodes: NodeMap): TransformEdit[] {
  const byObject = new Map<string, AxisChange[]>();
  for (const c of changes) byObject.set(c.id, [...(byObject.get(c.id) ?? []), c]);
  const edits: TransformEdit[] = [];
  for (const [id, list] of byObject) {
    const node = nodes[id];
    if (!node) continue;
    const parts = { translation: [...node.position] as Vec3, rotation: [...node.rotation] as Vec3, scale: [...node.scale] as Vec3 };
    const edit: TransformEdit = { target: `/node/${id}` };
    for (const c of list) {
      parts[c.property][c.axis] = c.value;
      edit[c.property] = parts[c.property];
    }
    edits.push(edit);
  }
  return edits;
}
