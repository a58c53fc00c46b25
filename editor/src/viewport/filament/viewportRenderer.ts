// One Filament engine drawing one canvas: the main asset, the lighting environment and the orbit
// camera. React-free so the component only wires events to it.
import { nodeTag, tagNodes } from '../glb';
import { poseMatrix, type NodePose } from '../nodePose';
import { usableClip, type SceneCameraView } from '../sceneCameras';
import { clipPlanes, DEFAULT_APERTURE, orbitEye, sphereOfBox, type BoundingSphere, type OrbitPose } from '../orbitCamera';
import { createGrid, type DecorationEngine, type GeometryApi, type Grid, type Material, type ViewportMaterialName } from './decorations';
import { installEnvironment, type EnvironmentBytes, type InstalledEnvironment } from './environment';
import { createGlyphSet, type GlyphSet, type Helper } from './glyphs';
import { createHandles, type Handles } from './handles';
import { applyRenderSettings } from './renderSettings';
import type { Axis, HandleMode } from '../handleDrag';
import type { Vec3 } from '../vec3';
import type { AssetLoader, Camera, Engine, Entity, FilamentAsset, FilamentModule, Renderer, Scene, SwapChain, View } from './types';
import { installWebGL2Shim, type ShimmableContext } from './webgl2Shim';

/** The options Filament 1.9.2 itself asks for; getContext hands the same context back to it. */
const CONTEXT_OPTIONS = { majorVersion: 2, minorVersion: 0, antialias: false, depth: true, alpha: false };
/** Behind the sky, before the environment arrives. */
const CLEAR_COLOR: [number, number, number, number] = [0.11, 0.12, 0.14, 1];
/** Shutter 1/125 s at ISO 100 with the orbit camera's f/16: the exposure the lighting intensity suits. */
const SHUTTER_SPEED = 1 / 125;
const SENSITIVITY = 100;

interface TransformApi {
  getInstance(entity: Entity): { delete(): void };
  setTransform(instance: unknown, matrix: Float32Array): void;
}

interface RenderableApi {
  setLayerMask(instance: unknown, select: number, values: number): void;
  hasComponent(entity: Entity): boolean;
  getInstance(entity: Entity): { delete(): void };
  getPrimitiveCount(instance: unknown): number;
  getMaterialInstanceAt(instance: unknown, primitive: number): unknown;
  setMaterialInstanceAt(instance: unknown, primitive: number, materialInstance: unknown): void;
}

export interface LoadedAsset {
  /** The scene's bounding sphere, for framing. */
  bounds: BoundingSphere;
  /** Node id → the renderer entities drawn for it. */
  entitiesByNode: Map<string, Entity[]>;
}

export class ViewportRenderer {
  private readonly engine: Engine;
  private readonly swapChain: SwapChain;
  private readonly renderer: Renderer;
  private readonly scene: Scene;
  private readonly view: View;
  private readonly cameraEntity: Entity;
  private readonly camera: Camera;
  private readonly loader: AssetLoader;
  private asset: FilamentAsset | null = null;
  private environment: InstalledEnvironment | null = null;
  private materials = new Map<ViewportMaterialName, Material>();
  private grid: Grid | null = null;
  private gridVisible = true;
  private clay: { instance: unknown; saved: Array<{ entity: Entity; primitive: number; original: unknown }> } | null = null;
  private clayWanted = false;
  private entitiesByNode = new Map<string, Entity[]>();
  private handles: Handles | null = null;
  private glyphs: GlyphSet | null = null;
  private sceneRadius = 0;
  /** Loads run one after another: a replaced asset is destroyed only once its resources are in. */
  private loading: Promise<unknown> = Promise.resolve();
  private generation = 0;
  private disposed = false;

