import { OrbelError } from './errors';
import type {
  BakeAssets,
  BakeOutput,
  Envelope,
  ImportDiagnostics,
  ImportEnvelope,
  ImportOptions,
  ImportResult,
  Manifest,
  RawBakeHandle,
  RawImportHandle,
  RuntimeModule,
} from './types';

function unwrap<E extends Envelope>(envelope: E): E {
  if (envelope.error) throw new OrbelError(envelope.error);
  return envelope;
}

/**
 * Turns a .glb, an embedded .gltf or a scene archive into a canonical scene archive and the viewport's GLB.
 * Holds nothing between imports; `dispose` frees it. Refusals throw OrbelError with an `import.*` kind.
 */
export class ImportHandle {
  private raw: RawImportHandle | null;

  constructor(module: RuntimeModule) {
    this.raw = new module.ImportHandle();
  }

  import(bytes: Uint8Array, options: ImportOptions = {}): ImportResult {
    return this.result(this.live().import(bytes, JSON.stringify(options)));
  }

  /** The same result with the time each phase took. */
  importWithDiagnostics(bytes: Uint8Array, options: ImportOptions = {}): ImportDiagnostics {
    return this.result(this.live().importWithDiagnostics(bytes, JSON.stringify(options))) as ImportDiagnostics;
  }

  dispose(): void {
    this.raw?.delete();
    this.raw = null;
  }

  private live(): RawImportHandle {
    if (!this.raw) throw new OrbelError({ kind: 'handle.disposed', message: 'the import handle was disposed' });
    return this.raw;
  }

  private result(envelope: ImportEnvelope): ImportResult {
    const ok = unwrap(envelope);
    const record = JSON.parse(ok.json ?? '{}') as Omit<ImportResult, 'orbBytes' | 'sceneGlb'>;
    return { ...record, orbBytes: ok.orbBytes ?? new Uint8Array(), sceneGlb: ok.sceneGlb ?? new Uint8Array() };
  }
}

/** Writes the plain glTF view of a scene. Holds nothing between calls; `dispose` frees it. */
export class BakeHandle {
  private raw: RawBakeHandle | null;

  constructor(module: RuntimeModule) {
    this.raw = new module.BakeHandle();
  }

  /** Raises `bake.*` records (e.g. `bake.asset-not-found` naming the missing blob). */
  bake(manifest: Manifest, assets: BakeAssets): BakeOutput {
    const ok = unwrap(this.live().bake(JSON.stringify(manifest), assets));
    const record = JSON.parse(ok.json ?? '{}') as Omit<BakeOutput, 'gltfBytes' | 'bin'>;
    return { ...record, gltfBytes: ok.gltfBytes ?? new Uint8Array(), bin: ok.bin ?? new Uint8Array() };
  }

  /** The drawable mesh of one datablock with its materials. */
  decodeDatablockMesh(manifest: Manifest, uid: string, assets: BakeAssets): Record<string, unknown> {
    const ok = unwrap(this.live().decodeDatablockMesh(JSON.stringify(manifest), uid, assets));
    return JSON.parse(ok.json ?? 'null') as Record<string, unknown>;
  }

  dispose(): void {
    this.raw?.delete();
    this.raw = null;
  }

  private live(): RawBakeHandle {
    if (!this.raw) throw new OrbelError({ kind: 'handle.disposed', message: 'the bake handle was disposed' });
    return this.raw;
  }
}
