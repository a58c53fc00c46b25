import type { OrbelErrorRecord } from './errors';

/** What the runtime core reports about itself. */
export interface CoreInfo {
  formatVersion: string;
  structuralVersion: number;
  zlibVersion: string;
}

/** The manifest as the core hands it over (every migration applied, defaults filled in). */
export type Manifest = Record<string, unknown>;

/** A named blob crossing the boundary. */
export interface NamedFile {
  name: string;
  data: Uint8Array;
}

/** What a fallible call of the module returns: a result, or the error record it refused with. */
export interface Envelope {
  json?: string;
  text?: string;
  bytes?: Uint8Array;
  files?: NamedFile[];
  error?: OrbelErrorRecord;
}

/** The raw embind surface of the `orbel-runtime` module. */
export interface RuntimeModule {
  coreInfoJson(): string;
  formatVersion(): string;

  parseManifest(text: string): Envelope;
  validateManifest(text: string): Envelope;
  pruneUnusedRecords(text: string): Envelope;
  slugFromName(name: string): Envelope;
  morphRestWeights(requestJson: string): Envelope;
  expressionScope(manifestText: string): Envelope;
  setNoticeSink(sink: ((line: string) => void) | null): void;
  bindingReferences(manifestText: string, id: string): Envelope;
  stateMachineProblem(manifestText: string): Envelope;
  transitionProblems(manifestText: string): Envelope;
  ruleProblems(manifestText: string): Envelope;
  ruleRowProblem(manifestText: string, machineId: string, layerId: string, ruleId: string, row: number): Envelope;
  renameBinding(manifestText: string, from: string, to: string): Envelope;
  renameEnumVariant(manifestText: string, input: string, from: string, to: string): Envelope;
  writeStoredArchive(entries: NamedFile[]): Envelope;
  readStoredArchive(archive: Uint8Array): Envelope;
  openSceneArchive(archive: Uint8Array): Envelope;
  readProjectAuthoring(archive: Uint8Array): Envelope;
  writeProjectAuthoring(authoringJson: string, scopeJson: string, soundFiles: NamedFile[]): Envelope;
  splitEditorManifest(text: string): Envelope;
  joinEditorManifest(manifestText: string, editorFieldsText: string): Envelope;
  sceneCall(op: string, argsJson: string): Envelope;
  proceduralCall(op: string, argsJson: string): Envelope;

  parseExpression(source: string): string;
  evaluateExpression(astJson: string, contextJson: string): string;
  evaluateExpressionSource(source: string, contextJson: string): string;
  lintExpression(source: string, scopeJson: string): string;

  ImportHandle: new () => RawImportHandle;
  BakeHandle: new () => RawBakeHandle;
}

/** The module's import handle as embind gives it; `delete` frees it. */
export interface RawImportHandle {
  import(bytes: Uint8Array, optionsJson: string): ImportEnvelope;
  importWithDiagnostics(bytes: Uint8Array, optionsJson: string): ImportEnvelope;
  delete(): void;
}

export interface ImportEnvelope extends Envelope {
  orbBytes?: Uint8Array;
  sceneGlb?: Uint8Array;
}

/** The module's bake handle as embind gives it; `delete` frees it. */
export interface RawBakeHandle {
  bake(manifestJson: string, assets: BakeAssets): BakeEnvelope;
  decodeDatablockMesh(manifestJson: string, uid: string, assets: BakeAssets): Envelope;
  delete(): void;
}

export interface BakeEnvelope extends Envelope {
  gltfBytes?: Uint8Array;
  bin?: Uint8Array;
}

/** The factory an Emscripten ES module exports by default. */
export type RuntimeModuleFactory = (options: {
  wasmBinary?: ArrayBuffer | Uint8Array;
  locateFile?: (path: string) => string;
}) => Promise<RuntimeModule>;

export interface ParsedManifest {
  manifest: Manifest;
  warnings: string[];
}

/** One problem of `validateManifest`: `path` is "line L, column C". */
export interface ManifestProblem {
  path: string;
  message: string;
}

export type PrunedList = 'datablocks' | 'meshMetadata' | 'images' | 'textures' | 'samplers' | 'materialOverrides' | 'fonts';

/** A key present with null empties that root list; an absent key leaves it as it is. */
export interface PruneResult {
  patch: Partial<Record<PrunedList, unknown[] | null>>;
  droppedDatablocks: unknown[];
  droppedImages: unknown[];
  droppedTextures: unknown[];
  droppedSamplers: unknown[];
}

/** The names a scene's formulas may read, for linting them. */
export interface ExpressionScope {
  identifiers: string[];
  enums: Record<string, string[]>;
  seeded: boolean;
  /** One line per probe name declared twice with different settings. */
  warnings: string[];
}

/** A transition that can never fire, and why. */
export interface TransitionProblem {
  stateMachine: string;
  layer: string;
  transition: string;
  binding: string;
  /** 1-based positions of the conditions that cannot hold together. */
  conditions: number[];
  message: string;
}

/** A rule row that never fires, or values no row of a rule matches. */
export interface RuleProblem {
  stateMachine: string;
  layer: string;
  rule: string;
  row: number | null;
  hint: string;
  neverFires: boolean;
  kind: 'row' | 'neverFires' | 'uncovered' | 'start' | 'notChecked';
  message: string;
}

