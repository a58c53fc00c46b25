// Procedural solids (sphere, cube, plane) read straight out of the runtime
// module's memory: the module normalises and builds a recipe and hands back
// Float32Array / Uint32Array views over its own arrays, so nothing is copied
// and no blob is made. The bytes are those of `buildDatablock`'s blob.
//
// The module keeps one such mesh. Its views hold until the next build (any
// build through any TypedProceduralMeshes on the same module), which reuses
// or moves the arrays; a mesh read after that raises rather than show another
// recipe's numbers. Memory growth during any later call into the module
// detaches the views without moving the arrays: reading a mesh then makes
// them again, without building anew.
import { OrbelError, type OrbelErrorRecord } from './errors';
import type { MeshArrays, ProceduralRecipe } from './procedural';

/** What the module answers for a built mesh: its counts and views over its memory. */
export type NativeProceduralMeshViews = MeshArrays;

/** The module entries this road crosses by. */
export interface ProceduralTypedModule {
  /** The built mesh's views, or a refusal (`procedural.failed`, "recipe parse: …"). */
  proceduralMeshTyped(recipeJson: string): NativeProceduralMeshViews | { error: OrbelErrorRecord };
  /** Fresh views of the mesh last built, without building it again. */
  proceduralMeshTypedViews(): NativeProceduralMeshViews;
}

// Builds per module, so a mesh knows when a later build (from anywhere) replaced it.
const buildsByModule = new WeakMap<ProceduralTypedModule, number>();

/** One built mesh; its arrays are the module's until the next build. */
export class TypedProceduralMesh {
  readonly vertices: number;
  readonly triangles: number;
  private views: NativeProceduralMeshViews;

  constructor(
    private readonly module: ProceduralTypedModule,
    private readonly build: number,
    views: NativeProceduralMeshViews,
  ) {
    this.vertices = views.vertices;
    this.triangles = views.triangles;
    this.views = views;
  }

  /** x, y, z per vertex. */
  get positions(): Float32Array {
    return this.current().positions;
  }
  /** x, y, z per vertex. */
  get normals(): Float32Array {
    return this.current().normals;
  }
  /** u, v per vertex (v down, as glTF). */
  get uvs(): Float32Array {
    return this.current().uvs;
  }
  /** Three per triangle, counter-clockwise seen from outside. */
  get indices(): Uint32Array {
    return this.current().indices;
  }
  /** Whether a later build replaced this mesh's arrays. */
  get replaced(): boolean {
    return buildsByModule.get(this.module) !== this.build;
  }

  private current(): NativeProceduralMeshViews {
    if (this.replaced)
      throw new Error('this procedural mesh was replaced by a later build: read its arrays before building again');
    // A detached view reads as empty: memory grew since the views were made.
    if (this.views.positions.length !== 3 * this.vertices || this.views.indices.length !== 3 * this.triangles)
      this.views = this.module.proceduralMeshTypedViews();
    return this.views;
  }
}

/** Builds procedural solids into the module's memory. */
export class TypedProceduralMeshes {
  constructor(private readonly module: ProceduralTypedModule) {}

  /**
   * The mesh of a sphere, cube or plane recipe (a spline or a text has no body: empty arrays).
   * Raises OrbelError (`procedural.failed`) for a recipe that does not parse; the mesh built
   * before stays readable then.
   */
  build(recipe: ProceduralRecipe | string): TypedProceduralMesh {
    const answer = this.module.proceduralMeshTyped(typeof recipe === 'string' ? recipe : JSON.stringify(recipe));
    if ('error' in answer) throw new OrbelError(answer.error);
    const build = (buildsByModule.get(this.module) ?? 0) + 1;
    buildsByModule.set(this.module, build);
    return new TypedProceduralMesh(this.module, build, answer);
  }
}
