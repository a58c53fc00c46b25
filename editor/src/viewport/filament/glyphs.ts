// Helper glyphs drawn above the scene (the overlay material: no depth test or write) at a high draw
// priority, one renderable per helper sharing one mesh and one material instance per kind.
import { GLYPH_COLOURS, GLYPH_KINDS, glyphMesh, type GlyphKind } from '../glyphMesh';
import { poseMatrix } from '../nodePose';
import type { Vec3 } from '../vec3';
import { uploadMesh, type DecorationEngine, type GeometryApi, type Material, type MaterialInstance, type UploadedMesh } from './decorations';
import type { Entity, Scene } from './types';

const GLYPH_PRIORITY = 6;

export interface Helper {
  id: string;
  kind: GlyphKind;
  position: Vec3;
  /** Quaternion [x, y, z, w]; absent for helpers without a direction. */
  rotation?: readonly [number, number, number, number];
}

interface TransformApi {
  getInstance(entity: Entity): { delete(): void };
  setTransform(instance: unknown, matrix: Float32Array): void;
}

export interface GlyphSet {
  /** Shows exactly these helpers, each `size(position)` world units across. */
  update(helpers: readonly Helper[], size: (position: Vec3) => number): void;
  dispose(): void;
}

export function createGlyphSet(F: GeometryApi, engine: DecorationEngine, scene: Scene, material: Material): GlyphSet {
  const tm = (engine as unknown as { getTransformManager(): TransformApi }).getTransformManager();
  const kinds = new Map<GlyphKind, UploadedMesh & { instance: MaterialInstance }>();
  const kindOf = (kind: GlyphKind) => {
    let k = kinds.get(kind);
    if (!k) {
      const instance = material.createInstance();
      instance.setFloat4Parameter('color', GLYPH_COLOURS[kind]);
      k = { ...uploadMesh(F, engine, glyphMesh(kind)), instance };
      kinds.set(kind, k);
    }
    return k;
  };
  const shown = new Map<string, { entity: Entity; kind: GlyphKind }>();
  const remove = (id: string) => {
    const g = shown.get(id)!;
    scene.remove(g.entity);
    engine.destroyEntity(g.entity);
    shown.delete(id);
  };
  return {
    update(helpers, size) {
      const wanted = new Set(helpers.map((h) => h.id));
      for (const id of [...shown.keys()]) if (!wanted.has(id)) remove(id);
      for (const h of helpers) {
        if (!GLYPH_KINDS.includes(h.kind)) continue;
        let g = shown.get(h.id);
        if (g && g.kind !== h.kind) {
          remove(h.id);
          g = undefined;
        }
        if (!g) {
          const k = kindOf(h.kind);
          const entity = F.EntityManager.get().create();
          F.RenderableManager.Builder(1)
            .boundingBox(k.box)
            .material(0, k.instance)
            .geometry(0, F.RenderableManager$PrimitiveType.TRIANGLES, k.vb, k.ib)
            .culling(false)
            .castShadows(false)
            .receiveShadows(false)
            .priority(GLYPH_PRIORITY)
            .build(engine, entity);
          scene.addEntity(entity);
          g = { entity, kind: h.kind };
          shown.set(h.id, g);
        }
        const s = size(h.position);
        const ti = tm.getInstance(g.entity);
        tm.setTransform(ti, poseMatrix({ position: h.position, rotation: h.rotation ?? [0, 0, 0, 1], scale: [s, s, s] }));
        ti.delete();
      }
    },
    dispose() {
      for (const id of [...shown.keys()]) remove(id);
      for (const k of kinds.values()) {
        engine.destroyVertexBuffer(k.vb);
        engine.destroyIndexBuffer(k.ib);
        engine.destroyMaterialInstance(k.instance);
      }
      kinds.clear();
    },
  };
}
