import { describe, expect, it } from 'vitest';
import { applyRenderSettings, type RenderSettingsContext } from './renderSettings';

const ENUMS = {
  View$AntiAliasing: { NONE: 'AA.NONE', FXAA: 'AA.FXAA' },
  View$AmbientOcclusion: { NONE: 'AO.NONE', SSAO: 'AO.SSAO' },
  View$QualityLevel: { LOW: 'Q.LOW', MEDIUM: 'Q.MEDIUM', HIGH: 'Q.HIGH', ULTRA: 'Q.ULTRA' },
  ColorGrading$ToneMapping: { LINEAR: 'TM.LINEAR', ACES_LEGACY: 'TM.ACES_LEGACY', ACES: 'TM.ACES', FILMIC: 'TM.FILMIC', DISPLAY_RANGE: 'TM.DISPLAY_RANGE' },
};

/** A stand-in with the view methods of Filament 1.9.2's web build, recording calls; `without` removes some. */
function rig(without: string[] = []) {
  const calls: Array<[string, unknown]> = [];
  const view: Record<string, unknown> = {};
  for (const m of ['setAntiAliasing', 'setSampleCount', 'setPostProcessingEnabled', 'setAmbientOcclusion', 'setAmbientOcclusionOptions', 'setBloomOptions', 'setFogOptions', 'setVignetteOptions', 'setDepthOfFieldOptions', 'setColorGrading']) {
    if (!without.includes(m)) view[m] = (arg: unknown) => calls.push([m, arg]);
  }
  const destroyed: unknown[] = [];
  let made = 0;
  const ColorGrading = {
    Builder: () => {
      const b: Record<string, unknown> = {};
      const parts: string[] = [];
      b.toneMapping = (t: unknown) => (parts.push(String(t)), b);
      b.saturation = (v: number) => (parts.push(`saturation ${v}`), b);
      b.build = () => ({ grading: ++made, parts });
      return b;
    },
  };
  const ctx: RenderSettingsContext = { view, Filament: { ...ENUMS, ColorGrading }, engine: { destroyColorGrading: (g: unknown) => destroyed.push(g) } };
  return { ctx, calls, destroyed, warned: new Set<string>() };
}

const callsTo = (calls: Array<[string, unknown]>, name: string) => calls.filter(([m]) => m === name).map(([, a]) => a);

describe('render settings', () => {
  it('apply the defaults for absent settings with no warning', () => {
    const r = rig();
    expect(applyRenderSettings(r.ctx, null, r.warned)).toEqual([]);
    expect(callsTo(r.calls, 'setAntiAliasing')).toEqual(['AA.FXAA']);
    expect(callsTo(r.calls, 'setSampleCount')).toEqual([1]);
    expect(callsTo(r.calls, 'setPostProcessingEnabled')).toEqual([true]);
    expect(callsTo(r.calls, 'setAmbientOcclusion')).toEqual(['AO.NONE']);
    expect(callsTo(r.calls, 'setBloomOptions')).toEqual([{ enabled: false, strength: 0.1, resolution: 384, levels: 6, threshold: true }]);
    expect(callsTo(r.calls, 'setColorGrading')).toEqual([{ grading: 1, parts: ['TM.ACES', 'saturation 1'] }]);
  });

  it('carry the manifest values to the view', () => {
    const r = rig();
    const warnings = applyRenderSettings(
      r.ctx,
      {
        antiAliasing: 'NONE',
        msaa: { enabled: true, sampleCount: 4 },
        postProcessing: false,
        ssao: { enabled: true, radius: 0.5, quality: 'HIGH' },
        fog: { enabled: true, density: 0.2, color: [0.5, 0.6, 0.7] },
        vignette: { enabled: true, color: [0.1, 0.2, 0.3] },
        toneMapping: { operator: 'FILMIC', saturation: 0.5 },
      },
      r.warned,
    );
    expect(warnings).toEqual([]);
    expect(callsTo(r.calls, 'setAntiAliasing')).toEqual(['AA.NONE']);
    expect(callsTo(r.calls, 'setSampleCount')).toEqual([4]);
    expect(callsTo(r.calls, 'setPostProcessingEnabled')).toEqual([false]);
    expect(callsTo(r.calls, 'setAmbientOcclusion')).toEqual(['AO.SSAO']);
    expect(callsTo(r.calls, 'setAmbientOcclusionOptions')).toEqual([{ radius: 0.5, power: 1, bias: 0.0005, intensity: 1, resolution: 0.5, quality: 'Q.HIGH' }]);
    expect(callsTo(r.calls, 'setFogOptions')[0]).toMatchObject({ enabled: true, density: 0.2, color: [0.5, 0.6, 0.7] });
    expect(callsTo(r.calls, 'setVignetteOptions')[0]).toMatchObject({ enabled: true, color: [0.1, 0.2, 0.3, 1] });
    expect(callsTo(r.calls, 'setColorGrading')).toEqual([{ grading: 1, parts: ['TM.FILMIC', 'saturation 0.5'] }]);
  });

  it.each([
    ['temporal anti-aliasing', { taa: { enabled: true } }, 'taa'],
    ['no dithering', { dithering: 'NONE' }, 'dithering'],
    ['screen-space reflections', { screenSpaceReflections: { enabled: true } }, 'screenSpaceReflections'],
    ['a tone curve the build lacks', { toneMapping: { operator: 'AGX_PUNCHY' } }, 'toneMapping'],
    ['a tone-mapping exposure', { toneMapping: { exposure: 1 } }, 'toneMapping'],
    ['bloom lens flare', { bloom: { enabled: true, lensFlare: true } }, 'bloom'],
    ['pixelation', { pixelation: { enabled: true, size: 8 } }, 'pixelation'],
  ])('skip %s with one warning, applying the rest', (_name, settings, option) => {
    const r = rig();
    const warning = `render setting "${option}" is not available in this renderer build; skipped`;
    expect(applyRenderSettings(r.ctx, { ...settings, antiAliasing: 'NONE' }, r.warned)).toEqual([warning]);
    expect(applyRenderSettings(r.ctx, settings, r.warned)).toEqual([]); // once per viewport
    expect(callsTo(r.calls, 'setAntiAliasing')).toEqual(['AA.NONE', 'AA.FXAA']);
  });

  it('warn about a missing method only when the settings ask for the option', () => {
    const r = rig(['setBloomOptions']);
    expect(applyRenderSettings(r.ctx, { bloom: { enabled: false } }, r.warned)).toEqual([]);
    expect(applyRenderSettings(r.ctx, { bloom: { enabled: true } }, r.warned)).toEqual(['render setting "bloom" is not available in this renderer build; skipped']);
  });

  it('free the colour grading each new one replaces', () => {
    const r = rig();
    applyRenderSettings(r.ctx, {}, r.warned);
    applyRenderSettings(r.ctx, { toneMapping: { operator: 'LINEAR' } }, r.warned);
    expect(r.destroyed).toEqual([{ grading: 1, parts: ['TM.ACES', 'saturation 1'] }]);
  });
});