export interface MorphRestWeights {
  weights: number[];
  warning?: string;
}

/** A scene archive as the core reader opens it. */
export interface OpenedSceneArchive {
  manifest: Manifest;
  gltf: Record<string, unknown>;
  /** Every entry name once, in directory order. */
  entries: string[];
  warnings: string[];
  /** Every entry but manifest.json and the glTF document, by name. */
  assets: Map<string, Uint8Array>;
}

export interface NodePosition {
  x: number;
  y: number;
  collapsed?: true;
}

export type HostInputSourceName = 'scroll-speed' | 'scroll-position';
export type HostInputSource =
  | HostInputSourceName
  | { source: HostInputSourceName; from?: [number, number]; to?: [number, number] };

export type FrameColour = 'grey' | 'blue' | 'green' | 'yellow' | 'orange' | 'purple';

export interface BindingsGraphCanvas {
  version: number;
  frames: Record<string, { label: string; colour: FrameColour; x: number; y: number; w: number; h: number; collapsed?: true }>;
  reroutes: { from: { node: string; port: string }; to: { node: string; port: string }; points: { x: number; y: number }[] }[];
}

export interface FieldViewSettings {
  preview?: boolean;
  axes?: { x?: boolean; y?: boolean; z?: boolean };
  resolution?: number;
  size?: [number, number, number];
}

export interface ViewSettings {
  fields: Record<string, FieldViewSettings>;
  effectors: Record<string, { showTracks?: true }>;
}

export interface SoundTrack {
  input: string;
  file: string;
  name: string;
}

/** The editor-only entries of a project file. */
export interface ProjectAuthoring {
  hostScript: unknown[] | null;
  hostInputBindings: Record<string, HostInputSource>;
  materialGraphLayouts: Record<string, Record<string, NodePosition>>;
  bindingsGraphLayout: Record<string, NodePosition>;
  bindingsGraphCanvas: BindingsGraphCanvas;
  viewSettings: ViewSettings;
  soundTracks: SoundTrack[];
  /** Each track's bytes by its entry name ("sound/…"). */
  soundFiles: Map<string, Uint8Array>;
  workspace: unknown;
  undoHistory: unknown;
  thumbnail: Uint8Array | null;
}

export interface ProjectAuthoringRead extends ProjectAuthoring {
  warnings: string[];
}

/** What still exists in the scene: only layout and settings of these are written. */
export interface ProjectScope {
  materialGraphNodes?: Record<string, string[]>;
  bindingsGraphNodes?: string[];
  bindingsGraphWires?: { from: { node: string; port: string }; to: { node: string; port: string } }[];
  fieldHosts?: string[];
  effectorHosts?: string[];
}

export interface ProjectAuthoringWrite {
  /** The entries to add to the project archive, in their order. */
  entries: NamedFile[];
  warnings: string[];
}

export interface EditorManifestSplit {
  /** What the runtime core sees. */
  manifest: Manifest;
  /** The editor-only keys, type-checked. */
  editorFields: Record<string, unknown>;
  warnings: string[];
}

/** Options of an import; both optional. The same bytes and seed give the same archive. */
export interface ImportOptions {
  projectName?: string;
  seed?: number;
}

export interface ImportWarning {
  code: string;
  message: string;
}

export interface ImportedNode {
  id: string;
  name: string;
  parentId: string | null;
  gltfIndex: number;
  translation: [number, number, number];
  rotation: [number, number, number, number];
  scale: [number, number, number];
  visible: boolean;
}

export interface ImportedCamera {
  id: string;
  name: string;
  kind: 'perspective' | 'orthographic';
  yfov?: number | null;
  xmag?: number | null;
  ymag?: number | null;
  znear?: number | null;
  zfar?: number | null;
  aspectRatio?: number | null;
}

export interface ImportedLight {
  id: string;
  name: string;
  light_type: 'directional' | 'point' | 'spot';
  color: [number, number, number];
  intensity: number;
  range: number | null;
  inner_cone_angle?: number | null;
  outer_cone_angle?: number | null;
}

export interface ImportMetadata {
  projectId: string;
  projectName: string;
  nodes: ImportedNode[];
  cameras: ImportedCamera[];
  lights: ImportedLight[];
}

export interface ImportPhase {
  name: string;
  ms: number;
}

export interface ImportResult {
  orbBytes: Uint8Array;
  sceneGlb: Uint8Array;
  metadata: ImportMetadata;
  canonicalManifest: Manifest;
  sourceFormat: 'glb' | 'gltf' | 'orb';
  warnings: ImportWarning[];
}

export interface ImportDiagnostics extends ImportResult {
  phases: ImportPhase[];
  totalMs: number;
}

/** Archive path → bytes: every blob a datablock, baked clip or picture refers to. */
export type BakeAssets = Record<string, Uint8Array> | Map<string, Uint8Array>;

export interface BakeIndexRow {
  id: string;
  gltfIndex: number;
}

export interface BakeOutput {
  /** The text of scene.gltf (UTF-8 JSON); its one buffer is "scene.bin". */
  gltfBytes: Uint8Array;
  bin: Uint8Array;
  nodeMap: BakeIndexRow[];
  meshMap: { uid: string; gltfMeshIndex: number }[];
  carrierMap: BakeIndexRow[];
  clipMap: BakeIndexRow[];
  degrade: string[];
  status: string;
}
