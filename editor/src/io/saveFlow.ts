import { assetEpochs, soundBytes, type AssetEpochStore } from '../core/assetEpochs';
import { isRecord, listOf } from '../core/manifest';
import type { OrbelRuntime } from '../runtime/runtime';
import type { FileHost } from '../shell/files';
import { buildProjectFile, buildSceneArchive } from './archive';
import { jsonText } from './canonical';
import { bakeHandle } from './handles';
import { fnv1a64Hex } from './projectId';
import type { SceneSession } from './session';
import { baseName, defaultFileName, exportSize } from './sizes';

export interface SaveFlowDeps {
  session: SceneSession;
  host: FileHost;
  runtime: () => Promise<OrbelRuntime>;
  assets?: AssetEpochStore;
  sounds?: Map<string, Uint8Array>;
}

export const NOTHING_TO_SAVE = 'Nothing to save — import a scene first.';
export const NOTHING_TO_EXPORT = 'Nothing to export — open or import a scene first.';
export const EXPORT_NEEDS_ARCHIVE = 'Import a GLB or open a .orb to enable export.';
export const PROJECT_FILTER = { name: 'Orbel project', extensions: ['orbelproject'] };
export const SCENE_FILTER = { name: 'Orbel scene', extensions: ['orb'] };

// One save and one export at a time for the whole page; a save and an export may overlap.
let saving = false;
let exporting = false;

/** Test seam: forget a flow that a test left running. */
export function resetFlowsForTests(): void {
  saving = false;
  exporting = false;
}

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/** The hash of a saved project's manifest, kept in the document's meta. */
export function manifestHash(manifest: Record<string, unknown>): string {
  return fnv1a64Hex(jsonText(manifest));
}

/**
 * Save (with the project's path) and Save As (always asking). The document is
 * marked clean before the dialog, so an edit made while it is open makes it
 * dirty again; every failure leaves it dirty.
 */
export async function saveProject(deps: SaveFlowDeps, options: { saveAs?: boolean } = {}): Promise<boolean> {
  const { session, host } = deps;
  const open = session.open;
  if (session.importBusy || !open) return false;
  if (saving) return false;
  saving = true;
  const { project } = open;
  try {
    const assets = (deps.assets ?? assetEpochs).get(open.epoch);
    if (!assets?.sceneGlb || assets.sceneGlb.byteLength === 0) {
      await host.alert(NOTHING_TO_SAVE);
      return false;
    }
    const wasDirty = project.meta.isDirty;
    project.updateMeta({ isDirty: false });
    const runtime = await deps.runtime();
    const built = buildProjectFile(runtime, bakeHandle(runtime), project, assets.datablockBlobs, deps.sounds ?? soundBytes);
    if (!built.ok) {
      project.updateMeta({ isDirty: true });
      await host.alert(`Save failed (${built.error.code}):\n${built.error.message}`);
      return false;
    }
    let path = options.saveAs ? null : project.meta.path;
    if (!path) {
      path = await host.chooseSavePath({
        title: 'Save Orbel project',
        defaultName: defaultFileName(project.manifest.name, '.orbelproject', 'Untitled.orbelproject'),
        filter: PROJECT_FILTER,
      });
      if (!path) {
        if (wasDirty) project.updateMeta({ isDirty: true });
        return false;
      }
    }
    await host.writeFile(path, built.value.bytes);
    project.updateMeta({ path, savedHash: manifestHash(built.value.manifest) });
    console.info(`[save-project] wrote ${built.value.bytes.byteLength} bytes → ${path}`);
    return true;
  } catch (err) {
    project.updateMeta({ isDirty: true });
    await host.alert(`Save failed: ${message(err)}`);
    return false;
  } finally {
    saving = false;
  }
}

function revealQuestion(platform: FileHost['platform']): string {
  if (platform === 'windows') return 'Show in Explorer?';
  if (platform === 'macos') return 'Reveal in Finder?';
  return 'Show in file manager?';
}

/** Materials with a node graph whose compiled package is not in the archive: they fall back to their plain look on devices. */
function uncompiledMaterials(manifest: Record<string, unknown>, entries: Set<string>): string[] {
  return listOf(manifest, 'materialOverrides')
    .filter((m) => isRecord(m.nodes) && Object.keys(m.nodes).length > 0)
    .filter((m) => {
      const compiled = isRecord(m.compiled) ? Object.values(m.compiled) : [];
      return compiled.length === 0 || compiled.some((p) => !isRecord(p) || typeof p.package !== 'string' || !entries.has(p.package));
    })
    .map((m) => m.id as string);
}

/**
 * Export .orb: the pruned, checked canonical scene with its baked glTF and
 * assets. The document is not changed.
 */
export async function exportSceneArchive(deps: SaveFlowDeps): Promise<boolean> {
  const { session, host } = deps;
  if (exporting) return false;
  exporting = true;
  try {
    const open = session.open;
    if (!open || open.epoch < 0) {
      await host.alert(NOTHING_TO_EXPORT);
      return false;
    }
    const assets = (deps.assets ?? assetEpochs).get(open.epoch);
    if (!assets || assets.orbBytes.byteLength === 0) {
      await host.alert(EXPORT_NEEDS_ARCHIVE);
      return false;
    }
    const runtime = await deps.runtime();
    const built = buildSceneArchive(runtime, bakeHandle(runtime), open.project.manifest, assets.datablockBlobs);
    if (!built.ok) {
      await host.alert(`Export failed (${built.error.code}):\n${built.error.message}`);
      return false;
    }
    // No material compiler here: packages already in the archive are kept, the rest are named.
    const names = new Set([...assets.datablockBlobs.keys()]);
    const uncompiled = uncompiledMaterials(built.value.manifest, names);
    if (uncompiled.length > 0) {
      console.warn(`[export-orb] not compiled in this build, shown with their plain look on devices: ${uncompiled.join(', ')}`);
    }
    const path = await host.chooseSavePath({
      title: 'Export Orbel scene (.orb)',
      defaultName: defaultFileName(open.project.manifest.name, '.orb', 'scene.orb'),
      filter: SCENE_FILTER,
    });
    if (!path) return false;
    const bytes = built.value.bytes;
    await host.writeFile(path, bytes);
    console.info(`[export-orb] wrote ${bytes.byteLength} bytes (baker pipeline, ${built.value.blobCount} datablock blob(s)) → ${path}`);
    const done = `Exported ${exportSize(bytes.byteLength)} to ${baseName(path)}.`;
    if (!host.native) {
      await host.alert(done);
      return true;
    }
    const reveal = await host.messageBox({ title: 'Export complete', kind: 'info', message: `${done}\n\n${revealQuestion(host.platform)}` });
    if (reveal) {
      try {
        await host.reveal(path);
      } catch (err) {
        console.warn('[export-orb] reveal failed', err);
      }
    }
    return true;
  } catch (err) {
    const kind = (err as { kind?: string } | null)?.kind;
    await host.alert(`Export failed: ${message(err)}${kind ? ` (${kind})` : ''}`);
    return false;
  } finally {
    exporting = false;
  }
}
