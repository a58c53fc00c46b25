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
/** A triangle list as hosts draw it: x, y, z per position and normal, u, v per vertex, three indices a triangle. */
export interface MeshArrays {
  vertices: number;
  triangles: number;
  positions: Float32Array;
  normals: Float32Array;
  uvs: Float32Array;
  indices: Uint32Array;
}

export interface ParametricMesh extends MeshArrays {
  uid: string;
  type: 'sphere' | 'cube' | 'plane' | 'text';
  revision: number;
  material: string | null;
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
function floatsOf(text: string): Float32Array {
  const bytes = base64ToBytes(text);
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}
function indicesOf(text: string): Uint32Array {
  const bytes = base64ToBytes(text);
  return new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength / 4);
}
/** A mesh record's counts and base64 arrays as typed arrays. */
export function meshArraysOf(raw: Record<string, unknown>): MeshArrays {
  return {
    vertices: raw.vertices as number,
    triangles: raw.triangles as number,
    positions: floatsOf(raw.positions as string),
    normals: floatsOf(raw.normals as string),
    uvs: floatsOf(raw.uvs as string),
    indices: indicesOf(raw.indices as string),
  };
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
      ...meshArraysOf(raw),
      ...(raw.missing ? { missing: raw.missing as string[] } : {}),
    };
  }
}

// ---- Deformers ----------------------------------------------------------------------------------

export type BendAlignment = Axis6 | 'auto';

/** A Bend's recipe (`params.type` "bend"); absent keys take their defaults. */
export interface BendParams {
  type: 'bend';
  size?: [number, number, number];
  alignment?: BendAlignment;
  mode?: 'withinBox' | 'limited' | 'unlimited';
  strength?: number;
  angle?: number;
  keepLength?: boolean;
  origin?: 'bottom' | 'top' | 'centerC' | 'centerS';
}
export interface DeformerRecipe {
  id: string;
  uuid: string;
  name?: string;
  enabled?: boolean;
  params: BendParams;
}

/**
 * The deformer's box for the viewport, in the deformer's local space: the four edges along its
 * axis cut into 16 segments each and bent as the mesh is, joined by the bottom and top rings.
 * `positions` holds x, y, z per point; `indices` pairs of points, one pair per segment.
 * `bent` is false when the Bend moves nothing (disabled, no strength): the plain box.
 */
export interface DeformerBoxOutline {
  positions: number[];
  indices: number[];
  bent: boolean;
}

/** A preview mesh bent by a recipe, in the deformer's space (normals when they were given). */
export interface BentDisplayMesh {
  vertices: number;
  bent: boolean;
  positions: Float32Array;
  normals?: Float32Array;
}

/** Why an object a deformer reaches stays straight. */
export type UnbentReason = 'morph targets' | 'skin' | 'cloner' | 'L-system' | 'disabled';

/**
 * Which objects a deformer reaches: its parent and every descendant that draws something, in node
 * order. `reached` are bent; `unbent` stay straight with the reason (a disabled deformer lists them
 * all as "disabled" unless a reason of their own holds). `reason` is "no parent" for a deformer
 * under the scene root (or hosted by no node), which reaches nothing, and "disabled" for a
 * disabled one.
 */
export interface DeformReach {
  deformer: string;
  node: string | null;
  parent: string | null;
  enabled: boolean;
  reason: null | 'no parent' | 'disabled';
  reached: { node: string; name: string }[];
  unbent: { node: string; name: string; reason: UnbentReason }[];
}

/** The scene slices `deformDisplayReach` reads (a whole manifest will do). */
export interface DeformSceneSlices {
  nodes?: Record<string, unknown>[];
  datablocks?: Record<string, unknown>[];
  generators?: Record<string, unknown>[];
  deformers?: DeformerRecipe[];
}

/**
 * The box that fits the deformer's parent and everything under it, all in the parent's space:
 * the node transform the editor writes for the deformer node (`translation`, `rotation` x, y, z, w,
 * `scale` always 1) and its `params.size`. `axis` is the parent axis the box's +Y lies along (for
 * "auto", the one nearest the deformer's current +Y); `bounds` are the unbent meshes' bounds.
 */
