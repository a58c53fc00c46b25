import { ExprEngine } from '../expr/engine';
import { OrbelError } from './errors';
import { RuntimeHandle, type RuntimeHandleModule } from './handle';
import { BakeHandle, ImportHandle } from './import_bake';
import { DeformerHelpers, ProceduralOps } from './procedural';
import { SceneOps } from './scene_ops';
import type {
  CoreInfo,
  EditorManifestSplit,
  Envelope,
  ExpressionScope,
  RuleProblem,
  TransitionProblem,
  ManifestProblem,
  MorphRestWeights,
  NamedFile,
  OpenedSceneArchive,
  ParsedManifest,
  ProjectAuthoring,
  ProjectAuthoringRead,
  ProjectAuthoringWrite,
  ProjectScope,
  PruneResult,
  RuntimeModule,
  RuntimeModuleFactory,
} from './types';

export type * from './types';
export { OrbelError, type OrbelErrorRecord } from './errors';
export { BakeHandle, ImportHandle } from './import_bake';
export { SceneOps, type MaterialFamily, type ScenePictures } from './scene_ops';
export { DeformedMeshes, DeformerHelpers, ParametricMeshes, ProceduralOps } from './procedural';
export { Generators, type GeneratedGeometry, type GeneratorRow } from './generators';

function unwrap(envelope: Envelope): Envelope {
  if (envelope.error) throw new OrbelError(envelope.error);
  return envelope;
}

function json<T>(envelope: Envelope): T {
  return JSON.parse(unwrap(envelope).json ?? 'null') as T;
}

function fileMap(files: NamedFile[] | undefined): Map<string, Uint8Array> {
  return new Map((files ?? []).map((f) => [f.name, f.data]));
}

/** Typed access to the runtime core; every editor and test caller goes through this. Refusals throw OrbelError. */
export class OrbelRuntime {
  /** The expression language, from the same engine the runtime uses. */
  readonly expr: ExprEngine;
  /** Lights, cameras, render settings, materials and tags. */
  readonly scene: SceneOps;
  /** Procedural recipes: defaults, limits, normalising, statistics, outlines and fillet profiles. */
  readonly procedural: ProceduralOps;
  /** The deformer's editor helpers: its bent box outline, bent previews and what it reaches. */
  readonly deformers: DeformerHelpers;

  constructor(private readonly module: RuntimeModule) {
    this.scene = new SceneOps(module);
    this.procedural = new ProceduralOps(module);
    this.deformers = new DeformerHelpers(module);
    this.expr = new ExprEngine({
      parse: (source) => module.parseExpression(source),
      evaluate: (ast, context) => module.evaluateExpression(ast, context),
      evaluateSource: (source, context) => module.evaluateExpressionSource(source, context),
      lint: (source, scope) => module.lintExpression(source, scope),
    });
  }

  coreInfo(): CoreInfo {
    return JSON.parse(this.module.coreInfoJson()) as CoreInfo;
  }

  formatVersion(): string {
    return this.module.formatVersion();
  }

  /** Raises `validate.failed` with " at line L column C" in the message. */
  parseManifest(text: string): ParsedManifest {
    return json<ParsedManifest>(this.module.parseManifest(text));
  }

  /** null when the text parses as a manifest, else one problem. */
  validateManifest(text: string): ManifestProblem[] | null {
    return json<ManifestProblem[] | null>(this.module.validateManifest(text));
  }

  /** Raises `prune.failed` when the text does not parse. */
  pruneUnusedRecords(text: string): PruneResult {
    return json<PruneResult>(this.module.pruneUnusedRecords(text));
  }

  slugFromName(name: string): string {
    return unwrap(this.module.slugFromName(name)).text ?? '';
  }

  /** The lint scope of the scene's formulas. Raises `validate.failed` when the manifest does not parse. */
  expressionScope(manifestText: string): ExpressionScope {
    return json<ExpressionScope>(this.module.expressionScope(manifestText));
  }

