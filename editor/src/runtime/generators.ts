// The generators of one running handle: which there are, and the geometry of
// those the runtime builds (extrusions), as typed arrays per part.
import type { RuntimeHandle } from './handle';
import { meshArraysOf, type MeshArrays } from './procedural';

export type GeneratorKind = 'lsystem' | 'cloner' | 'extrude';

/**
 * A row of `listGenerators`. `evaluated` is true for a generator the runtime builds; for those,
 * `node` hosts it and `revision` moves whenever its geometry changed (a host re-uploads then).
 */
export interface GeneratorRow {
  id: string;
  kind: GeneratorKind;
  evaluated: boolean;
  node?: string | null;
  revision?: number;
  vertices?: number;
  triangles?: number;
}

export type ExtrusionPartName = 'face' | 'back' | 'side' | 'fillet';

/** One part of an extrusion, drawn in its own material (null: the default material). */
export interface ExtrusionPart extends MeshArrays {
  part: ExtrusionPartName;
  material: string | null;
}

/** An extrusion in its generator node's space: the face in z = 0 looking at +Z, the body behind it. */
export interface GeneratedGeometry {
  id: string;
  kind: 'extrude';
  node: string | null;
  revision: number;
  vertices: number;
  triangles: number;
  /** The outlines could not be triangulated: the face and back are missing. */
  capsMissing: boolean;
  parts: ExtrusionPart[];
}

export class Generators {
  constructor(private readonly handle: RuntimeHandle) {}

  list(): GeneratorRow[] {
    return this.handle.call<GeneratorRow[]>('listGenerators');
  }

  /** Raises `procedural.failed` for an unknown id, a generator this runtime does not build, or an extrusion without its block. */
  geometry(id: string): GeneratedGeometry {
    const raw = this.handle.call<Omit<GeneratedGeometry, 'parts'> & { parts: Record<string, unknown>[] }>('generatedGeometry', id);
    return {
      ...raw,
      parts: raw.parts.map((p) => ({
        part: p.part as ExtrusionPartName,
        material: (p.material as string | null) ?? null,
        ...meshArraysOf(p),
      })),
    };
  }
}
