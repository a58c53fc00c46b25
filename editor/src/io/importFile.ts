import { ProjectDocument, emptyBindingsGraphLayout } from '../core/document';
import { isRecord, listOf, nodesOf, type Manifest } from '../core/manifest';
import { OrbelError, type OrbelRuntime } from '../runtime/runtime';
import type { ImportResult, ImportWarning, ProjectAuthoringRead } from '../runtime/types';
import { rebake } from './archive';
import { isAssetPath, jsonText, toCanonicalManifest } from './canonical';
import { buildEditorManifest } from './editorManifest';
import { bakeHandle, importHandle } from './handles';
import type { ImportError } from './messages';
import { stem } from './sizes';

export interface ImportOptions {
  fileName: string;
  projectName?: string;
  path?: string | null;
  openedAt?: number;
}

export type SourceFormat = 'glb' | 'gltf' | 'orb' | 'orbelproject';

export interface ImportSuccess {
  project: ProjectDocument;
  orbBuffer: Uint8Array;
  sceneGlb: Uint8Array;
  datablockBlobs: Map<string, Uint8Array>;
  sceneNodeIndex: Map<string, number>;
  sourceFormat: SourceFormat;
  warnings: ImportWarning[];
  workspace?: unknown;
  undoHistory?: unknown;
  thumbnail?: Uint8Array;
  hostScript?: unknown[];
  soundFiles?: Map<string, Uint8Array>;
}

export type ImportOutcome = { ok: true; value: ImportSuccess } | { ok: false; error: ImportError };

const IMPORT_CODES = new Set([
  'import.empty',
  'import.format-unknown',
  'import.format-corrupt',
  'import.manifest-invalid',
  'import.canonical-invalid',
  'import.schema-rejected',
  'import.asset-missing',
  'import.too-large',
  'import.no-scene',
  'import.unsupported-version',
  'import.unsupported-extension',
  'import.internal',
  'import.format-not-built',
  'import.archive-io',
]);

/**
 * Keys that mark a manifest as the editor's. `cameras` is left out: every
 * scene archive writes its camera list under that key, so it says nothing
 * about who wrote the file.
 */
const EDITOR_FIELDS = [
  'id', 'name', 'description', 'assets', 'projectSettings', 'meta', 'responsive', 'userData', 'text',
  'activeCamera', 'stateMachines', 'triggerZones', 'interactions', 'legacyBindings',
];

const fail = (code: string, message: string, cause?: unknown): ImportOutcome => ({ ok: false, error: { code, message, cause } });

function isZip(bytes: Uint8Array): boolean {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && bytes[2] === 0x03 && bytes[3] === 0x04;
}

let corruptionWarned = false;

/** Test seam: the type-mismatch warning is given once per session. */
export function resetImportSessionForTests(): void {
  corruptionWarned = false;
}

interface Stripped {
  bytes: Uint8Array;
  remembered: Record<string, unknown>;
  entries: Map<string, Uint8Array> | null;
}

/**
 * A project's manifest carries editor-only keys the runtime core would refuse:
 * they are taken out (and remembered) and the archive is packed again before
 * the importer sees it. Archives the stored reader cannot read go to the
 * importer as they are; it reads compressed archives too.
 */
function stripEditorFields(runtime: OrbelRuntime, bytes: Uint8Array): Stripped {
  if (!isZip(bytes)) return { bytes, remembered: {}, entries: null };
  let files;
  try {
    files = runtime.readStoredArchive(bytes);
  } catch {
    return { bytes, remembered: {}, entries: null };
  }
  const entries = new Map(files.map((f) => [f.name, f.data]));
  const manifestEntry = entries.get('manifest.json');
  if (!manifestEntry) return { bytes, remembered: {}, entries };
  const text = new TextDecoder().decode(manifestEntry);
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { bytes, remembered: {}, entries };
  }
  if (!isRecord(parsed)) return { bytes, remembered: {}, entries };
  const hasEditorFields = EDITOR_FIELDS.some((k) => k in parsed) || isRecord(parsed.nodes);
  if (!hasEditorFields) return { bytes, remembered: {}, entries };
  const split = runtime.splitEditorManifest(text);
  // The camera list is the scene's own: the importer keeps it, and it comes back from the remembered fields too.
  if (Array.isArray(split.editorFields.cameras)) split.manifest.cameras = split.editorFields.cameras;
  for (const line of split.warnings) {
    const once = line.startsWith('[importFile] corrupt .orbelproject');
    if (once && corruptionWarned) continue;
    if (once) corruptionWarned = true;
    console.warn(line);
  }
  const repacked = files.map((f) => (f.name === 'manifest.json' ? { name: f.name, data: new TextEncoder().encode(jsonText(split.manifest)) } : f));
  return { bytes: runtime.writeStoredArchive(repacked), remembered: split.editorFields, entries };
}

