/** The heavy binary data of one load of a scene, kept beside the document rather than in it. */
export interface EpochAssets {
  /** The canonical scene archive bytes. */
  orbBuffer: ArrayBuffer;
  /** The same bytes as a byte view. */
  orbBytes: Uint8Array;
  /** Archive path → bytes of every retained asset blob. */
  datablockBlobs: Map<string, Uint8Array>;
  /** The GLB the viewport draws, or null. */
  sceneGlb: Uint8Array | null;
  /** Node id → glTF node index. */
  sceneNodeIndex: Map<string, number>;
}

export interface EpochAssetsInput {
  orbBytes: Uint8Array;
  datablockBlobs?: Map<string, Uint8Array>;
  sceneGlb?: Uint8Array | null;
  sceneNodeIndex?: Map<string, number>;
}

/**
 * Hands out load epochs 0, 1, 2, ... and keeps each epoch's assets. One per
 * process. Only the open scene's epoch is kept: moving to a new one deletes
 * the entry of the previous.
 */
export class AssetEpochStore {
  private nextEpoch = 0;
  private readonly entries = new Map<number, EpochAssets>();
  private openEpoch = -1;

  allocate(): number {
    return this.nextEpoch++;
  }

  put(epoch: number, input: EpochAssetsInput): EpochAssets {
    const orbBytes = input.orbBytes;
    const orbBuffer =
      orbBytes.byteOffset === 0 && orbBytes.byteLength === orbBytes.buffer.byteLength && orbBytes.buffer instanceof ArrayBuffer
        ? orbBytes.buffer
        : orbBytes.slice().buffer;
    const assets: EpochAssets = {
      orbBuffer,
      orbBytes: new Uint8Array(orbBuffer),
      datablockBlobs: input.datablockBlobs ?? new Map(),
      sceneGlb: input.sceneGlb ?? null,
      sceneNodeIndex: input.sceneNodeIndex ?? new Map(),
    };
    this.entries.set(epoch, assets);
    return assets;
  }

  get(epoch: number): EpochAssets | undefined {
    return this.entries.get(epoch);
  }

  /** The open scene moved to `epoch`: the previous epoch's entry is deleted. */
  setOpenEpoch(epoch: number): void {
    if (this.openEpoch !== epoch && this.openEpoch >= 0) this.entries.delete(this.openEpoch);
    this.openEpoch = epoch;
  }

  get currentEpoch(): number {
    return this.openEpoch;
  }

  /** Allocates an epoch, stores the assets under it and makes it the open one. */
  load(input: EpochAssetsInput): number {
    const epoch = this.allocate();
    this.put(epoch, input);
    this.setOpenEpoch(epoch);
    return epoch;
  }
}

/** The process-wide store. */
export const assetEpochs = new AssetEpochStore();

/** The process-wide map from sound file path to bytes, replaced by each open. */
export const soundBytes = new Map<string, Uint8Array>();
