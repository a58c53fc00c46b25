// Lighting environments: the preset KTX pairs served with the editor, fetched once and kept, and
// their installation into a Filament scene.
import type { Engine, FilamentModule, IndirectLight, Scene, Skybox } from './types';

export const ENVIRONMENT_PRESETS = ['studio', 'indoor', 'outdoor', 'overcast', 'sunset', 'night'] as const;
export type EnvironmentPreset = (typeof ENVIRONMENT_PRESETS)[number];
export const DEFAULT_ENVIRONMENT: EnvironmentPreset = 'studio';
/** Suits the camera's default exposure (f/16, 1/125 s, ISO 100). */
export const IBL_INTENSITY = 100000;

export interface EnvironmentBytes {
  /** The pre-filtered reflections cubemap with its spherical harmonics in the "sh" metadata. */
  ibl: Uint8Array;
  /** The sky cubemap; null when the environment has none. */
  skybox: Uint8Array | null;
}

export function isEnvironmentPreset(name: string): name is EnvironmentPreset {
  return (ENVIRONMENT_PRESETS as readonly string[]).includes(name);
}

export function presetUrls(name: EnvironmentPreset, base = '/ibl/'): { ibl: string; skybox: string } {
  return { ibl: `${base}${name}_ibl.ktx`, skybox: `${base}${name}_skybox.ktx` };
}

type Fetcher = (url: string) => Promise<{ ok: boolean; status: number; arrayBuffer(): Promise<ArrayBuffer> }>;

async function fetchBytes(fetcher: Fetcher, url: string): Promise<Uint8Array> {
  const response = await fetcher(url);
  if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

/** Each preset's pair is fetched once and kept; a failed fetch is forgotten so the next use tries again. */
export class EnvironmentCache {
  private readonly entries = new Map<EnvironmentPreset, Promise<EnvironmentBytes>>();

  constructor(
    private readonly fetcher: Fetcher = (url) => fetch(url),
    private readonly base = '/ibl/',
  ) {}

  get(name: string): Promise<EnvironmentBytes> {
    if (!isEnvironmentPreset(name)) {
      return Promise.reject(new Error(`unknown lighting environment "${name}"; the presets are ${ENVIRONMENT_PRESETS.join(', ')}`));
    }
    let entry = this.entries.get(name);
    if (!entry) {
      const urls = presetUrls(name, this.base);
      entry = Promise.all([fetchBytes(this.fetcher, urls.ibl), fetchBytes(this.fetcher, urls.skybox)]).then(([ibl, skybox]) => ({ ibl, skybox }));
      this.entries.set(name, entry);
      entry.catch(() => {
        if (this.entries.get(name) === entry) this.entries.delete(name);
      });
    }
    return entry;
  }
}

/** A scene's own environment: the load epoch's blobs assets/ibl/<uid>_ibl.ktx and _skybox.ktx. */
export interface CustomEnvironment {
  uid: string;
  ibl: Uint8Array | null;
  skybox: Uint8Array | null;
}

/** The name an environment is known by: the preset's name, or "custom:<uid>". */
export function environmentKey(environment: string | CustomEnvironment): string {
  return typeof environment === 'string' ? environment : `custom:${environment.uid}`;
}

/**
 * The bytes to light with, from a preset (fetched through the cache) or a custom environment. A
 * custom environment without its lighting file is refused, so the caller skips it with a warning.
 */
export async function environmentBytes(environment: string | CustomEnvironment, cache: EnvironmentCache): Promise<EnvironmentBytes> {
  if (typeof environment === 'string') return cache.get(environment);
  if (!environment.ibl) {
    throw new Error(`the environment ${environment.uid} has ${environment.skybox ? 'a sky but ' : ''}no lighting file (assets/ibl/${environment.uid}_ibl.ktx)`);
  }
  return { ibl: environment.ibl, skybox: environment.skybox };
}

/** What an installed environment owns in the engine, to be destroyed when it is replaced. */
export interface InstalledEnvironment {
  indirectLight: IndirectLight;
  skybox: Skybox | null;
  dispose(): void;
}

/**
 * Lights the scene with an environment. `createIblFromKtx` reads the file's spherical harmonics into
 * `shfloats` without applying them (the scene would get reflections but no diffuse light), so the
 * light is built again from its reflections with the harmonics and an intensity.
 */
export function installEnvironment(
  Filament: Pick<FilamentModule, 'IndirectLight'>,
  engine: Engine,
  scene: Scene,
  bytes: EnvironmentBytes,
  intensity = IBL_INTENSITY,
): InstalledEnvironment {
  const loaded = engine.createIblFromKtx(bytes.ibl);
  const reflections = loaded.getReflectionsTexture();
  const sh = loaded.shfloats;
  if (!Array.isArray(sh) || sh.length < 27 || sh.some((v) => !Number.isFinite(v))) {
    engine.destroyIndirectLight(loaded);
    engine.destroyTexture(reflections);
    throw new Error('the lighting environment has no spherical harmonics (was it baked by cmgen?)');
  }
  const indirectLight = Filament.IndirectLight.Builder().reflections(reflections).irradianceSh(3, sh.slice(0, 27)).intensity(intensity).build(engine);
  engine.destroyIndirectLight(loaded);
  const skybox = bytes.skybox ? engine.createSkyFromKtx(bytes.skybox) : null;
  scene.setIndirectLight(indirectLight);
  scene.setSkybox(skybox);
  let disposed = false;
  return {
    indirectLight,
    skybox,
    dispose() {
      if (disposed) return;
      disposed = true;
      scene.setIndirectLight(null);
      scene.setSkybox(null);
      engine.destroyIndirectLight(indirectLight);
      engine.destroyTexture(reflections);
      if (skybox) {
        const texture = skybox.getTexture();
        engine.destroySkybox(skybox);
        engine.destroyTexture(texture);
      }
    },
  };
}