  /** Installs the WebGL2 shim on the canvas's context and starts an engine on it. */
  constructor(
    private readonly Filament: FilamentModule,
    private readonly canvas: HTMLCanvasElement,
  ) {
    const gl = canvas.getContext('webgl2', CONTEXT_OPTIONS);
    if (!gl) throw new Error('this browser gives the viewport no WebGL2 context');
    installWebGL2Shim(gl as unknown as ShimmableContext);
    this.engine = Filament.Engine.create(canvas, CONTEXT_OPTIONS);
    this.swapChain = this.engine.createSwapChain();
    this.renderer = this.engine.createRenderer();
    this.renderer.setClearOptions({ clearColor: CLEAR_COLOR, clear: true });
    this.scene = this.engine.createScene();
    this.view = this.engine.createView();
    this.cameraEntity = Filament.EntityManager.get().create();
    this.camera = this.engine.createCamera(this.cameraEntity);
    this.camera.setExposure(DEFAULT_APERTURE, SHUTTER_SPEED, SENSITIVITY);
    this.view.setCamera(this.camera);
    this.view.setScene(this.scene);
    this.loader = this.engine.createAssetLoader();
  }

  /**
   * Replaces the main asset (null empties the scene). Resolves when its resources are decoded, or
   * with null when a later call replaced it first.
   */
  setAsset(glb: Uint8Array | null, nodeIndex: ReadonlyMap<string, number> = new Map()): Promise<LoadedAsset | null> {
    const generation = ++this.generation;
    const run = this.loading.then(() => (this.disposed || generation !== this.generation ? null : this.load(glb, nodeIndex)));
    this.loading = run.catch(() => undefined);
    return run;
  }

  private async load(glb: Uint8Array | null, nodeIndex: ReadonlyMap<string, number>): Promise<LoadedAsset | null> {
    this.removeAsset();
    if (!glb) {
      this.sceneRadius = 0;
      this.grid?.fit(0);
      return { bounds: { center: [0, 0, 0], radius: 0 }, entitiesByNode: new Map() };
    }
    const asset = this.loader.createAssetFromBinary(tagNodes(glb));
    if (!asset) throw new Error('the renderer could not read the scene GLB');
    this.asset = asset;
    this.scene.addEntities(asset.getEntities());
    // Decode one picture a millisecond rather than Filament's default of one every 30 ms.
    await new Promise<void>((resolve) => asset.loadResources(resolve, null, null, 1));
    if (this.disposed) {
      this.destroyNow();
      return null;
    }
    const box = asset.getBoundingBox();
    const bounds = sphereOfBox([box.min[0], box.min[1], box.min[2]], [box.max[0], box.max[1], box.max[2]]);
    this.sceneRadius = bounds.radius;
    this.grid?.fit(bounds.radius);
    if (this.clayWanted) this.applyClay();
    const entitiesByNode = new Map<string, Entity[]>();
    for (const [id, index] of nodeIndex) {
      const entities = asset.getEntitiesByName(nodeTag(index));
      if (entities.length) entitiesByNode.set(id, entities);
    }
    this.entitiesByNode = entitiesByNode;
    return { bounds, entitiesByNode };
  }

  /** Poses nodes of the main asset (ids the asset does not draw are passed over). */
  setNodePoses(poses: Readonly<Record<string, NodePose>>): void {
    if (this.disposed || !this.asset) return;
    const tm = (this.engine as unknown as { getTransformManager(): TransformApi }).getTransformManager();
    const rm = (this.engine as unknown as { getRenderableManager(): RenderableApi }).getRenderableManager();
    for (const [id, pose] of Object.entries(poses)) {
      const entities = this.entitiesByNode.get(id);
      if (!entities) continue;
      const matrix = poseMatrix(pose);
      for (const entity of entities) {
        const ti = tm.getInstance(entity);
        tm.setTransform(ti, matrix);
        ti.delete();
        if (pose.visible !== undefined && rm.hasComponent(entity)) {
          const ri = rm.getInstance(entity);
          rm.setLayerMask(ri, 0xff, pose.visible ? 1 : 0);
          ri.delete();
        }
      }
    }
  }