function importError(err: unknown): ImportError {
  if (err instanceof OrbelError) {
    return IMPORT_CODES.has(err.kind)
      ? { code: err.kind, message: err.message, cause: err }
      : { code: 'import.internal', message: `${err.kind}: ${err.message}`, cause: err };
  }
  const message = err instanceof Error ? err.message : String(err);
  return { code: 'import.internal', message: `the Orbel runtime core failed while importing: ${message}`, cause: err };
}

/** A procedural datablock that still carries stored geometry goes back to its recipe; its blobs are dropped. */
function stripProcedural(manifest: Manifest): { manifest: Manifest; dropped: Set<string>; stripped: number } {
  const dropped = new Set<string>();
  let stripped = 0;
  const datablocks = listOf(manifest, 'datablocks').map((block) => {
    if (!block.procedural || !Array.isArray(block.primitives)) return block;
    const carriesGeometry = block.primitives.some((p) => isRecord(p) && Array.isArray(p.attributes) && p.attributes.length > 0);
    if (!carriesGeometry) return block;
    stripped++;
    const first = block.primitives[0];
    dropped.add(`assets/datablocks/${block.uid as string}.bin`);
    const material = isRecord(first) && typeof first.material === 'string' ? first.material : null;
    return { ...block, primitives: [{ attributes: [], material }] };
  });
  return { manifest: stripped > 0 ? { ...manifest, datablocks } : manifest, dropped, stripped };
}

/** Whether the canonical manifest's maps place every node, camera and light of the editor's manifest. */
function mapsCover(canonical: Manifest, editor: Manifest): boolean {
  const placed = new Set([...listOf(canonical, 'nodeMetadata'), ...listOf(canonical, 'carrierMetadata')].map((r) => r.id));
  const ids = [
    ...Object.keys(nodesOf(editor)),
    ...listOf(editor, 'lights').map((l) => l.id),
    ...listOf(editor, 'cameras').map((c) => c.id),
  ];
  return ids.every((id) => placed.has(id));
}

/** Whether an imported model brings anything the designer would lose by not saving. */
function hasContent(manifest: Manifest): boolean {
  const lights = listOf(manifest, 'lights');
  return (
    Object.keys(nodesOf(manifest)).length > 0 ||
    lights.length > 0 ||
    listOf(manifest, 'cameras').length > 0 ||
    listOf(manifest, 'datablocks').length > 0 ||
    listOf(manifest, 'timelines').some((t) => Array.isArray(t.keyedObjects) && t.keyedObjects.length > 0) ||
    listOf(manifest, 'bakedClips').length > 0
  );
}

/**
 * The one import pipeline behind every way a file reaches the editor: the
 * runtime core's importer, then the editor's document, the retained blobs,
 * the project's authoring data and the viewport's assets. Every failure is a
 * result; nothing is changed outside the result.
 */
export async function importFile(
  runtimeReady: () => Promise<OrbelRuntime>,
  bytes: Uint8Array,
  options: ImportOptions,
): Promise<ImportOutcome> {
  const started = performance.now();
  const tag = `[importFile] ${options.fileName} (${bytes.byteLength} bytes)`;
  const stage = (what: string) => console.debug(`${tag} ${what} at ${Math.round(performance.now() - started)} ms`);
  if (bytes.byteLength === 0) return fail('import.empty', 'imported buffer is empty');

  let runtime: OrbelRuntime;
  try {
    runtime = await runtimeReady();
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    return fail('import.internal', `the Orbel runtime core did not start: ${message}`, err);
  }
  stage('runtime ready');
  return importWithRuntime(runtime, bytes, options, stage);
}

