// Procedural geometry through the runtime module: the stateless recipe
// operations (defaults, limits, normalising, statistics, outlines, fillet
// profiles, building a datablock), and the meshes a running handle built from
// its scene's recipes. Refusals raise OrbelError (`procedural.failed`,
// `text.failed`, `argument.invalid`).
import { OrbelError } from './errors';
import type { RuntimeHandle } from './handle';
import type { Envelope } from './types';

export type Axis6 = 'posX' | 'negX' | 'posY' | 'negY' | 'posZ' | 'negZ';
export type SphereTopology = 'standard' | 'tetrahedron' | 'octahedron' | 'icosahedron' | 'hexahedron' | 'hemisphere';
export type InterpolationMode = 'none' | 'natural' | 'uniform' | 'adaptive' | 'subdivided';

export interface CurvePoint {
  x: number;
  y: number;
  interpolation?: 'bezier' | 'linear' | 'step';
  tangentIn?: [number, number] | null;
  tangentOut?: [number, number] | null;
  broken?: boolean;
}
export interface Curve {
  points: CurvePoint[];
}
export interface Bevel {
  enabled?: boolean;
  radius?: number;
  segments?: number;
  profile?: Curve | null;
}
export interface SplineInterpolation {
  mode?: InterpolationMode;
  points?: number;
  angle?: number;
  maxLength?: number;
}
export type SplineShape =
  | { type: 'rectangle'; width: number; height: number; rounding?: number }
  | { type: 'ellipse'; radius: number; radiusY?: number | null }
  | { type: 'polygon'; radius: number; sides: number; rounding?: number }
  | { type: 'star'; inner: number; outer: number; points: number };

export type ProceduralRecipe =
  | { type: 'sphere'; radius: number; segments: number; topology?: SphereTopology }
  | { type: 'cube'; size: [number, number, number]; segments: [number, number, number]; fillet?: Bevel }
  | { type: 'plane'; size: [number, number]; segments: [number, number]; orientation?: Axis6 }
  | { type: 'spline'; shape: SplineShape; interpolation?: SplineInterpolation }
  | {
      type: 'text';
      text: string;
      font: string;
      size?: number;
      align?: 'left' | 'center' | 'right';
      anchor?: { h?: 'left' | 'center' | 'right'; v?: 'top' | 'middle' | 'bottom' };
      lineSpacing?: number;
      tracking?: number;
      kerning?: boolean;
      interpolation?: SplineInterpolation;
      maxWidth?: number;
    };

export type DefaultsKey = 'sphere' | 'cube' | 'plane' | 'rectangle' | 'ellipse' | 'polygon' | 'star';

export interface Range {
  min: number;
  max: number;
}
export interface ProceduralLimits {
  minSize: number;
  maxSize: number;
  sphereSegments: Range;
  polyhedronSegments: Range;
  cubeSegments: Range;
  planeSegments: Range;
  bevelSegments: Range;
  bevelProfile: Range;
  polygonSides: Range;
  starPoints: Range;
  splinePoints: Range;
  splineAngle: Range;
  extrudeSubdivisions: Range;
  textLineSpacing: Range;
  textTracking: Range;
}

/** 64-bit FNV-1a of each byte run, 16 hexadecimal digits. */
export interface ProceduralHashes {
  blob: string;
  positions: string;
  normals: string;
  uvs: string;
  indices: string;
  outline?: string;
}
export interface ProceduralStats {
  vertices: number;
  triangles: number;
  blobBytes: number;
  outlinePoints?: number;
  hashes: ProceduralHashes;
  notices: string[];
}

/** A stored-geometry datablock built from a recipe, and its blob at `entry`. */
export interface BuiltDatablock {
  datablock: Record<string, unknown>;
  entry: string;
  blob: Uint8Array;
}

/** Line segments of an outline: x, y, z per point and index pairs. */
export interface ContourOutline {
  positions: number[];
  indices: number[];
}

export interface ExtrudeSpec {
  depth?: number;
  subdivisions?: number;
  fillet?: Bevel;
  front?: boolean;
  back?: boolean;
  materials?: { face?: string | null; back?: string | null; side?: string | null; fillet?: string | null };
}

export interface BevelPreset {
  id: 'round' | 'chamfer' | 'cove' | 'steps';
  label: string;
  profile: Curve;
  /** The smallest segment count that keeps every corner sharp; null for a preset without corners. */
  minSegments: number | null;
}

export interface SampledProfile {
  points: [number, number][];
  reshaped: boolean;
}

/** A row of `listParametricNodes`: a node drawing a procedural solid. */
export interface ParametricNode {
  node: string;
  datablock: string;
  type: 'sphere' | 'cube' | 'plane' | 'text';
  revision: number;
}