  private removeAsset(): void {
    if (!this.asset) return;
    this.restoreMaterials();
    this.entitiesByNode = new Map();
    this.scene.removeEntities(this.asset.getEntities());
    this.loader.destroyAsset(this.asset);
    this.asset = null;
  }

  /**
   * Takes the viewport's own compiled materials (name → package bytes) and builds the decorations
   * that use them. Throws when the engine refuses a package.
   */
  setMaterials(packages: ReadonlyMap<ViewportMaterialName, Uint8Array>): void {
    if (this.disposed || this.materials.size) return;
    const engine = this.engine as DecorationEngine;
    for (const [name, bytes] of packages) {
      const material = engine.createMaterial(bytes);
      if (!material) throw new Error(`the renderer refused the ${name} material`);
      this.materials.set(name, material);
    }
    const gridMaterial = this.materials.get('grid');
    if (gridMaterial) {
      this.grid = createGrid(this.Filament as unknown as GeometryApi, engine, this.scene, gridMaterial);
      this.grid.fit(this.sceneRadius);
      this.grid.setVisible(this.gridVisible);
    }
    if (this.clayWanted) this.applyClay();
  }

  /** Names of the viewport materials the engine has taken. */
  materialNames(): ViewportMaterialName[] {
    return [...this.materials.keys()];
  }

  /** Materials off: every object of the main asset draws in the clay material. */
  setClay(on: boolean): void {
    this.clayWanted = on;
    if (this.disposed) return;
    if (on) this.applyClay();
    else this.restoreMaterials();
  }

  private renderables(): { rm: RenderableApi; entities: Entity[] } | null {
    if (!this.asset) return null;
    const rm = (this.engine as unknown as { getRenderableManager(): RenderableApi }).getRenderableManager();
    return { rm, entities: this.asset.getEntities().filter((e) => rm.hasComponent(e)) };
  }

  private applyClay(): void {
    const clayMaterial = this.materials.get('clay');
    const found = this.renderables();
    if (!clayMaterial || !found || this.clay) return;
    const instance = clayMaterial.createInstance();
    instance.setFloat3Parameter('baseColor', [0.62, 0.62, 0.6]);
    const saved: Array<{ entity: Entity; primitive: number; original: unknown }> = [];
    for (const entity of found.entities) {
      const ri = found.rm.getInstance(entity);
      for (let i = 0; i < found.rm.getPrimitiveCount(ri); i++) {
        saved.push({ entity, primitive: i, original: found.rm.getMaterialInstanceAt(ri, i) });
        found.rm.setMaterialInstanceAt(ri, i, instance);
      }
      ri.delete();
    }
    this.clay = { instance, saved };
  }

  private restoreMaterials(): void {
    const clay = this.clay;
    const found = this.renderables();
    if (!clay) return;
    this.clay = null;
    if (found) {
      for (const { entity, primitive, original } of clay.saved) {
        const ri = found.rm.getInstance(entity);
        found.rm.setMaterialInstanceAt(ri, primitive, original);
        ri.delete();
      }
    }
    (this.engine as DecorationEngine).destroyMaterialInstance(clay.instance as never);
  }

  /**
   * Shows the transform handles of `mode` at the pivot, `size` world units long, with `highlight`
   * brightened; null hides them. False while the handle material has not arrived.
   */
  setHandles(shown: { mode: HandleMode; pivot: Vec3; size: number; highlight: Axis | null } | null): boolean {
    if (this.disposed) return false;
    if (!shown || this.handles?.mode !== shown?.mode) {
      this.handles?.dispose();
      this.glyphs?.dispose();
      this.handles = null;
    }
    if (!shown) return true;
    const material = this.materials.get('handle');
    if (!material) return false;
    this.handles ??= createHandles(this.Filament as unknown as GeometryApi, this.engine as DecorationEngine, this.scene, material, shown.mode);
    this.handles.setPose(shown.pivot, shown.size);
    this.handles.setHighlight(shown.highlight);
    return true;
  }

