import { assetEpochs, soundBytes, type AssetEpochStore } from '../core/assetEpochs';
import type { OrbelRuntime } from '../runtime/runtime';
import type { ChosenFile, FileHost } from '../shell/files';
import { jsonText, toCanonicalManifest } from './canonical';
import { withBakeMaps } from './archive';
import { bakeHandle } from './handles';
import { importFile, type ImportOutcome, type ImportSuccess } from './importFile';
import { mergeManifests } from './merge';
import {
  IMPORT_BUSY,
  mergeNotes,
  notesOnOpening,
  OPEN_BUSY,
  openErrorMessage,
  sceneChoiceTexts,
  type ImportError,
} from './messages';
import type { SceneSession } from './session';
import { blockedMessage, LARGE_FILE_TITLE, largeFileMessage, sizeClass } from './sizes';

export type OpenMode = 'replace' | 'merge';

export interface OpenRequest {
  name: string;
  bytes: Uint8Array;
  path: string | null;
  defaultMode: OpenMode;
}

/** The dialogs the flows ask; the frame renders them, tests answer them. */
export interface OpenPrompts {
  /** "Large file detected": true for Continue. */
  largeFile(texts: { title: string; message: string }): Promise<boolean>;
  /** The scene choice: the mode, or null for Cancel. */
  sceneChoice(texts: ReturnType<typeof sceneChoiceTexts>, defaultMode: OpenMode): Promise<OpenMode | null>;
}

export interface OpenFlowDeps {
  session: SceneSession;
  host: FileHost;
  prompts: OpenPrompts;
  runtime: () => Promise<OrbelRuntime>;
  assets?: AssetEpochStore;
  sounds?: Map<string, Uint8Array>;
  /** Waits for the next animation frame, so a closed dialog is gone before the work starts. */
  nextFrame?: () => Promise<void>;
  timeoutMs?: number;
  now?: () => number;
}

export const OPEN_FILTER = { name: 'Orbel scene', extensions: ['glb', 'gltf', 'orb', 'orbelproject'] };
export const IMPORT_TIME_LIMIT_MS = 20000;
export const DROP_HINT = 'Drop a .glb / .gltf / .orb / .orbelproject scene';
export const DROP_RELEASE = 'Release to import';
export const DROP_ONE = 'drop one .glb / .gltf / .orb / .orbelproject file at a time';
export const DROP_NONE = 'no files in drop payload';
export const DROP_UNSUPPORTED = 'only .glb / .gltf / .orb / .orbelproject files are supported';
export const BAKE_BUSY = 'the environment is still baking — try again when it finishes';

const SUPPORTED = /\.(glb|gltf|orb|orbelproject)$/i;

/** What the drop overlay says while files are dragged over (null when a non-file is dragged). */
export function dragOverlay(fileCount: number | null, busyReason: string | null): string | null {
  if (fileCount === null) return null;
  if (busyReason) return `Cannot import: ${busyReason}`;
  if (fileCount > 1) return `Cannot import: ${DROP_ONE}`;
  return fileCount === 1 ? DROP_RELEASE : DROP_HINT;
}

class Cancelled {}

/**
 * Open, import and drop: every file goes through the one import pipeline, one
 * at a time, and a failure leaves the open scene exactly as it was.
 */
export class OpenFlow {
  private cancelRunning: (() => void) | null = null;

  constructor(private readonly deps: OpenFlowDeps) {}

  private get assets(): AssetEpochStore {
    return this.deps.assets ?? assetEpochs;
  }

  /** File, Open ("replace") or File, Import ("merge"). */
  async fromMenu(mode: OpenMode): Promise<void> {
    const { session, host } = this.deps;
    if (session.importBusy) {
      await host.alert(mode === 'replace' ? OPEN_BUSY : IMPORT_BUSY);
      return;
    }
    const file = await host.chooseFile({ title: mode === 'replace' ? 'Open scene' : 'Import scene', filter: OPEN_FILTER });
    if (!file) return;
    if (!(await this.sizeAllows(file))) return;
    let bytes: Uint8Array;
    try {
      bytes = await file.read();
    } catch (err) {
      await host.alert(`Failed to read file: ${err instanceof Error ? err.message : String(err)}`);
      return;
    }
    await this.choose({ name: file.name, bytes, path: file.path, defaultMode: mode });
  }

