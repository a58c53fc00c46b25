// The viewport's own drawings: its materials (compiled by matc at build time and served under
// /materials/) and the ground grid.
import { meshBounds, type Mesh } from '../handleMesh';
import type { Engine, Entity, Scene } from './types';

export const VIEWPORT_MATERIALS = ['overlay', 'handle', 'grid', 'clay'] as const;
export type ViewportMaterialName = (typeof VIEWPORT_MATERIALS)[number];

export interface Material {
  createInstance(): MaterialInstance;
}

export interface MaterialInstance {
  setFloatParameter(name: string, value: number): void;
  setFloat3Parameter(name: string, value: [number, number, number]): void;
  setFloat4Parameter(name: string, value: [number, number, number, number]): void;
}

/** The geometry-building part of the Filament module. */
export interface GeometryApi {
  VertexBuffer: { Builder(): VertexBufferBuilder };
  IndexBuffer: { Builder(): IndexBufferBuilder };
  RenderableManager: { Builder(count: number): RenderableBuilder };
  EntityManager: { get(): { create(): Entity } };
  VertexAttribute: { POSITION: unknown };
  VertexBuffer$AttributeType: { FLOAT3: unknown };
  IndexBuffer$IndexType: { USHORT: unknown };
  RenderableManager$PrimitiveType: { TRIANGLES: unknown };
}

interface VertexBuffer {
  setBufferAt(engine: Engine, index: number, data: Float32Array): void;
}
interface IndexBuffer {
  setBuffer(engine: Engine, data: Uint16Array): void;
}
interface VertexBufferBuilder {
  vertexCount(n: number): VertexBufferBuilder;
  bufferCount(n: number): VertexBufferBuilder;
  attribute(attribute: unknown, buffer: number, type: unknown, offset: number, stride: number): VertexBufferBuilder;
  build(engine: Engine): VertexBuffer;
}
interface IndexBufferBuilder {
  indexCount(n: number): IndexBufferBuilder;
  bufferType(type: unknown): IndexBufferBuilder;
  build(engine: Engine): IndexBuffer;
}
interface RenderableBuilder {
  boundingBox(box: { center: [number, number, number]; halfExtent: [number, number, number] }): RenderableBuilder;
  material(index: number, instance: MaterialInstance): RenderableBuilder;
  geometry(index: number, type: unknown, vb: VertexBuffer, ib: IndexBuffer): RenderableBuilder;
  culling(on: boolean): RenderableBuilder;
  castShadows(on: boolean): RenderableBuilder;
  receiveShadows(on: boolean): RenderableBuilder;
  priority(value: number): RenderableBuilder;
  build(engine: Engine, entity: Entity): void;
}

export interface DecorationEngine extends Engine {
  createMaterial(bytes: Uint8Array): Material;
  destroyMaterial(material: Material): void;
  destroyMaterialInstance(instance: MaterialInstance): void;
  destroyVertexBuffer(vb: VertexBuffer): void;
  destroyIndexBuffer(ib: IndexBuffer): void;
}

type Fetcher = (url: string) => Promise<{ ok: boolean; status: number; arrayBuffer(): Promise<ArrayBuffer> }>;

/** The bytes of every viewport material, fetched once per page; a failure is forgotten for a retry. */
let packages: Promise<Map<ViewportMaterialName, Uint8Array>> | null = null;

/** A positions-only triangle mesh on the GPU, with the box it fills. */
export interface UploadedMesh {
  vb: VertexBuffer;
  ib: IndexBuffer;
  count: number;
  box: { center: [number, number, number]; halfExtent: [number, number, number] };
}