  /** Shows these helpers' glyphs (an empty list shows none); false while the overlay material has not arrived. */
  setHelpers(helpers: readonly Helper[], size: (position: Vec3) => number): boolean {
    if (this.disposed) return false;
    const material = this.materials.get('overlay');
    if (!material) return false;
    this.glyphs ??= createGlyphSet(this.Filament as unknown as GeometryApi, this.engine as DecorationEngine, this.scene, material);
    this.glyphs.update(helpers, size);
    return true;
  }

  setGridVisible(visible: boolean): void {
    this.gridVisible = visible;
    this.grid?.setVisible(visible);
  }

  private readonly renderSettingsWarned = new Set<string>();

  /** Applies the manifest's render settings; returns warnings for options skipped (each given once). */
  setRenderSettings(settings: unknown): string[] {
    if (this.disposed) return [];
    return applyRenderSettings({ view: this.view, Filament: this.Filament, engine: this.engine }, settings, this.renderSettingsWarned);
  }

  /** Replaces the lighting environment. */
  setEnvironment(bytes: EnvironmentBytes | null): void {
    if (this.disposed) return;
    this.environment?.dispose();
    this.environment = null;
    if (bytes) this.environment = installEnvironment(this.Filament, this.engine, this.scene, bytes);
  }

  /** Sizes the drawing buffer to the canvas's box in device pixels; returns that size. */
  resize(devicePixelRatio = globalThis.devicePixelRatio || 1): { width: number; height: number } {
    const width = Math.max(1, Math.round(this.canvas.clientWidth * devicePixelRatio));
    const height = Math.max(1, Math.round(this.canvas.clientHeight * devicePixelRatio));
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    this.view.setViewport([0, 0, width, height]);
    return { width, height };
  }

  /** Draws one frame through the orbit camera, or through a scene camera when one is given. */
  render(pose: OrbitPose, sceneCamera: SceneCameraView | null = null): void {
    if (this.disposed) return;
    const aspect = this.canvas.width / Math.max(1, this.canvas.height);
    if (sceneCamera) {
      const { near, far } = usableClip(sceneCamera);
      this.camera.setProjectionFov(sceneCamera.fovDeg, aspect, near, far, this.Filament.Camera$Fov.VERTICAL);
      this.camera.setModelMatrix(poseMatrix({ position: sceneCamera.position, rotation: sceneCamera.rotation, scale: [1, 1, 1] }));
    } else {
      const { near, far } = clipPlanes(pose);
      this.camera.setProjectionFov(pose.fovDeg, aspect, near, far, this.Filament.Camera$Fov.VERTICAL);
      const eye = orbitEye(pose);
      this.camera.lookAt([eye[0], eye[1], eye[2]], [pose.target[0], pose.target[1], pose.target[2]], [0, 1, 0]);
    }
    this.renderer.render(this.swapChain, this.view);
  }

  /**
   * Frees the engine. A load still decoding keeps it alive until it finishes, since the decoder
   * works on the engine between frames.
   */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.generation++;
    void this.loading.then(() => this.destroyNow());
  }

  private destroyed = false;

  private destroyNow(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    try {
      this.environment?.dispose();
      this.removeAsset();
      this.grid?.dispose();
      this.handles?.dispose();
      this.glyphs?.dispose();
      for (const material of this.materials.values()) (this.engine as DecorationEngine).destroyMaterial(material);
      this.loader.delete();
      this.engine.destroyCameraComponent(this.cameraEntity);
      this.engine.destroyEntity(this.cameraEntity);
      this.engine.destroyView(this.view);
      this.engine.destroyScene(this.scene);
      this.engine.destroyRenderer(this.renderer);
      this.engine.destroySwapChain(this.swapChain);
      this.Filament.Engine.destroy(this.engine);
    } catch (err) {
      // A lost context can make teardown calls fail; the fresh engine does not depend on them.
      console.warn('[viewport] engine teardown:', err);
    }
  }
}