  /**
   * Where the runtime writes its notices (problems that neither stop a scene
   * nor belong to one formula): each distinct line once for the module's life,
   * shared by every handle. null restores the default, the console's error log.
   */
  setNoticeSink(sink: ((line: string) => void) | null): void {
    this.module.setNoticeSink(sink);
  }

  /** null when the scene's state machine builds, else its load error's message. */
  stateMachineProblem(manifestText: string): string | null {
    return json<string | null>(this.module.stateMachineProblem(manifestText));
  }

  /** Transitions that can never fire, with the conditions that contradict each other. */
  transitionProblems(manifestText: string): TransitionProblem[] {
    return json<TransitionProblem[]>(this.module.transitionProblems(manifestText));
  }

  /** Rule rows that never fire and values no row covers. */
  ruleProblems(manifestText: string): RuleProblem[] {
    return json<RuleProblem[]>(this.module.ruleProblems(manifestText));
  }

  /** null when row `row` (0-based) of the rule node is sound, else its message. */
  ruleRowProblem(manifestText: string, machineId: string, layerId: string, ruleId: string, row: number): string | null {
    return json<string | null>(this.module.ruleRowProblem(manifestText, machineId, layerId, ruleId, row));
  }

  /** Manifest paths that read input `id`, in document order. */
  bindingReferences(manifestText: string, id: string): string[] {
    return json<string[]>(this.module.bindingReferences(manifestText, id));
  }

  /** The manifest with the input renamed wherever it is read. Raises `binding.edit` with the reason. */
  renameBinding(manifestText: string, from: string, to: string): Record<string, unknown> {
    return json<Record<string, unknown>>(this.module.renameBinding(manifestText, from, to));
  }

  /** The manifest with one variant of an enum input renamed everywhere. Raises `binding.edit`. */
  renameEnumVariant(manifestText: string, input: string, from: string, to: string): Record<string, unknown> {
    return json<Record<string, unknown>>(this.module.renameEnumVariant(manifestText, input, from, to));
  }

  /** A runtime handle playing the scene archive; raises its `load.*` record when the scene does not load. */
  openHandle(archive: Uint8Array): RuntimeHandle {
    return RuntimeHandle.open(this.module as unknown as RuntimeHandleModule, archive);
  }

  /** A new import handle; the caller disposes it. */
  createImportHandle(): ImportHandle {
    return new ImportHandle(this.module);
  }

  /** A new bake handle; the caller disposes it. */
  createBakeHandle(): BakeHandle {
    return new BakeHandle(this.module);
  }

  /** The node's list wins over the datablock's; a list of another length is padded or cut, with a warning. */
  morphRestWeights(nodeWeights: number[] | null, datablockWeights: number[] | null, targetCount: number): MorphRestWeights {
    return json<MorphRestWeights>(
      this.module.morphRestWeights(JSON.stringify({ nodeWeights, datablockWeights, targetCount })),
    );
  }

  /** Raises `archive.write` with the writer's "[orb-zip] …" message. */
  writeStoredArchive(entries: NamedFile[]): Uint8Array {
    return unwrap(this.module.writeStoredArchive(entries)).bytes ?? new Uint8Array();
  }

  /** Entries in the order their names first appear. Raises `archive.read` ("[stored-zip-read] …"). */
  readStoredArchive(archive: Uint8Array): NamedFile[] {
    return unwrap(this.module.readStoredArchive(archive)).files ?? [];
  }

  /** The core reader, as players use it. Raises `load.archive` with the archive error kind as `reason`. */
  openSceneArchive(archive: Uint8Array): OpenedSceneArchive {
    const envelope = unwrap(this.module.openSceneArchive(archive));
    const opened = JSON.parse(envelope.json ?? '{}') as Omit<OpenedSceneArchive, 'assets'>;
    return { ...opened, assets: fileMap(envelope.files) };
  }

