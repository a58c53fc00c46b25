import { lightsOf, withKey, type LightRecord, type Manifest } from '../core/manifest';
import { uniqueSlug } from '../core/slug';
import { manifestCommand, S, type CommandDefinition, type CommandDeps, type Params } from './base';
import { dropCarrier, dropTracksOf, isVec3 } from './references';

/** A light made in the editor starts this bright. */
export const NEW_LIGHT_INTENSITY = 30000;

const TYPE_NAMES = { directional: 'Directional Light', point: 'Point Light', spot: 'Spot Light' } as const;

function createLight(manifest: Manifest, params: Params, deps: CommandDeps): { manifest: Manifest; result: string } {
  const lights = lightsOf(manifest);
  const lightType = (params.lightType as keyof typeof TYPE_NAMES | undefined) ?? 'directional';
  const name = typeof params.name === 'string' && params.name.trim() !== '' ? params.name : TYPE_NAMES[lightType];
  const id = uniqueSlug(deps.slugFromName(name), new Set(lights.map((l) => l.id)));
  const light: LightRecord = { id, name, lightType, color: [1, 1, 1], intensity: NEW_LIGHT_INTENSITY };
  if (params.position) light.position = params.position as [number, number, number];
  if (params.rotation) light.rotation = params.rotation as [number, number, number];
  return { manifest: withKey(manifest, 'lights', [...lights, light]), result: id };
}

function deleteLight(manifest: Manifest, id: string): Manifest {
  const lights = lightsOf(manifest);
  if (!lights.some((l) => l.id === id)) throw new Error(`light.delete: no light '${id}'`);
  const next = withKey(manifest, 'lights', lights.filter((l) => l.id !== id));
  return dropCarrier(dropTracksOf(next, new Set([`/lights/${id}`])), id);
}

/** The rule each settable property follows; a text means "refused, because …". */
const RULES: Record<string, (value: unknown) => string | null> = {
  name: (v) => (typeof v === 'string' && v.trim() !== '' ? null : 'An object needs a name.'),
  lightType: (v) => (v === 'directional' || v === 'point' || v === 'spot' ? null : 'lightType is directional, point or spot'),
  color: (v) => (isVec3(v) && v.every((c) => c >= 0) ? null : 'color is three numbers ≥ 0 (linear RGB)'),
  intensity: (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? null : 'intensity is a finite number ≥ 0'),
  range: (v) => (v === null || (typeof v === 'number' && Number.isFinite(v) && v > 0) ? null : 'range is a number above 0, or null'),
  innerConeAngle: (v) => (v === null || (typeof v === 'number' && Number.isFinite(v)) ? null : 'innerConeAngle is a number of radians'),
  outerConeAngle: (v) => (v === null || (typeof v === 'number' && Number.isFinite(v)) ? null : 'outerConeAngle is a number of radians'),
  castShadows: (v) => (v === null || typeof v === 'boolean' ? null : 'castShadows is true, false or null'),
  position: (v) => (isVec3(v) ? null : 'position is three finite numbers'),
  rotation: (v) => (isVec3(v) ? null : 'rotation is three finite numbers (Euler XYZ, radians)'),
};

function setLightProperty(manifest: Manifest, id: string, property: string, value: unknown): Manifest {
  const lights = lightsOf(manifest);
  const index = lights.findIndex((l) => l.id === id);
  if (index < 0) throw new Error(`light.set-property: no light '${id}'`);
  const rule = RULES[property];
  if (!rule) throw new Error(`light.set-property: '${property}' is not a property of a light`);
  const problem = rule(value);
  if (problem) throw new Error(`light.set-property: ${problem}`);
  const next = [...lights];
  next[index] = { ...lights[index]!, [property]: value };
  return withKey(manifest, 'lights', next);
}

export const definitions: CommandDefinition[] = [
  {
    type: 'light.create',
    summary: 'Adds a light: directional, point or spot.',
    schema: S.object({
      lightType: { enum: ['directional', 'point', 'spot'] },
      name: S.string,
      position: S.vec3,
      rotation: S.vec3,
    }),
    create: (params, deps) => manifestCommand('light.create', params, deps, (m) => createLight(m, params, deps)),
  },
  {
    type: 'light.delete',
    summary: 'Deletes a light.',
    schema: S.object({ lightId: S.string }, ['lightId']),
    create: (params, deps) =>
      manifestCommand(
        'light.delete',
        params,
        deps,
        (m) => ({ manifest: deleteLight(m, params.lightId as string), result: undefined }),
        { restoresSelection: true },
      ),
  },
  {
    type: 'light.set-property',
    summary: 'Sets one value of a light: colour, intensity, range, cone, position or rotation.',
    schema: { type: 'object', properties: { lightId: S.string, property: S.string, value: {} }, required: ['lightId', 'property', 'value'], additionalProperties: false },
    create: (params, deps) =>
      manifestCommand(
        'light.set-property',
        params,
        deps,
        (m) => ({ manifest: setLightProperty(m, params.lightId as string, params.property as string, params.value), result: undefined }),
        { mergeKey: (p) => `light:${p.lightId as string}:${p.property as string}` },
      ),
  },
];
