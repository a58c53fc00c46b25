import type { FieldViewSettings, ViewSettings } from '../runtime/types';
import { isRecord } from './manifest';

export type { FieldViewSettings, ViewSettings };

export const BAD_SIZE = 'a display box is three sizes above zero, in metres';
export const BAD_RESOLUTION = 'a resolution is a number of texels';

export const FIELD_DEFAULTS = {
  preview: false,
  axes: { x: true, y: true, z: true },
  resolution: 100,
  size: [1, 1, 1] as [number, number, number],
};

/**
 * A field's display settings with defaults left out; null when every setting
 * is at its default (the entry then disappears). Throws with the user's
 * message on a bad size or resolution.
 */
export function normaliseFieldViewSettings(entry: FieldViewSettings): FieldViewSettings | null {
  const out: FieldViewSettings = {};
  if (entry.preview === true) out.preview = true;
  if (entry.axes) {
    const axes: { x?: boolean; y?: boolean; z?: boolean } = {};
    for (const axis of ['x', 'y', 'z'] as const) if (entry.axes[axis] === false) axes[axis] = false;
    if (Object.keys(axes).length > 0) out.axes = axes;
  }
  if (entry.resolution !== undefined) {
    if (typeof entry.resolution !== 'number' || !Number.isFinite(entry.resolution)) throw new Error(BAD_RESOLUTION);
    const resolution = Math.min(500, Math.max(1, Math.round(entry.resolution)));
    if (resolution !== FIELD_DEFAULTS.resolution) out.resolution = resolution;
  }
  if (entry.size !== undefined) {
    const size = entry.size as unknown;
    if (!Array.isArray(size) || size.length !== 3 || !size.every((v) => typeof v === 'number' && Number.isFinite(v) && v > 0)) {
      throw new Error(BAD_SIZE);
    }
    if (size.some((v, i) => v !== FIELD_DEFAULTS.size[i])) out.size = [size[0], size[1], size[2]];
  }
  return Object.keys(out).length === 0 ? null : out;
}

/** The whole view settings with every entry normalised and default entries removed. */
export function normaliseViewSettings(settings: ViewSettings): ViewSettings {
  const fields: ViewSettings['fields'] = {};
  for (const [id, entry] of Object.entries(settings.fields ?? {})) {
    const normal = isRecord(entry) ? normaliseFieldViewSettings(entry) : null;
    if (normal) fields[id] = normal;
  }
  const effectors: ViewSettings['effectors'] = {};
  for (const [id, entry] of Object.entries(settings.effectors ?? {})) {
    if (isRecord(entry) && entry.showTracks === true) effectors[id] = { showTracks: true };
  }
  return { fields, effectors };
}

export function emptyViewSettings(): ViewSettings {
  return { fields: {}, effectors: {} };
}
