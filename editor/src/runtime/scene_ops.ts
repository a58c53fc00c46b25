import { OrbelError } from './errors';
import type { Manifest, RuntimeModule } from './types';

type Json = Record<string, unknown>;

/** The picture facts material checks need: one entry per `textures` entry (its size, or null when unknown). */
export interface ScenePictures {
  textures: ({ width: number; height: number } | null)[];
  textureUnits?: number;
}

export type MaterialFamily = 'mesh' | 'generated' | 'instanced';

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