/** The pipeline once the runtime core runs: every step is synchronous. */
export function importWithRuntime(
  runtime: OrbelRuntime,
  bytes: Uint8Array,
  options: ImportOptions,
  stage: (what: string) => void = () => {},
): ImportOutcome {
  if (bytes.byteLength === 0) return fail('import.empty', 'imported buffer is empty');

  let stripped: Stripped;
  try {
    stripped = stripEditorFields(runtime, bytes);
  } catch (err) {
    return { ok: false, error: importError(err) };
  }
  const projectName = options.projectName ?? stem(options.fileName);
  let result: ImportResult;
  try {
    result = importHandle(runtime).import(stripped.bytes, { projectName });
  } catch (err) {
    return { ok: false, error: importError(err) };
  }
  stage(`imported as ${result.sourceFormat}`);

  const isModel = result.sourceFormat !== 'orb';
  const built = buildEditorManifest(result, { remembered: stripped.remembered, projectName, isModel });
  for (const note of built.notes) console.info(`[importFile] ${note}`);
  const procedural = stripProcedural(built.manifest);
  const manifest = procedural.manifest;
  stage('editor manifest built');

  try {
    runtime.parseManifest(JSON.stringify(toCanonicalManifest(manifest, { forArchive: true })));
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    return fail('import.schema-rejected', `manifest rejected by the manifest schema: ${message}`, err);
  }
  stage('manifest checked');

  let archiveFiles;
  try {
    archiveFiles = runtime.readStoredArchive(result.orbBytes);
  } catch (err) {
    return { ok: false, error: importError(err) };
  }
  const datablockBlobs = new Map(
    archiveFiles.filter((f) => isAssetPath(f.name) && !procedural.dropped.has(f.name)).map((f) => [f.name, f.data] as const),
  );

  stage('blobs read');
  let sourceFormat: SourceFormat = result.sourceFormat;
  let authoring: ProjectAuthoringRead | null = null;
  const isProject =
    result.sourceFormat === 'orb' && (/\.orbelproject$/i.test(options.fileName) || stripped.entries?.has('workspace.json') === true);
  if (isProject) {
    try {
      authoring = runtime.readProjectAuthoring(bytes);
      for (const line of authoring.warnings) console.warn(line);
      sourceFormat = 'orbelproject';
    } catch (err) {
      console.warn('[importFile] the project entries could not be read — the scene opens without them', err);
    }
  }

  let orbBuffer = result.orbBytes;
  let sceneGlb = result.sceneGlb;
  let sceneNodeIndex = new Map(listOf(result.canonicalManifest, 'nodeMetadata').map((r) => [r.id as string, r.gltfIndex as number]));
  const hasMaterials = listOf(manifest, 'materialOverrides').length > 0;
  const hasProcedural = listOf(manifest, 'datablocks').some((d) => d.procedural);
  const wantsRebake = !mapsCover(result.canonicalManifest, manifest) || !isModel || hasMaterials;
  if (wantsRebake && (datablockBlobs.size > 0 || procedural.stripped > 0 || hasProcedural)) {
    const rebaked = rebake(runtime, importHandle(runtime), bakeHandle(runtime), manifest, datablockBlobs);
    if (rebaked.ok) {
      orbBuffer = rebaked.value.orbBytes;
      sceneGlb = rebaked.value.sceneGlb;
      sceneNodeIndex = rebaked.value.sceneNodeIndex;
    } else {
      console.warn(`[importFile] viewport rebake skipped (${rebaked.error.code}): ${rebaked.error.message}`);
    }
    stage('viewport rebaked');
  }

  const warnings = [...result.warnings, ...built.warnings];
  const dirty =
    (isModel && hasContent(manifest)) ||
    procedural.stripped > 0 ||
    built.split ||
    result.warnings.some((w) => w.code === 'clip-lifted');
  const project = new ProjectDocument(manifest, { path: options.path ?? null, openedAt: options.openedAt ?? 0, dirty });
  if (authoring) {
    const clean = { markClean: true };
    if (authoring.hostScript) project.setHostScript(authoring.hostScript, clean);
    project.setHostInputs(authoring.hostInputBindings ?? {}, clean);
    project.setMaterialGraphLayouts(authoring.materialGraphLayouts ?? {}, clean);
    const canvas = authoring.bindingsGraphCanvas;
    project.setBindingsGraphLayout(
      {
        ...emptyBindingsGraphLayout(),
        positions: authoring.bindingsGraphLayout ?? {},
        frames: canvas?.frames ?? {},
        reroutes: canvas?.reroutes ?? [],
      },
      clean,
    );
    try {
      project.setViewSettings(authoring.viewSettings ?? { fields: {}, effectors: {} }, clean);
    } catch (err) {
      console.warn('[importFile] view-settings.json holds a bad entry — the view settings are reset', err);
    }
    project.setSound(authoring.soundTracks ?? [], clean);
  }
  stage('document made');

  return {
    ok: true,
    value: {
      project,
      orbBuffer,
      sceneGlb,
      datablockBlobs,
      sceneNodeIndex,
      sourceFormat,
      warnings,
      ...(authoring && {
        workspace: authoring.workspace ?? undefined,
        undoHistory: authoring.undoHistory ?? undefined,
        thumbnail: authoring.thumbnail ?? undefined,
        hostScript: authoring.hostScript ?? undefined,
        soundFiles: authoring.soundFiles,
      }),
    },
  };
}
