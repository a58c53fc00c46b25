import { OrbelError } from './errors';
import type { Manifest, RuntimeModule } from './types';

type Json = Record<string, unknown>;

/** The picture facts material checks need: one entry per `textures` entry (its size, or null when unknown). */
export interface ScenePictures {
  textures: ({ width: number; height: number } | null)[];
  textureUnits?: number;
}

export type MaterialFamily = 'mesh' | 'generated' | 'instanced';

/** A picture's header: size and sample layout, read without decoding pixels. */
export interface ImageInfo {
  format: 'png' | 'jpeg';
  width: number;
  height: number;
  bitDepth: number;
  channels: number;
  progressive: boolean;
}

/** The state of a material's stored package on one family of objects. */
export interface MaterialPackageInfo {
  material: string;
  family: MaterialFamily;
  graphKey: string | null;
  status: 'flat' | 'current' | 'stale' | 'missing';
  reason: string | null;
  package: string | null;
  path: string | null;
  materialVersion: number | null;
  blending: string | null;
  requires: string[] | null;
  castShadows: boolean | null;
  instanceColors: boolean | null;
}

export type Rgb = [number, number, number];

/**
 * The stateless operations on a scene's content (lights, cameras, render settings, materials, tags), answered
 * by the runtime core. Refusals throw OrbelError: `scene.unknown`, `scene.range`, `scene.input` or
 * `argument.invalid`.
 */
export class SceneOps {
  constructor(private readonly module: RuntimeModule) {}

  /** Metres a point or spot light reaches without a `range`; null for a directional light. */
  lightRange(lightType: string, intensity: number): number | null {
    return this.call('lightRange', lightType, intensity);
  }
  defaultLight(): Json {
    return this.call('defaultLight');
  }
  /** True for a scene light equal to the default light, which counts as no light of the scene's own. */
  isDefaultLight(light: Json): boolean {
    return this.call('isDefaultLight', light);
  }
  effectiveLight(light: Json): Json {
    return this.call('effectiveLight', light);
  }
  effectiveCamera(camera: Json): Json {
    return this.call('effectiveCamera', camera);
  }
  /** The camera's quaternion `[x, y, z, w]` from its Euler angles in its rotation order. */
  cameraOrientation(camera: Json): [number, number, number, number] {
    return this.call('cameraOrientation', camera);
  }
  renderingCamera(manifest: Manifest): Json | null {
    return this.call('renderingCamera', manifest);
  }
  cameraNotices(manifest: Manifest): string[] {
    return this.call('cameraNotices', manifest);
  }
  /** null when the scene leaves the renderer's own defaults; else every option filled in. */
  effectiveRenderSettings(settings: Json | null): Json | null {
    return this.call('effectiveRenderSettings', settings);
  }
  renderSettingsForFile(settings: Json): Json {
    return this.call('renderSettingsForFile', settings);
  }
  applyQualityPreset(settings: Json | null, preset: string): Json {
    return this.call('applyQualityPreset', settings, preset);
  }
  /** One setting changed by its dotted path; the preset becomes "CUSTOM". */
  setRenderSetting(settings: Json | null, path: string, value: unknown): Json {
    return this.call('setRenderSetting', settings, path, value);
  }
  renderSettingsProblem(settings: Json): string | null {
    return this.call('renderSettingsProblem', settings);
  }
  pixelationGrid(viewWidth: number, viewHeight: number, pixelsPerPoint: number, size: number): Json {
    return this.call('pixelationGrid', viewWidth, viewHeight, pixelsPerPoint, size);
  }
  toneCurve(operator: string, count: number, maxInput = 1): Json {
    return this.call('toneCurve', operator, count, maxInput);
  }
  /** The material node kinds with their inputs, defaults and choices, and the surface inputs. */
  materialCatalogue(): Json {
    return this.call('materialCatalogue');
  }
  materialGraphProblem(material: Json, pictures?: ScenePictures): string | null {
    return this.call('materialGraphProblem', material, pictures ?? null);
  }
  materialGraphKey(material: Json, family: MaterialFamily): string {
    return this.call('materialGraphKey', material, family);
  }
  effectiveMaterial(material: Json): Json {
    return this.call('effectiveMaterial', material);
  }
  materialDrawPlan(material: Json, family: MaterialFamily, pictures?: ScenePictures): Json {
    return this.call('materialDrawPlan', material, family, pictures ?? null);
  }
  materialPackageRecords(manifest: Manifest): Json {
    return this.call('materialPackageRecords', manifest);
  }
  sampleGradient(gradient: Json, count: number): Json {
    return this.call('sampleGradient', gradient, count);
  }
  sequenceProblem(node: string, sequence: Json, pictures?: ScenePictures): string | null {
    return this.call('sequenceProblem', node, sequence, pictures ?? null);
  }
  /** True when drawing the material's graph needs tangents (a counting normal-map or bump link). */
  materialNeedsTangents(material: Json): boolean {
    return this.call('materialNeedsTangents', material);
  }
  materialPackageInfo(material: Json, family: MaterialFamily, pictures?: ScenePictures): MaterialPackageInfo {
    return this.call('materialPackageInfo', material, family, pictures ?? null);
  }
  /** Reads a PNG or JPEG header; `what` names the picture in refusals ("<what> is not PNG or JPEG"). */
  imageInfo(bytes: Uint8Array, what?: string): ImageInfo {
    const args: unknown[] = [bytesToBase64(bytes)];
    if (what !== undefined) args.push(what);
    return this.call('imageInfo', ...args);
  }
  /** The Image Texture nodes fed by an app picture: material id, node and image input. */
  imageSlots(manifest: Manifest): { material: string; node: string; input: string }[] {
    return this.call('imageSlots', manifest);
  }
  /** Bytes a flipbook's pictures take as RGBA8 texture-array layers (one per distinct texture). */
  sequenceMemoryBytes(sequence: Json, pictures: ScenePictures): number {
    return this.call('sequenceMemoryBytes', sequence, pictures);
  }
  /** The pictures the material's base colour samples, each with whether it is sRGB. */
  materialSwatchImages(material: Json): { texture: number; srgb: boolean }[] {
    return this.call('materialSwatchImages', material);
  }
  /** `count` linear RGB samples across the look, from each picture's decoded strip keyed by texture index. */
  materialSwatch(material: Json, count: number, strips: Record<number, Rgb[]>): Rgb[] {
    return this.call('materialSwatch', material, count, strips);
  }
  /** The rotation each enabled Look at Camera tag imposes, per node. */
  tagRotations(nodes: Json[], camera: Json | null): Json {
    return this.call('tagRotations', nodes, camera);
  }

  private call<T>(op: string, ...args: unknown[]): T {
    const envelope = this.module.sceneCall(op, JSON.stringify(args));
    if (envelope.error) throw new OrbelError(envelope.error);
    return JSON.parse(envelope.json ?? 'null') as T;
  }
}

// Whole files travel as base64 text: a list of numbers would be several times larger.
function bytesToBase64(bytes: Uint8Array): string {
  let text = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(text);
}