  /**
   * A drop on the start screen or the viewport. Answers the rejection shown on
   * the overlay, or null when the file was taken.
   */
  async drop(files: ChosenFile[], busyReason: string | null = null): Promise<string | null> {
    if (files.length === 0) return DROP_NONE;
    if (files.length > 1) return DROP_ONE;
    if (busyReason) return busyReason;
    if (this.deps.session.importBusy) return IMPORT_BUSY.replace(/^Cannot import: /, '');
    const file = files[0]!;
    if (!SUPPORTED.test(file.name)) return DROP_UNSUPPORTED;
    if (file.size !== null && sizeClass(file.size) === 'blocked') return blockedMessage(file.size);
    if (!(await this.sizeAllows(file))) return null;
    let bytes: Uint8Array;
    try {
      bytes = await file.read();
    } catch (err) {
      await this.deps.host.alert(`Failed to read file: ${err instanceof Error ? err.message : String(err)}`);
      return null;
    }
    await this.choose({ name: file.name, bytes, path: null, defaultMode: 'replace' });
    return null;
  }

  /**
   * The file named when the editor was started (`orbel-editor FILE`). Nothing is
   * open yet, so the file replaces the empty workspace without a question; what
   * stops it is answered as the start screen's error instead of an alert, so the
   * person sees why the window came up empty. Answers null when it opened.
   */
  async fromStartup(file: ChosenFile): Promise<string | null> {
    if (file.size !== null && sizeClass(file.size) === 'blocked') return blockedMessage(file.size);
    if (file.size !== null && sizeClass(file.size) === 'warning') {
      const go = await this.deps.prompts.largeFile({ title: LARGE_FILE_TITLE, message: largeFileMessage(file.name, file.size) });
      if (!go) return null;
    }
    let bytes: Uint8Array;
    try {
      bytes = await file.read();
    } catch (err) {
      return `Failed to read file: ${err instanceof Error ? err.message : String(err)}`;
    }
    let failure: string | null = null;
    await this.replace({ name: file.name, bytes, path: file.path, defaultMode: 'replace' }, async (message) => {
      failure = message;
    });
    return failure;
  }

  /** Refuses blocked sizes, asks about large ones; an unknown size skips the check. */
  private async sizeAllows(file: ChosenFile): Promise<boolean> {
    if (file.size === null) return true;
    const size = sizeClass(file.size);
    if (size === 'blocked') {
      await this.deps.host.alert(blockedMessage(file.size));
      return false;
    }
    if (size === 'warning') {
      return this.deps.prompts.largeFile({ title: LARGE_FILE_TITLE, message: largeFileMessage(file.name, file.size) });
    }
    return true;
  }

  /** With no scene open the file opens at once; otherwise the person chooses between replace and merge. */
  async choose(request: OpenRequest): Promise<void> {
    const open = this.deps.session.open;
    if (!open) {
      await this.replace(request);
      return;
    }
    const texts = sceneChoiceTexts(request.name, request.defaultMode, open.project.meta.isDirty);
    const mode = await this.deps.prompts.sceneChoice(texts, request.defaultMode);
    if (!mode) return;
    await (this.deps.nextFrame ?? defaultNextFrame)();
    if (mode === 'replace') await this.replace(request);
    else await this.merge(request);
  }

  /** Stops waiting for the running import; its late result is ignored. */
  cancel(): void {
    this.cancelRunning?.();
  }

  /** `report` shows why the scene did not open (an alert unless the caller shows it elsewhere). */
  async replace(request: OpenRequest, report: (message: string) => Promise<void> = (m) => this.deps.host.alert(m)): Promise<boolean> {
    const { session } = this.deps;
    if (session.importBusy) {
      await report(OPEN_BUSY);
      return false;
    }
    session.update({ importBusy: true, status: 'Importing scene…' });
    let cancel!: () => void;
    const cancelled = new Promise<Cancelled>((resolve) => (cancel = () => resolve(new Cancelled())));
    this.cancelRunning = cancel;
    let timer: ReturnType<typeof setTimeout> | undefined;
    try {
      const limit = this.deps.timeoutMs ?? IMPORT_TIME_LIMIT_MS;
      const timeout = new Promise<ImportOutcome>((resolve) => {
        timer = setTimeout(
          () =>
            resolve({
              ok: false,
              error: {
                code: 'import.internal',
                message: `Import timeout exceeded ${Math.round(limit / 1000)}s — likely a hang in the Orbel runtime core's importer or downstream schema validation. Check dev-tools console for [importFile] diagnostic logs.`,
              },
            }),
          limit,
        );
      });
      const isProjectPath = request.path !== null && /\.orbelproject$/i.test(request.path);
      const outcome = await Promise.race([
        importFile(this.deps.runtime, request.bytes, {
          fileName: request.name,
          path: isProjectPath ? request.path : null,
          openedAt: (this.deps.now ?? Date.now)(),
        }),
        timeout,
        cancelled,
      ]);
      if (outcome instanceof Cancelled) return false;
      if (!outcome.ok) {
        console.error('[orbel] import failed', outcome.error);
        await report(openErrorMessage(request.name, outcome.error, 'open'));
        return false;
      }
      this.land(outcome.value);
      session.update({
        mergeNotes: null,
        notes: notesOnOpening(request.name, outcome.value.warnings),
      });
      return true;
    } finally {
      if (timer !== undefined) clearTimeout(timer);
      this.cancelRunning = null;
      session.update({ importBusy: false, status: null });
    }
  }