/** Uploads a decoration's mesh (positions and 16-bit indices) as one vertex and one index buffer. */
export function uploadMesh(F: GeometryApi, engine: DecorationEngine, mesh: Mesh): UploadedMesh {
  const vb = F.VertexBuffer.Builder()
    .vertexCount(mesh.positions.length / 3)
    .bufferCount(1)
    .attribute(F.VertexAttribute.POSITION, 0, F.VertexBuffer$AttributeType.FLOAT3, 0, 12)
    .build(engine);
  vb.setBufferAt(engine, 0, mesh.positions);
  const ib = F.IndexBuffer.Builder().indexCount(mesh.indices.length).bufferType(F.IndexBuffer$IndexType.USHORT).build(engine);
  ib.setBuffer(engine, mesh.indices);
  const { min, max } = meshBounds(mesh);
  const box = {
    center: [0, 1, 2].map((i) => (min[i]! + max[i]!) / 2) as [number, number, number],
    halfExtent: [0, 1, 2].map((i) => (max[i]! - min[i]!) / 2) as [number, number, number],
  };
  return { vb, ib, count: mesh.indices.length, box };
}

export function fetchViewportMaterials(fetcher: Fetcher = (url) => fetch(url), base = '/materials/'): Promise<Map<ViewportMaterialName, Uint8Array>> {
  if (!packages) {
    const loading = Promise.all(
      VIEWPORT_MATERIALS.map(async (name) => {
        const url = `${base}${name}.filamat`;
        const response = await fetcher(url);
        if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
        return [name, new Uint8Array(await response.arrayBuffer())] as const;
      }),
    ).then((entries) => new Map(entries));
    packages = loading;
    loading.catch(() => {
      if (packages === loading) packages = null;
    });
  }
  return packages;
}

/** Grid cells a tenth of the power of ten nearest the scene's radius: a 1 m scene gets 10 cm cells. */
export function gridCellSize(sceneRadius: number): number {
  if (!Number.isFinite(sceneRadius) || sceneRadius <= 0) return 1;
  return Math.pow(10, Math.round(Math.log10(sceneRadius)) - 1);
}

export interface Grid {
  entity: Entity;
  setVisible(visible: boolean): void;
  /** Scales the cells and the fading edge to a scene of this radius. */
  fit(sceneRadius: number): void;
  dispose(): void;
}

/** A square on the XZ plane drawn by the grid material; lines fade well before its edge. */
export function createGrid(F: GeometryApi, engine: DecorationEngine, scene: Scene, material: Material): Grid {
  const instance = material.createInstance();
  const entity = F.EntityManager.get().create();
  const half = 1;
  const vb = F.VertexBuffer.Builder()
    .vertexCount(4)
    .bufferCount(1)
    .attribute(F.VertexAttribute.POSITION, 0, F.VertexBuffer$AttributeType.FLOAT3, 0, 12)
    .build(engine);
  const ib = F.IndexBuffer.Builder().indexCount(6).bufferType(F.IndexBuffer$IndexType.USHORT).build(engine);
  let extent = 0;
  const shape = (size: number) => {
    extent = size;
    vb.setBufferAt(engine, 0, new Float32Array([-size, 0, -size, size, 0, -size, size, 0, size, -size, 0, size]));
  };
  shape(half);
  ib.setBuffer(engine, new Uint16Array([0, 1, 2, 2, 3, 0]));
  let built = false;
  const build = () => {
    F.RenderableManager.Builder(1)
      .boundingBox({ center: [0, 0, 0], halfExtent: [extent, 0.001, extent] })
      .material(0, instance)
      .geometry(0, F.RenderableManager$PrimitiveType.TRIANGLES, vb, ib)
      .culling(false)
      .castShadows(false)
      .receiveShadows(false)
      .build(engine, entity);
    built = true;
  };
  let visible = false;
  const grid: Grid = {
    entity,
    setVisible(show) {
      if (show === visible) return;
      visible = show;
      if (show) scene.addEntity(entity);
      else scene.remove(entity);
    },
    fit(sceneRadius) {
      const cell = gridCellSize(sceneRadius);
      const fade = cell * 60;
      instance.setFloatParameter('cellSize', cell);
      instance.setFloatParameter('fadeDistance', fade);
      shape(fade);
      if (!built) build();
    },
    dispose() {
      if (visible) scene.remove(entity);
      engine.destroyEntity(entity);
      engine.destroyVertexBuffer(vb);
      engine.destroyIndexBuffer(ib);
      engine.destroyMaterialInstance(instance);
    },
  };
  grid.fit(1);
  return grid;
}
