/**
 * The bindings bridge: values of the scene's inputs, as the inputs store holds
 * them, reach the running preview without rebuilding it. Changes are collected
 * per input and handed over once per animation frame in one batch.
 */

/** An input as the store lists it (the manifest's `bindings` record, normalised). */
export interface StoreInput {
  id: string;
  kind: string;
  default?: { kind?: string; value?: unknown } | null;
  computed?: unknown;
}

export interface InputsStore {
  list(): readonly StoreInput[];
  subscribe(listener: () => void): () => void;
}

/** Where the values go: the preview service, which forwards them to its simulator of the moment. */
export interface InputsTarget {
  batchInputs(record: Record<string, unknown>): void;
  refreshAfterValueEdit(): void;
}

/** Defers a flush; answers a canceller. */
export type FlushSchedule = (run: () => void) => () => void;

// Triggers fire, pictures, vectors, colours and rotations travel other ways; only these are pushed.
const PUSHED_KINDS = new Set(['bool', 'number', 'enum', 'string']);

function pushable(input: StoreInput): boolean {
  return PUSHED_KINDS.has(input.kind) && (input.computed === undefined || input.computed === null);
}

function valueOf(input: StoreInput): unknown {
  return input.default?.value;
}

export function nextFrameSchedule(): FlushSchedule {
  return (run) => {
    if (typeof requestAnimationFrame === 'function') {
      const id = requestAnimationFrame(() => run());
      return () => cancelAnimationFrame(id);
    }
    const timer = setTimeout(run, 0);
    return () => clearTimeout(timer);
  };
}

export class BindingsBridge {
  private readonly snapshot = new Map<string, unknown>();
  private readonly pending = new Map<string, unknown>();
  private cancelFlush: (() => void) | null = null;
  private readonly unsubscribe: () => void;
  private disposed = false;

  constructor(
    private readonly store: InputsStore,
    private readonly target: InputsTarget,
    private readonly schedule: FlushSchedule = nextFrameSchedule(),
    /** Inputs the bindings graph works out; they are never pushed. */
    private readonly computedByGraph: (id: string) => boolean = () => false,
  ) {
    for (const input of store.list()) if (this.takes(input)) this.snapshot.set(input.id, valueOf(input));
    this.unsubscribe = store.subscribe(() => this.storeChanged());
  }

  private takes(input: StoreInput): boolean {
    return pushable(input) && !this.computedByGraph(input.id);
  }

  private storeChanged(): void {
    if (this.disposed) return;
    const seen = new Set<string>();
    for (const input of this.store.list()) {
      if (!this.takes(input)) continue;
      seen.add(input.id);
      const value = valueOf(input);
      if (!this.snapshot.has(input.id)) {
        // A new input starts at its default in the runtime already.
        this.snapshot.set(input.id, value);
        continue;
      }
      if (Object.is(this.snapshot.get(input.id), value)) continue;
      this.snapshot.set(input.id, value);
      this.pending.set(input.id, value);
    }
    for (const id of [...this.snapshot.keys()]) if (!seen.has(id)) this.snapshot.delete(id);
    if (this.pending.size > 0 && !this.cancelFlush) this.cancelFlush = this.schedule(() => this.flush());
  }

  private flush(): void {
    this.cancelFlush = null;
    if (this.disposed || this.pending.size === 0) return;
    const record = Object.fromEntries(this.pending);
    this.pending.clear();
    try {
      this.target.batchInputs(record);
    } catch (err) {
      console.error('[bindings-bridge] batchInputs threw', err);
    }
    this.target.refreshAfterValueEdit();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.cancelFlush?.();
    this.cancelFlush = null;
    this.unsubscribe();
    this.snapshot.clear();
    this.pending.clear();
  }
}

/**
 * The inputs as the open document holds them, until the Bindings panel's own
 * store stands in front of it: the manifest's `bindings`, told on every change.
 */
export function documentInputs(project: {
  readonly manifest: Record<string, unknown>;
  on(event: 'change', listener: () => void): () => void;
}): InputsStore {
  return {
    list: () => {
      const list = project.manifest.bindings;
      return Array.isArray(list) ? (list.filter((b) => typeof b === 'object' && b !== null && typeof b.id === 'string') as StoreInput[]) : [];
    },
    subscribe: (listener) => project.on('change', listener),
  };
}
