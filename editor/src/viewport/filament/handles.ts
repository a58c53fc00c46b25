// The transform handles drawn over the scene: one renderable per axis under a root entity that
// carries the pivot and the on-screen size.
import type { Axis, HandleMode } from '../handleDrag';
import { AXIS_COLOURS, handleMesh } from '../handleMesh';
import type { Vec3 } from '../vec3';
import { uploadMesh, type DecorationEngine, type GeometryApi, type Material, type MaterialInstance } from './decorations';
import type { Entity, Scene } from './types';

/** Drawn after everything else (7 is the highest priority the renderer has). */
const HANDLE_PRIORITY = 7;

interface TransformApi {
  create(entity: Entity): void;
  getInstance(entity: Entity): { delete(): void };
  setParent(instance: unknown, parent: unknown): void;
  setTransform(instance: unknown, matrix: Float32Array): void;
  destroy(entity: Entity): void;
}

export interface Handles {
  readonly mode: HandleMode;
  /** Places the handles at the pivot, `size` world units long. */
  setPose(pivot: Vec3, size: number): void;
  setHighlight(axis: Axis | null): void;
  dispose(): void;
}

type Buffers = { vb: unknown; ib: unknown };

export function createHandles(F: GeometryApi, engine: DecorationEngine, scene: Scene, material: Material, mode: HandleMode): Handles {
  const tm = (engine as unknown as { getTransformManager(): TransformApi }).getTransformManager();
  const entities = F.EntityManager.get();
  const root = entities.create();
  tm.create(root);
  const rootInstance = tm.getInstance(root);
  const parts: Array<{ entity: Entity; instance: MaterialInstance; buffers: Buffers }> = [];
  for (const axis of [0, 1, 2] as const) {
    const { vb, ib, box } = uploadMesh(F, engine, handleMesh(mode, axis));
    const instance = material.createInstance();
    instance.setFloat3Parameter('color', AXIS_COLOURS[axis]);
    instance.setFloatParameter('highlight', 0);
    const entity = entities.create();
    F.RenderableManager.Builder(1)
      .boundingBox(box)
      .material(0, instance)
      .geometry(0, F.RenderableManager$PrimitiveType.TRIANGLES, vb, ib)
      .culling(false)
      .castShadows(false)
      .receiveShadows(false)
      .priority(HANDLE_PRIORITY)
      .build(engine, entity);
    const child = tm.getInstance(entity);
    tm.setParent(child, rootInstance);
    child.delete();
    scene.addEntity(entity);
    parts.push({ entity, instance, buffers: { vb, ib } });
  }
  let disposed = false;
  return {
    mode,
    setPose(pivot, size) {
      const s = Math.max(size, 1e-6);
      tm.setTransform(rootInstance, new Float32Array([s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, pivot[0], pivot[1], pivot[2], 1]));
    },
    setHighlight(axis) {
      parts.forEach((p, i) => p.instance.setFloatParameter('highlight', i === axis ? 1 : 0));
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      for (const p of parts) {
        scene.remove(p.entity);
        engine.destroyEntity(p.entity);
        engine.destroyVertexBuffer(p.buffers.vb as never);
        engine.destroyIndexBuffer(p.buffers.ib as never);
        engine.destroyMaterialInstance(p.instance);
      }
      rootInstance.delete();
      tm.destroy(root);
      engine.destroyEntity(root);
    },
  };
}
