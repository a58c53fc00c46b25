import { describe, expect, it } from 'vitest';
import { ENVIRONMENT_PRESETS, EnvironmentCache, environmentBytes, environmentKey, IBL_INTENSITY, installEnvironment, presetUrls } from './environment';
import type { Engine, FilamentModule, IndirectLight, Scene, Skybox, Texture } from './types';

function fakeFetch(failing = new Set<string>()) {
  const requests: string[] = [];
  const fetcher = async (url: string) => {
    requests.push(url);
    const status = failing.has(url) ? 404 : 200;
    return { ok: status === 200, status, arrayBuffer: async () => new TextEncoder().encode(url).buffer as ArrayBuffer };
  };
  return { requests, fetcher };
}

describe('environment presets', () => {
  it('are the six named pairs under /ibl/', () => {
    expect(ENVIRONMENT_PRESETS).toEqual(['studio', 'indoor', 'outdoor', 'overcast', 'sunset', 'night']);
    expect(presetUrls('sunset')).toEqual({ ibl: '/ibl/sunset_ibl.ktx', skybox: '/ibl/sunset_skybox.ktx' });
  });

  it('are fetched once and kept', async () => {
    const { requests, fetcher } = fakeFetch();
    const cache = new EnvironmentCache(fetcher);
    const [a, b] = await Promise.all([cache.get('night'), cache.get('night')]);
    const c = await cache.get('night');
    expect(requests).toEqual(['/ibl/night_ibl.ktx', '/ibl/night_skybox.ktx']);
    expect(a).toBe(b);
    expect(c).toBe(a);
    expect(new TextDecoder().decode(a.ibl)).toBe('/ibl/night_ibl.ktx');
  });

  it('forget a failed fetch so the next use tries again', async () => {
    const failing = new Set(['/ibl/outdoor_skybox.ktx']);
    const { requests, fetcher } = fakeFetch(failing);
    const cache = new EnvironmentCache(fetcher);
    await expect(cache.get('outdoor')).rejects.toThrow('/ibl/outdoor_skybox.ktx: HTTP 404');
    failing.clear();
    const bytes = await cache.get('outdoor');
    expect(new TextDecoder().decode(bytes.skybox!)).toBe('/ibl/outdoor_skybox.ktx');
    expect(requests.filter((u) => u.includes('outdoor_skybox'))).toHaveLength(2);
  });

  it('refuse an unknown name without fetching', async () => {
    const { requests, fetcher } = fakeFetch();
    await expect(new EnvironmentCache(fetcher).get('../etc')).rejects.toThrow('unknown lighting environment "../etc"');
    expect(requests).toEqual([]);
  });
});

describe('custom environments', () => {
  it('light with the load epoch blobs, named by their uid', async () => {
    const custom = { uid: 'e1', ibl: new Uint8Array([1]), skybox: null };
    expect(environmentKey(custom)).toBe('custom:e1');
    expect(environmentKey('night')).toBe('night');
    const { requests, fetcher } = fakeFetch();
    expect(await environmentBytes(custom, new EnvironmentCache(fetcher))).toEqual({ ibl: custom.ibl, skybox: null });
    expect(requests).toEqual([]);
  });

  it('are refused when they carry a sky but no lighting file', async () => {
    const cache = new EnvironmentCache(fakeFetch().fetcher);
    await expect(environmentBytes({ uid: 'e2', ibl: null, skybox: new Uint8Array([1]) }, cache)).rejects.toThrow(
      'the environment e2 has a sky but no lighting file (assets/ibl/e2_ibl.ktx)',
    );
  });
});

/** Records what the viewport asks of the engine when it installs and removes an environment. */
function fakeRenderer(sh: number[]) {
  const log: string[] = [];
  const reflections: Texture = {};
  const skyTexture: Texture = {};
  const light = (name: string): IndirectLight => ({ shfloats: sh, setIntensity: () => {}, getReflectionsTexture: () => reflections, name } as IndirectLight & { name: string });
  const built: { sh?: number[]; intensity?: number; reflections?: Texture } = {};
  const Filament = {
    IndirectLight: {
      Builder() {
        const b = {
          reflections: (t: Texture) => ((built.reflections = t), b),
          irradianceSh: (bands: number, values: number[]) => ((built.sh = values), expect(bands).toBe(3), b),
          intensity: (v: number) => ((built.intensity = v), b),
          build: () => light('rebuilt'),
        };
        return b;
      },
    },
  } as unknown as Pick<FilamentModule, 'IndirectLight'>;
  const sky: Skybox = { getTexture: () => skyTexture };
  const engine = {
    createIblFromKtx: () => (log.push('createIblFromKtx'), light('loaded')),
    createSkyFromKtx: () => (log.push('createSkyFromKtx'), sky),
    destroyIndirectLight: (l: IndirectLight & { name?: string }) => log.push(`destroyIndirectLight ${l.name}`),
    destroyTexture: (t: Texture) => log.push(`destroyTexture ${t === reflections ? 'reflections' : t === skyTexture ? 'sky' : '?'}`),
    destroySkybox: () => log.push('destroySkybox'),
  } as unknown as Engine;
  const scene = {
    setIndirectLight: (l: (IndirectLight & { name?: string }) | null) => log.push(`setIndirectLight ${l?.name ?? null}`),
    setSkybox: (s: Skybox | null) => log.push(`setSkybox ${s ? 'sky' : null}`),
  } as unknown as Scene;
  return { Filament, engine, scene, log, built, reflections };
}

describe('installing an environment', () => {
  const bytes = { ibl: new Uint8Array(4), skybox: new Uint8Array(4) };
  const sh = Array.from({ length: 27 }, (_, i) => i / 10);

  it('rebuilds the light with the file harmonics and the default intensity, then frees it all on dispose', () => {
    const r = fakeRenderer(sh);
    const installed = installEnvironment(r.Filament, r.engine, r.scene, bytes);
    expect(r.built).toEqual({ reflections: r.reflections, sh, intensity: IBL_INTENSITY });
    expect(r.log).toEqual(['createIblFromKtx', 'destroyIndirectLight loaded', 'createSkyFromKtx', 'setIndirectLight rebuilt', 'setSkybox sky']);
    r.log.length = 0;
    installed.dispose();
    installed.dispose();
    expect(r.log).toEqual([
      'setIndirectLight null',
      'setSkybox null',
      'destroyIndirectLight rebuilt',
      'destroyTexture reflections',
      'destroySkybox',
      'destroyTexture sky',
    ]);
  });

  it('refuses a lighting file without harmonics and frees what it loaded', () => {
    const r = fakeRenderer([1, 2, 3]);
    expect(() => installEnvironment(r.Filament, r.engine, r.scene, bytes)).toThrow('no spherical harmonics');
    expect(r.log).toEqual(['createIblFromKtx', 'destroyIndirectLight loaded', 'destroyTexture reflections']);
  });
});