  /** The editor-only entries of a project archive; a damaged entry loses only its own data, with a warning. */
  readProjectAuthoring(archive: Uint8Array): ProjectAuthoringRead {
    const envelope = unwrap(this.module.readProjectAuthoring(archive));
    const read = JSON.parse(envelope.json ?? '{}') as Omit<ProjectAuthoringRead, 'soundFiles' | 'thumbnail'>;
    const files = fileMap(envelope.files);
    const thumbnail = files.get('thumbnail.png') ?? null;
    files.delete('thumbnail.png');
    return { ...read, soundFiles: files, thumbnail };
  }

  /** The entries to put into a project archive after the scene's own. Raises `argument.invalid`. */
  writeProjectAuthoring(authoring: Partial<ProjectAuthoring>, scope: ProjectScope): ProjectAuthoringWrite {
    const { soundFiles, thumbnail: _thumbnail, workspace: _workspace, undoHistory: _undo, ...records } = authoring;
    const sound = [...(soundFiles ?? new Map<string, Uint8Array>())].map(([name, data]) => ({ name, data }));
    const envelope = unwrap(this.module.writeProjectAuthoring(JSON.stringify(records), JSON.stringify(scope), sound));
    const { warnings } = JSON.parse(envelope.json ?? '{"warnings":[]}') as { warnings: string[] };
    return { entries: envelope.files ?? [], warnings };
  }

  splitEditorManifest(text: string): EditorManifestSplit {
    return json<EditorManifestSplit>(this.module.splitEditorManifest(text));
  }

  /** The editor's manifest as project JSON text (two-space indentation, final newline). */
  joinEditorManifest(manifest: Record<string, unknown>, editorFields: Record<string, unknown>): string {
    return unwrap(this.module.joinEditorManifest(JSON.stringify(manifest), JSON.stringify(editorFields))).text ?? '';
  }
}

export interface RuntimeSource {
  /** Loads the module's ES factory (a dynamic import in browsers, a file import in Node). */
  factory: () => Promise<RuntimeModuleFactory>;
  /** The .wasm bytes; handing them over avoids the loader's own fetch, which fails in Node. */
  wasmBinary: () => Promise<ArrayBuffer | Uint8Array>;
}

export async function loadRuntime(source: RuntimeSource): Promise<OrbelRuntime> {
  const [factory, wasmBinary] = await Promise.all([source.factory(), source.wasmBinary()]);
  const module = await factory({ wasmBinary });
  return new OrbelRuntime(module);
}

/** Where the bundled editor finds the module: copied beside the other assets at build time. */
export const RUNTIME_MODULE_PATH = '/assets/wasm/orbel-runtime.mjs';
export const RUNTIME_WASM_PATH = '/assets/wasm/orbel-runtime.wasm';

export function browserRuntimeSource(base: string = globalThis.location?.href ?? '/'): RuntimeSource {
  const moduleUrl = new URL(RUNTIME_MODULE_PATH, base).href;
  const wasmUrl = new URL(RUNTIME_WASM_PATH, base).href;
  return {
    factory: async () => {
      const mod = (await import(/* @vite-ignore */ moduleUrl)) as { default: RuntimeModuleFactory };
      return mod.default;
    },
    wasmBinary: async () => {
      const response = await fetch(wasmUrl);
      if (!response.ok) throw new Error(`${wasmUrl}: HTTP ${response.status}`);
      return response.arrayBuffer();
    },
  };
}

let shared: Promise<OrbelRuntime> | undefined;

/**
 * Starts the runtime core once; later callers wait on the same promise. A failed
 * start stays failed for this page so every caller sees the same error.
 */
export function startRuntime(source: RuntimeSource = browserRuntimeSource()): Promise<OrbelRuntime> {
  shared ??= loadRuntime(source);
  return shared;
}

/** Test seam: forget the shared start so a test can start again with another source. */
export function resetRuntimeForTests(): void {
  shared = undefined;
}