export interface DeformerFit {
  deformer: string;
  node: string;
  parent: string;
  alignment: BendAlignment;
  axis: Axis6;
  size: [number, number, number];
  translation: [number, number, number];
  rotation: [number, number, number, number];
  scale: [number, number, number];
  bounds: { min: [number, number, number]; max: [number, number, number] };
}

/** A row of `listDeformedNodes`: a node whose mesh deformers bend, by deformer id in order. */
export interface DeformedNode {
  node: string;
  deformers: string[];
}

/** A node's mesh bent by its deformers, in the node's own space; `revision` grows when it is re-bent. */
/** A run of a bent extrusion's triangles drawn in one part's material. */
export interface DeformedPart {
  part: 'face' | 'back' | 'side' | 'fillet';
  material: string | null;
  firstTriangle: number;
  triangles: number;
}

export interface DeformedMesh extends MeshArrays {
  node: string;
  /** null for an extrusion, whose `parts` say which triangles each part is. */
  datablock: string | null;
  deformers: string[];
  revision: number;
  parts?: DeformedPart[];
}

function floatsToBase64(values: Float32Array): string {
  const bytes = new Uint8Array(values.buffer, values.byteOffset, values.byteLength);
  let raw = '';
  for (let i = 0; i < bytes.length; i += 0x8000) raw += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(raw);
}

/**
 * The deformer's stateless editor helpers. Refusals raise OrbelError `deformer.failed` (a recipe
 * that does not parse: "deformer parse: …", an unknown deformer) or `argument.invalid`.
 */
export class DeformerHelpers {
  constructor(private readonly module: ProceduralModule) {}

  boxOutline(deformer: DeformerRecipe): DeformerBoxOutline {
    return this.call('deformerBoxOutline', deformer);
  }
  /** Positions (and normals) x, y, z per vertex in the deformer's space; they cross as base64 floats. */
  bendDisplayMesh(deformer: DeformerRecipe, positions: Float32Array, normals?: Float32Array): BentDisplayMesh {
    const mesh = { positions: floatsToBase64(positions), ...(normals ? { normals: floatsToBase64(normals) } : {}) };
    const raw = this.call<{ vertices: number; bent: boolean; positions: string; normals?: string }>('bendDisplayMesh', deformer, mesh);
    return {
      vertices: raw.vertices,
      bent: raw.bent,
      positions: floatsOf(raw.positions),
      ...(raw.normals !== undefined ? { normals: floatsOf(raw.normals) } : {}),
    };
  }
  reach(scene: DeformSceneSlices, deformerId: string): DeformReach {
    return this.call('deformDisplayReach', scene, deformerId);
  }

  private call<T>(op: string, ...args: unknown[]): T {
    const envelope = this.module.proceduralCall(op, JSON.stringify(args));
    if (envelope.error) throw new OrbelError(envelope.error);
    return JSON.parse(envelope.json ?? 'null') as T;
  }
}

/** The bent meshes of one running handle and the fitting of its deformers' boxes. */
export class DeformedMeshes {
  constructor(private readonly handle: RuntimeHandle) {}

  list(): DeformedNode[] {
    return this.handle.call<DeformedNode[]>('listDeformedNodes');
  }
  mesh(node: string): DeformedMesh {
    const raw = this.handle.call<Record<string, unknown>>('deformedMesh', node);
    return {
      node: raw.node as string,
      datablock: (raw.datablock as string | null) ?? null,
      deformers: raw.deformers as string[],
      revision: raw.revision as number,
      ...meshArraysOf(raw),
      ...(raw.parts ? { parts: raw.parts as DeformedPart[] } : {}),
    };
  }
  /**
   * The box fitted for the deformer's own `alignment`, or for `alignment` when given (to preview a
   * choice); "unknown alignment '<value>'" for anything but the six axes and "auto".
   */
  fit(deformer: string, alignment?: BendAlignment): DeformerFit {
    return alignment === undefined
      ? this.handle.call<DeformerFit>('deformerFit', deformer)
      : this.handle.call<DeformerFit>('deformerFit', deformer, alignment);
  }
}

/** Solids built straight into the module's memory, read through typed views (no blob, no copy). */
export { TypedProceduralMeshes, TypedProceduralMesh, type ProceduralTypedModule } from './procedural_typed';