  /** Stores the result's assets under a new load epoch and makes (document, epoch) the open scene. */
  private land(result: ImportSuccess): void {
    const epoch = this.assets.load({
      orbBytes: result.orbBuffer,
      datablockBlobs: result.datablockBlobs,
      sceneGlb: result.sceneGlb,
      sceneNodeIndex: result.sceneNodeIndex,
    });
    const sounds = this.deps.sounds ?? soundBytes;
    sounds.clear();
    for (const [name, bytes] of result.soundFiles ?? []) sounds.set(name, bytes);
    this.deps.session.update({ open: { project: result.project, epoch } });
  }

  async merge(request: OpenRequest): Promise<boolean> {
    const { session, host } = this.deps;
    const open = session.open;
    if (!open) return this.replace(request);
    if (session.importBusy) {
      await host.alert(IMPORT_BUSY);
      return false;
    }
    session.update({ importBusy: true, status: 'Importing scene…' });
    try {
      const outcome = await this.mergeRun(request, open.project.manifest, open.epoch);
      if (!outcome.ok) {
        console.error('[orbel] merge failed', outcome.error);
        await host.alert(openErrorMessage(request.name, outcome.error, 'merge'));
        return false;
      }
      const { result, degrade } = outcome.value;
      result.project.takeAuthoringFrom(open.project);
      result.project.updateMeta({ isDirty: true, path: open.project.meta.path });
      this.land({ ...result, soundFiles: new Map(this.deps.sounds ?? soundBytes) });
      session.update({ notes: null, mergeNotes: mergeNotes(request.name, degrade) });
      return true;
    } catch (err) {
      const error: ImportError = { code: 'import.internal', message: err instanceof Error ? err.message : String(err) };
      console.error('[orbel] merge failed', err);
      await host.alert(openErrorMessage(request.name, error, 'merge'));
      return false;
    } finally {
      session.update({ importBusy: false, status: null });
    }
  }

  private async mergeRun(
    request: OpenRequest,
    openManifest: Record<string, unknown>,
    openEpoch: number,
  ): Promise<{ ok: true; value: { result: ImportSuccess; degrade: string[] } } | { ok: false; error: ImportError }> {
    const incoming = await importFile(this.deps.runtime, request.bytes, { fileName: request.name });
    if (!incoming.ok) return incoming;
    const runtime = await this.deps.runtime();
    const merged = mergeManifests(openManifest, incoming.value.project.manifest, incoming.value.datablockBlobs, {
      isModel: incoming.value.sourceFormat === 'glb' || incoming.value.sourceFormat === 'gltf',
      hostScript: incoming.value.project.hostScript,
      slugFromName: (name) => runtime.slugFromName(name),
    });
    const blobs = new Map([...(this.assets.get(openEpoch)?.datablockBlobs ?? new Map<string, Uint8Array>()), ...merged.blobs]);
    let baked;
    try {
      baked = bakeHandle(runtime).bake(toCanonicalManifest(merged.manifest, { forArchive: true }), blobs);
    } catch (err) {
      const code = (err as { kind?: string }).kind ?? 'export.bake-failed';
      return { ok: false, error: { code: 'import.internal', message: `merge bake failed (${code}): ${(err as Error).message}` } };
    }
    // The merged scene travels as a project-style archive, so the editor's own keys (id, name, node map) survive.
    const archive = runtime.writeStoredArchive([
      { name: 'manifest.json', data: new TextEncoder().encode(jsonText(withBakeMaps(merged.manifest, baked))) },
      { name: 'scene.gltf', data: baked.gltfBytes },
      { name: 'scene.bin', data: baked.bin },
      ...[...blobs.keys()].sort().map((name) => ({ name, data: blobs.get(name)! })),
    ]);
    const name = typeof openManifest.name === 'string' && openManifest.name !== '' ? openManifest.name : 'Untitled';
    const result = await importFile(this.deps.runtime, archive, { fileName: `${name}-merged.orb`, projectName: name });
    if (!result.ok) return result;
    return { ok: true, value: { result: result.value, degrade: merged.degrade } };
  }
}

function defaultNextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 0);
  });
}
