// The manifest's render settings applied to the renderer's view. Each option is one row: what it
// needs of the renderer build and how it applies; an option the build cannot take is skipped with a
// warning (once per viewport), and the scene still draws.

/** What a row may reach: the view, the module (for enums and builders) and the engine. */
export interface RenderSettingsContext {
  view: object;
  Filament: object;
  engine: object;
}

type Json = Record<string, unknown>;

const record = (v: unknown): Json => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Json) : {});
const num = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const bool = (v: unknown, fallback: boolean): boolean => (typeof v === 'boolean' ? v : fallback);
const str = (v: unknown, fallback: string): string => (typeof v === 'string' ? v : fallback);
const rgb = (v: unknown, fallback: [number, number, number]): [number, number, number] =>
  Array.isArray(v) && v.length === 3 && v.every((c) => typeof c === 'number' && Number.isFinite(c)) ? [v[0], v[1], v[2]] : fallback;

/** Looks up a dotted path such as "view.setBloomOptions" or "Filament.View$AntiAliasing.FXAA". */
function lookup(ctx: RenderSettingsContext, path: string): unknown {
  let at: unknown = ctx;
  for (const key of path.split('.')) {
    if (at === null || at === undefined) return undefined;
    at = (at as Record<string, unknown>)[key];
  }
  return at;
}

// The rows reach the untyped module through this one call.
type Call = (ctx: RenderSettingsContext, path: string, ...args: unknown[]) => unknown;
const call: Call = (ctx, path, ...args) => {
  const dot = path.lastIndexOf('.');
  const owner = lookup(ctx, path.slice(0, dot)) as Record<string, (...a: unknown[]) => unknown>;
  return owner[path.slice(dot + 1)](...args);
};

export interface RenderSettingsRow {
  /** The option's key in `renderSettings`. */
  option: string;
  /** True when the settings ask for something other than the table's default. */
  changed(settings: Json): boolean;
  /** Paths the row needs from the renderer build, given the settings (an enum value may be missing). */
  needs(settings: Json): string[];
  apply(ctx: RenderSettingsContext, settings: Json): void;
}

const gradings = new WeakMap<object, unknown>();

const QUALITY = ['LOW', 'MEDIUM', 'HIGH', 'ULTRA'];
const quality = (v: unknown) => (QUALITY.includes(str(v, 'LOW')) ? str(v, 'LOW') : 'LOW');

