// Helper glyphs drawn above the scene (the overlay material: no depth test or write) at a high draw
// priority, one renderable per helper sharing one mesh and one material instance per kind.
import { GLYPH_COLOURS, GLYPH_KINDS, glyphMesh, type GlyphKind } from '../glyphMesh';
import { meshBounds } from '../handleMesh';
import { poseMatrix } from '../nodePose';
import type { Vec3 } from '../vec3';
import type { DecorationEngine, GeometryApi, Material, MaterialInstance } from './decorations';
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
  const kinds = new Map<GlyphKind, { vb: unknown; ib: unknown; count: number; instance: MaterialInstance; box: { center: [number, number, number]; halfExtent: [number, number, number] } }>();
  const kindOf = (kind: GlyphKind) => {
    let k = kinds.get(kind);
    if (!k) {
      const mesh = glyphMesh(kind);
      const vb = F.VertexBuffer.Builder()
        .vertexCount(mesh.positions.length / 3)
        .bufferCount(1)
        .attribute(F.VertexAttribute.POSITION, 0, F.VertexBuffer$AttributeType.FLOAT3, 0, 12)
        .build(engine);
      vb.setBufferAt(engine, 0, mesh.positions);
      const ib = F.IndexBuffer.Builder().indexCount(mesh.indices.length).bufferType(F.IndexBuffer$IndexType.USHORT).build(engine);
      ib.setBuffer(engine, mesh.indices);
      const instance = material.createInstance();
      instance.setFloat4Parameter('color', GLYPH_COLOURS[kind]);
      const { min, max } = meshBounds(mesh);
      const box = {
        center: [0, 1, 2].map((i) => (min[i] + max[i]) / 2) as [number, number, number],
        halfExtent: [0, 1, 2].map((i) => (max[i] - min[i]) / 2) as [number, number, number],
      };
      k = { vb, ib, count: mesh.indices.length, instance, box };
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
            .geometry(0, F.RenderableManager$PrimitiveType.TRIANGLES, k.vb as never, k.ib as never)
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
        engine.destroyVertexBuffer(k.vb as never);
        engine.destroyIndexBuffer(k.ib as never);
        engine.destroyMaterialInstance(k.instance);
      }
      kinds.clear();
    },
  };
}
