// The slice of Filament 1.9.2's web API the viewport uses, typed by what the module really offers
// (its own filament.d.ts misses some of it, e.g. View.setPostProcessingEnabled). Keeping it narrow
// lets tests stand in for the renderer.

export type Float3 = [number, number, number] | Float32Array;
export type Float4 = [number, number, number, number] | Float32Array;

export interface Entity {
  getId(): number;
  delete(): void;
}

export interface Texture {
  readonly __texture?: never;
}

export interface IndirectLight {
  shfloats: number[];
  setIntensity(intensity: number): void;
  getReflectionsTexture(): Texture;
}

export interface IndirectLightBuilder {
  reflections(cubemap: Texture): IndirectLightBuilder;
  irradianceSh(bands: number, sh: Float32Array | number[]): IndirectLightBuilder;
  intensity(value: number): IndirectLightBuilder;
  build(engine: Engine): IndirectLight;
}

export interface Skybox {
  getTexture(): Texture;
}

export interface Camera {
  setProjectionFov(fovDeg: number, aspect: number, near: number, far: number, direction: unknown): void;
  lookAt(eye: Float3, center: Float3, up: Float3): void;
  setModelMatrix(matrix: Float32Array): void;
  setExposure(aperture: number, shutterSpeed: number, sensitivity: number): void;
}

export interface Scene {
  addEntities(entities: Entity[]): void;
  removeEntities(entities: Entity[]): void;
  addEntity(entity: Entity): void;
  remove(entity: Entity): void;
  setIndirectLight(ibl: IndirectLight | null): void;
  setSkybox(sky: Skybox | null): void;
}

export interface View {
  setCamera(camera: Camera): void;
  setScene(scene: Scene): void;
  setViewport(viewport: [number, number, number, number]): void;
  setPostProcessingEnabled?(enabled: boolean): void;
}

export interface Renderer {
  render(swapChain: SwapChain, view: View): void;
  setClearOptions(options: { clearColor?: Float4; clear?: boolean }): void;
}

export type SwapChain = object;

export interface Aabb {
  min: Float3;
  max: Float3;
}

export interface FilamentAsset {
  loadResources(onDone: () => void, onFetched: ((name: string) => void) | null, basePath: string | null, asyncInterval: number | null): void;
  getEntities(): Entity[];
  getEntitiesByName(name: string): Entity[];
  getBoundingBox(): Aabb;
  getRoot(): Entity;
  releaseSourceData?(): void;
}

export interface AssetLoader {
  createAssetFromBinary(bytes: Uint8Array): FilamentAsset | null;
  destroyAsset(asset: FilamentAsset): void;
  delete(): void;
}

export interface Engine {
  createSwapChain(): SwapChain;
  createRenderer(): Renderer;
  createScene(): Scene;
  createView(): View;
  createCamera(entity: Entity): Camera;
  createIblFromKtx(bytes: Uint8Array): IndirectLight;
  createSkyFromKtx(bytes: Uint8Array): Skybox;
  createAssetLoader(): AssetLoader;
  destroySwapChain(swapChain: SwapChain): void;
  destroyRenderer(renderer: Renderer): void;
  destroyView(view: View): void;
  destroyScene(scene: Scene): void;
  destroyCameraComponent(entity: Entity): void;
  destroyIndirectLight(ibl: IndirectLight): void;
  destroySkybox(sky: Skybox): void;
  destroyTexture(texture: Texture): void;
  destroyEntity(entity: Entity): void;
}

/** The module namespace once `Filament.init` has finished. */
export interface FilamentModule {
  init(assets: string[], onReady: () => void): void;
  Engine: { create(canvas: HTMLCanvasElement, options?: object): Engine; destroy(engine: Engine): void };
  EntityManager: { get(): { create(): Entity } };
  IndirectLight: { Builder(): IndirectLightBuilder };
  Camera$Fov: { VERTICAL: unknown; HORIZONTAL: unknown };
}
