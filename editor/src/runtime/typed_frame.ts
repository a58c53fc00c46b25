// Typed frames: a frame's property values read as numbers straight out of the
// module's memory instead of parsed from JSON text.
//
// The module keeps, per handle, a header (revision, entry count, clip
// progress, layer count), a Float64Array of numbers (each layer's clip
// progress, then four values per slot) and a Uint32Array of entries (slot << 4
// | kind). A slot is a pointer id: its pointer text comes from the slot table,
// read once per load and again only when the revision changes. Values that
// are not plain finite numbers, and events, state changes and diagnostics,
// come as a small JSON text, only in frames that have them.
//
// Module memory can grow during any call into the module, which detaches
// every view made before; the header never moves, so an empty header (or a
// new revision in it) is the sign to make the views again.
import type {
  EvalDiagnosticDto,
  MutationDto,
  MutationValue,
  NativeRuntimeHandle,
  RuntimeTickResultDto,
  SceneEventDto,
  StateChangeDto,
} from './handle_types';

/** The low four bits of an entry. */
export const TypedEntryKind = {
  /** The value is the next of the records' `values`. */
  record: 0,
  number: 1,
  /** 0 or 1. */
  boolean: 2,
  /** `numbers + n`: a list of n (0–4) numbers. */
  numbers: 8,
} as const;

/** What typedFrameLayout hands over: views over the module's memory and the slot table. */
export interface NativeTypedFrameLayout {
  revision: number;
  valuesOffset: number;
  /** The pointer of each slot, as a JSON array. */
  pointers: string;
  header: Float64Array;
  numbers: Float64Array;
  entries: Uint32Array;
}

/** The parts of a frame that cross as records, present only when the frame has any. */
export interface TypedFrameRecords {
  values: MutationValue[];
  diagnostics: EvalDiagnosticDto[];
  events: SceneEventDto[];
  stateChanges: StateChangeDto[];
}

/**
 * One frame. The views and the records are the module's until the next call
 * into it: read them before calling again.
 */
export class TypedFrame {
  /** Pointer texts by slot; a new array when the revision changes. */
  pointers: readonly string[] = [];
  revision = -1;
  header: Float64Array = new Float64Array(0);
  numbers: Float64Array = new Float64Array(0);
  entries: Uint32Array = new Uint32Array(0);
  valuesOffset = 0;
  records: TypedFrameRecords | null = null;

  /** How many values this frame carries (entries[0, count)). */
  get count(): number {
    return this.header[1] ?? 0;
  }

  get clipProgress(): number {
    return this.header[2] ?? 0;
  }

  get layerClipProgress(): number[] {
    return Array.from(this.numbers.subarray(0, this.valuesOffset));
  }

  /** Each value of the frame in the order the frame text lists its mutations. */
  forEach(visit: (pointer: string, value: MutationValue, slot: number) => void): void {
    const { numbers, entries, valuesOffset } = this;
    let nextRecord = 0;
    for (let j = 0; j < this.count; j++) {
      const e = entries[j];
      const slot = e >>> 4;
      const kind = e & 15;
      const at = valuesOffset + 4 * slot;
      let value: MutationValue;
      if (kind === TypedEntryKind.number) value = numbers[at];
      else if (kind === TypedEntryKind.boolean) value = numbers[at] !== 0;
      else if (kind >= TypedEntryKind.numbers) value = Array.from(numbers.subarray(at, at + kind - TypedEntryKind.numbers));
      else value = this.records!.values[nextRecord++];
      visit(this.pointers[slot], value, slot);
    }
  }

  /** The frame as tickWithDiagnostics reports it. */
  toResult(): RuntimeTickResultDto {
    const mutations: MutationDto[] = [];
    this.forEach((pointer, value) => mutations.push({ pointer, value }));
    return {
      mutations,
      diagnostics: this.records?.diagnostics ?? [],
      clipProgress: this.clipProgress,
      layerClipProgress: this.layerClipProgress,
      events: this.records?.events ?? [],
      stateChanges: this.records?.stateChanges ?? [],
    };
  }
}

/** Reads one handle's typed frames into one TypedFrame, renewing views and the slot table as needed. */
export class TypedFrameReader {
  readonly frame = new TypedFrame();

  /** Takes the frame the module just made; `recordsText` is what typedFrame answered. */
  take(native: NativeRuntimeHandle, recordsText: string): TypedFrame {
    const frame = this.frame;
    if (frame.header.length === 0 || frame.header[0] !== frame.revision) {
      const layout = native.typedFrameLayout();
      if (layout.revision !== frame.revision) frame.pointers = JSON.parse(layout.pointers) as string[];
      frame.revision = layout.revision;
      frame.valuesOffset = layout.valuesOffset;
      frame.header = layout.header;
      frame.numbers = layout.numbers;
      frame.entries = layout.entries;
    }
    frame.records = recordsText === '' ? null : (JSON.parse(recordsText) as TypedFrameRecords);
    return frame;
  }
}