/**
 * The mesh a handle built from a datablock's recipe (a text: the flat face of its glyphs in the
 * scene's font); `revision` grows whenever an edit or a keyed value rebuilt it.
 */
export interface ParametricMesh {
  uid: string;
  type: 'sphere' | 'cube' | 'plane' | 'text';
  revision: number;
  material: string | null;
  vertices: number;
  triangles: number;
  positions: Float32Array;
  normals: Float32Array;
  uvs: Float32Array;
  indices: Uint32Array;
  /** A text's characters its font lacks (drawn as the font's .notdef). */
  missing?: string[];
}

/** The module entry these operations cross by. */
export interface ProceduralModule {
  proceduralCall(op: string, argsJson: string): Envelope;
}

function base64ToBytes(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return out;
}

// Little-endian, as every host the core builds for; copied so the views are aligned.
export function floatsOf(text: string): Float32Array {
  const bytes = base64ToBytes(text);
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}
export function indicesOf(text: string): Uint32Array {
  const bytes = base64ToBytes(text);
  return new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}

/** The stateless recipe operations. */
export class ProceduralOps {
  constructor(private readonly module: ProceduralModule) {}

  defaults(): Record<DefaultsKey, ProceduralRecipe> {
    return this.call('proceduralDefaults');
  }
  limits(): ProceduralLimits {
    return this.call('proceduralLimits');
  }
  /** The recipe with its defaults filled in and every value clamped; refuses one that does not parse. */
  normalize(recipe: ProceduralRecipe | string): ProceduralRecipe {
    return this.call('proceduralNormalize', recipe);
  }
  stats(recipe: ProceduralRecipe | string): ProceduralStats {
    return this.call('proceduralStats', recipe);
  }
  /** `uid` must be a minted uid ("uid: …" otherwise). */
  buildDatablock(recipe: ProceduralRecipe | string, uid: string, name: string): BuiltDatablock {
    const envelope = this.envelope('buildProceduralDatablock', recipe, uid, name);
    const record = JSON.parse(envelope.json ?? 'null') as Omit<BuiltDatablock, 'blob'>;
    const file = (envelope.files ?? []).find((f) => f.name === record.entry);
    return { ...record, blob: file?.data ?? new Uint8Array() };
  }
  contourOutline(recipe: ProceduralRecipe | string): ContourOutline {
    return this.call('contourOutline', recipe);
  }
  extrudeNormalize(spec: ExtrudeSpec): Required<ExtrudeSpec> {
    return this.call('extrudeNormalize', spec);
  }
  bevelPresets(): BevelPreset[] {
    return this.call('bevelPresets');
  }
  /** `n` + 1 points from (0, 1) to (1, 0); null is the exact quarter circle. */
  sampleBevelProfile(profile: Curve | null, n: number): SampledProfile {
    return this.call('sampleBevelProfile', profile, n);
  }

  private envelope(op: string, ...args: unknown[]): Envelope {
    const envelope = this.module.proceduralCall(op, JSON.stringify(args));
    if (envelope.error) throw new OrbelError(envelope.error);
    return envelope;
  }
  private call<T>(op: string, ...args: unknown[]): T {
    return JSON.parse(this.envelope(op, ...args).json ?? 'null') as T;
  }
}

/** The procedural meshes of one running handle. */
export class ParametricMeshes {
  constructor(private readonly handle: RuntimeHandle) {}

  list(): ParametricNode[] {
    return this.handle.call<ParametricNode[]>('listParametricNodes');
  }
  /** Datablock uid → revision; a host re-uploads a mesh whose revision moved. */
  revisions(): Record<string, number> {
    return this.handle.call<Record<string, number>>('parametricRevisions');
  }
  mesh(uid: string): ParametricMesh {
    const raw = this.handle.call<Record<string, unknown>>('parametricMesh', uid);
    return {
      uid: raw.uid as string,
      type: raw.type as ParametricMesh['type'],
      revision: raw.revision as number,
      material: (raw.material as string | null) ?? null,
      vertices: raw.vertices as number,
      triangles: raw.triangles as number,
      positions: floatsOf(raw.positions as string),
      normals: floatsOf(raw.normals as string),
      uvs: floatsOf(raw.uvs as string),
      indices: indicesOf(raw.indices as string),
      ...(raw.missing ? { missing: raw.missing as string[] } : {}),
    };
  }
}

/** Solids built straight into the module's memory, read through typed views (no blob, no copy). */
export { TypedProceduralMeshes, TypedProceduralMesh, type ProceduralTypedModule } from './procedural_typed';
