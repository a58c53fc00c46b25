/**
 * The Create menu's items that add an object with a command of their own, as
 * one table: the menu id, and how it becomes a command from the open scene and
 * the orbit camera. The new object is selected, so the person sees what came.
 * Items whose objects this build cannot make yet (shapes, generators, text,
 * effectors, fields, deformers, tags, environments) stay with their listeners.
 */
import type { EditorCore } from '../core/editorCore';
import type { Params } from '../commands/base';
import { newCameraPlacement, type OrbitPose } from '../viewport/orbitCamera';

export interface CreateContext {
  /** The viewport's orbit camera, or null when no viewport has shown the scene yet. */
  orbitPose: OrbitPose | null;
}

interface CreateItem {
  type: string;
  params(context: CreateContext): Params;
}

export const CREATE_ITEMS: Record<string, CreateItem> = {
  'create.camera': {
    type: 'camera.add',
    params: ({ orbitPose }) => {
      if (!orbitPose) return { rotationOrder: 'yxz' };
      const { position, euler } = newCameraPlacement(orbitPose);
      return { position, rotation: euler, rotationOrder: 'yxz' };
    },
  },
  'create.light.directional': { type: 'light.create', params: () => ({ lightType: 'directional' }) },
  'create.light.point': { type: 'light.create', params: () => ({ lightType: 'point' }) },
  'create.light.spot': { type: 'light.create', params: () => ({ lightType: 'spot' }) },
};

/** Runs a Create item; false when the id is not one of the table's. A refusal shows as the core's notice. */
export function runCreateItem(core: EditorCore, id: string, context: CreateContext): boolean {
  const item = CREATE_ITEMS[id];
  if (!item) return false;
  const result = core.dispatchResult(item.type, item.params(context));
  if (result.ok && typeof result.value === 'string') core.dispatch('selection.set', { nodeIds: [result.value] });
  return true;
}