export const RENDER_SETTINGS_ROWS: RenderSettingsRow[] = [
  {
    option: 'antiAliasing',
    changed: (s) => str(s.antiAliasing, 'FXAA') !== 'FXAA',
    needs: (s) => ['view.setAntiAliasing', `Filament.View$AntiAliasing.${str(s.antiAliasing, 'FXAA') === 'NONE' ? 'NONE' : 'FXAA'}`],
    apply: (ctx, s) => call(ctx, 'view.setAntiAliasing', lookup(ctx, `Filament.View$AntiAliasing.${str(s.antiAliasing, 'FXAA') === 'NONE' ? 'NONE' : 'FXAA'}`)),
  },
  {
    option: 'msaa',
    changed: (s) => bool(record(s.msaa).enabled, false),
    needs: () => ['view.setSampleCount'],
    apply: (ctx, s) => {
      const m = record(s.msaa);
      call(ctx, 'view.setSampleCount', bool(m.enabled, false) ? Math.max(1, Math.round(num(m.sampleCount, 4))) : 1);
    },
  },
  {
    option: 'postProcessing',
    changed: (s) => !bool(s.postProcessing, true),
    needs: () => ['view.setPostProcessingEnabled'],
    apply: (ctx, s) => call(ctx, 'view.setPostProcessingEnabled', bool(s.postProcessing, true)),
  },
  {
    option: 'ssao',
    changed: (s) => bool(record(s.ssao).enabled, false),
    needs: () => ['view.setAmbientOcclusion', 'view.setAmbientOcclusionOptions', 'Filament.View$AmbientOcclusion.SSAO', 'Filament.View$QualityLevel.LOW'],
    apply: (ctx, s) => {
      const o = record(s.ssao);
      const on = bool(o.enabled, false);
      call(ctx, 'view.setAmbientOcclusion', lookup(ctx, `Filament.View$AmbientOcclusion.${on ? 'SSAO' : 'NONE'}`));
      if (on) {
        call(ctx, 'view.setAmbientOcclusionOptions', {
          radius: num(o.radius, 0.3),
          power: num(o.power, 1),
          bias: num(o.bias, 0.0005),
          intensity: num(o.intensity, 1),
          resolution: num(o.resolution, 0.5),
          quality: lookup(ctx, `Filament.View$QualityLevel.${quality(o.quality)}`),
        });
      }
    },
  },
  {
    option: 'bloom',
    changed: (s) => bool(record(s.bloom).enabled, false),
    needs: (s) => (bool(record(s.bloom).lensFlare, false) ? ['view.setBloomOptions', 'view.setBloomLensFlare'] : ['view.setBloomOptions']),
    apply: (ctx, s) => {
      const o = record(s.bloom);
      call(ctx, 'view.setBloomOptions', {
        enabled: bool(o.enabled, false),
        strength: num(o.strength, 0.1),
        resolution: Math.round(num(o.resolution, 384)),
        levels: Math.round(num(o.levels, 6)),
        threshold: bool(o.threshold, true),
      });
    },
  },
  {
    option: 'fog',
    changed: (s) => bool(record(s.fog).enabled, false),
    needs: () => ['view.setFogOptions'],
    apply: (ctx, s) => {
      const o = record(s.fog);
      call(ctx, 'view.setFogOptions', {
        enabled: bool(o.enabled, false),
        distance: num(o.distance, 0),
        maximumOpacity: num(o.maximumOpacity, 1),
        height: num(o.height, 0),
        heightFalloff: num(o.heightFalloff, 1),
        density: num(o.density, 0.1),
        fogColorFromIbl: bool(o.fogColorFromIbl, false),
        color: rgb(o.color, [1, 1, 1]),
      });
    },
  },
  {
    option: 'vignette',
    changed: (s) => bool(record(s.vignette).enabled, false),
    needs: () => ['view.setVignetteOptions'],
    apply: (ctx, s) => {
      const o = record(s.vignette);
      call(ctx, 'view.setVignetteOptions', {
        enabled: bool(o.enabled, false),
        midPoint: num(o.midPoint, 0.5),
        roundness: num(o.roundness, 0.5),
        feather: num(o.feather, 0.5),
        color: [...rgb(o.color, [0, 0, 0]), 1],
      });
    },
  },
  {
    option: 'depthOfField',
    changed: (s) => bool(record(s.depthOfField).enabled, false),
    needs: () => ['view.setDepthOfFieldOptions'],
    apply: (ctx, s) => {
      const o = record(s.depthOfField);
      call(ctx, 'view.setDepthOfFieldOptions', {
        enabled: bool(o.enabled, false),
        cocScale: num(o.cocScale, 1),
        maxApertureDiameter: num(o.maxApertureDiameter, 0.01),
      });
    },
  },
  {
    option: 'toneMapping',
    changed: (s) => {
      const o = record(s.toneMapping);
      return str(o.operator, 'ACES') !== 'ACES' || num(o.saturation, 1) !== 1 || num(o.exposure, 0) !== 0;
    },
    needs: (s) => {
      const o = record(s.toneMapping);
      const needs = ['view.setColorGrading', 'Filament.ColorGrading.Builder', `Filament.ColorGrading$ToneMapping.${str(o.operator, 'ACES')}`];
      if (num(o.exposure, 0) !== 0) needs.push('Filament.ColorGrading$Builder.prototype.exposure');
      return needs;
    },
    apply: (ctx, s) => {
      const o = record(s.toneMapping);
      const F = ctx.Filament as Record<string, Record<string, unknown>>;
      let builder = (F.ColorGrading.Builder as () => Record<string, (...a: unknown[]) => unknown>)();
      builder = builder.toneMapping(lookup(ctx, `Filament.ColorGrading$ToneMapping.${str(o.operator, 'ACES')}`)) as typeof builder;
      if (typeof builder.saturation === 'function') builder = builder.saturation(num(o.saturation, 1)) as typeof builder;
      if (num(o.exposure, 0) !== 0) builder = builder.exposure(num(o.exposure, 0)) as typeof builder;
      const grading = builder.build(ctx.engine);
      call(ctx, 'view.setColorGrading', grading);
      // The view holds one grading at a time: the one it replaces is freed.
      const previous = gradings.get(ctx.view);
      gradings.set(ctx.view, grading);
      const destroy = (ctx.engine as { destroyColorGrading?: (g: unknown) => void }).destroyColorGrading;
      if (previous !== undefined && typeof destroy === 'function') destroy.call(ctx.engine, previous);
    },
  },
  // Options this viewport applies only where the renderer build has them.
  ...(
    [
      ['taa', (s: Json) => bool(record(s.taa).enabled, false), 'view.setTemporalAntiAliasingOptions'],
      ['dithering', (s: Json) => str(s.dithering, 'TEMPORAL') !== 'TEMPORAL', 'view.setDithering'],
      ['shadowingEnabled', (s: Json) => !bool(s.shadowingEnabled, true), 'view.setShadowingEnabled'],
      ['shadowType', (s: Json) => str(s.shadowType, 'PCF') !== 'PCF', 'view.setShadowType'],
      ['screenSpaceReflections', (s: Json) => bool(record(s.screenSpaceReflections).enabled, false), 'view.setScreenSpaceReflectionsOptions'],
      ['dynamicResolution', (s: Json) => bool(record(s.dynamicResolution).enabled, false), 'view.setDynamicResolutionOptions'],
      ['pixelation', (s: Json) => bool(record(s.pixelation).enabled, false), 'view.setPixelationOptions'],
    ] as const
  ).map(
    ([option, changed, method]): RenderSettingsRow => ({
      option,
      changed,
      needs: () => [method],
      apply: () => {
        // No build this viewport ships with has these; a later one gets its row filled in here.
      },
    }),
  ),
];

/**
 * Applies the settings (null or absent: the table defaults, which are also the renderer's own) and
 * returns the warnings not given before in `warned`. Options the build lacks are skipped; they warn
 * only when the settings ask for something other than the default.
 */
export function applyRenderSettings(ctx: RenderSettingsContext, settings: unknown, warned: Set<string>): string[] {
  const s = record(settings);
  const warnings: string[] = [];
  for (const row of RENDER_SETTINGS_ROWS) {
    const missing = row.needs(s).filter((path) => lookup(ctx, path) === undefined);
    if (missing.length > 0) {
      if (row.changed(s) && !warned.has(row.option)) {
        warned.add(row.option);
        warnings.push(`render setting "${row.option}" is not available in this renderer build; skipped`);
      }
      continue;
    }
    try {
      row.apply(ctx, s);
    } catch (err) {
      if (!warned.has(row.option)) {
        warned.add(row.option);
        warnings.push(`render setting "${row.option}" could not be applied: ${String((err as Error)?.message ?? err)}`);
      }
    }
  }
  return warnings;
}
