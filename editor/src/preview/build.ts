import type { EpochAssets } from '../core/assetEpochs';
import type { Manifest } from '../core/manifest';
import { loaderArchive } from '../io/archive';
import { bakeHandle } from '../io/handles';
import type { OrbelRuntime } from '../runtime/runtime';
import { LivePreviewSimulator, PreviewError, type PreviewAudio } from './simulator';

const PLAYED_BLOBS = /^assets\/(datablocks|clips)\//;

/**
 * The runtime instance for a load: the canonical archive's geometry and clip
 * blobs with the retained blobs laid over them, written with the current
 * manifest. Failures are PreviewErrors with the code the load problem names.
 */
export function buildSimulator(
  runtime: OrbelRuntime,
  manifest: Manifest,
  assets: Pick<EpochAssets, 'orbBytes' | 'datablockBlobs'>,
  audio: PreviewAudio | null = null,
): LivePreviewSimulator {
  const blobs = new Map<string, Uint8Array>();
  if (assets.orbBytes.byteLength > 0) {
    let files;
    try {
      files = runtime.readStoredArchive(assets.orbBytes);
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      const notZip = assets.orbBytes[0] !== 0x50 || assets.orbBytes[1] !== 0x4b;
      throw new PreviewError(notZip ? 'preview.orb-not-a-zip' : 'preview.orb-corrupt', message);
    }
    for (const f of files) if (PLAYED_BLOBS.test(f.name)) blobs.set(f.name, f.data);
  }
  for (const [name, data] of assets.datablockBlobs) blobs.set(name, data);
  const archive = loaderArchive(runtime, bakeHandle(runtime), manifest, blobs);
  if (!archive.ok) {
    const code = archive.error.code.startsWith('export.') ? archive.error.code : 'preview.export-failed';
    throw new PreviewError(code, archive.error.message);
  }
  return LivePreviewSimulator.create(runtime, manifest, archive.value, audio);
}
