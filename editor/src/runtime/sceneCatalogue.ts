// The editor's catalogues of the open scene: a few long-lived catalogues in
// the runtime module, each brought up to date with the sections that moved
// instead of being built again from the whole scene for every property a
// panel shows.
import type { BindingsModule, PropertyEntry, PropertyValue } from './catalogue';
import { callBindings } from './catalogue';
import { OrbelError } from './errors';

/** One change of a catalogue's sections, as `SceneCatalogue.update` takes it. */
export type CatalogueChange =
  | { section: string }
  | { section: string; value: unknown }
  | { section: string; at: number; value: unknown }
  | { section: string; key: string; value: unknown };

/** "rebuilt" or "unchanged". */
export type CatalogueOutcome = string;

/** One catalogue in the module; free it when dropped. */
export class SceneCatalogue {
  private freed = false;

  private constructor(
    private readonly module: BindingsModule,
    private readonly id: number,
  ) {}

  /** The manifest sections a catalogue reads; an editor sends only these. */
  static sections(module: BindingsModule): string[] {
    return callBindings(module, 'catalogueSections');
  }

  /** Refused with `catalogue.refused` ("SceneCatalogue: manifest parse: …"). */
  static create(module: BindingsModule, sections: Record<string, unknown>): SceneCatalogue {
    return new SceneCatalogue(module, callBindings<number>(module, 'sceneCatalogueNew', sections));
  }

  /** Refused with `catalogue.refused` ("SceneCatalogue.update: …"), keeping what it held. */
  update(changes: CatalogueChange[]): CatalogueOutcome {
    return callBindings(this.module, 'sceneCatalogueUpdate', this.live(), changes);
  }
  entryAt(pointer: string): PropertyEntry | null {
    return callBindings(this.module, 'sceneCatalogueEntryAt', this.live(), pointer);
  }
  bases(pointers: string[]): (PropertyValue | null)[] {
    return callBindings(this.module, 'sceneCatalogueBases', this.live(), pointers);
  }
  free(): void {
    if (this.freed) return;
    this.freed = true;
    callBindings(this.module, 'sceneCatalogueFree', this.id);
  }

  private live(): number {
    if (this.freed) throw new Error('SceneCatalogue used after free()');
    return this.id;
  }
}

type Snapshot = Record<string, unknown>;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/**
 * The changes that turn `from` into `to`, section by section, by identity: a
 * section that is gone; a list of the same length, per changed element; a
 * record with the same keys in the same order, per changed key; anything
 * else replaced whole. Unchanged sections (the same object) give nothing.
 */
export function catalogueChanges(from: Snapshot, to: Snapshot): CatalogueChange[] {
  const changes: CatalogueChange[] = [];
  for (const section of Object.keys(from)) if (!(section in to)) changes.push({ section });
  for (const [section, value] of Object.entries(to)) {
    const old = from[section];
    if (old === value) continue;
    if (Array.isArray(old) && Array.isArray(value) && old.length === value.length) {
      value.forEach((element, at) => {
        if (element !== old[at]) changes.push({ section, at, value: element });
      });
    } else if (isRecord(old) && isRecord(value) && sameKeys(old, value)) {
      for (const [key, v] of Object.entries(value)) if (v !== old[key]) changes.push({ section, key, value: v });
    } else {
      changes.push({ section, value });
    }
  }
  return changes;
}

function sameKeys(a: Record<string, unknown>, b: Record<string, unknown>): boolean {
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k, i) => k === kb[i]);
}

interface Kept {
  snapshot: Snapshot;
  catalogue: SceneCatalogue;
  stamp: number;
}

/**
 * At most `limit` (3) catalogues, each with the snapshot it was built from:
 * a request for the same sections uses its catalogue, one for a changed
 * scene updates the kept catalogue sharing the most sections (rebuilding it
 * when the update is refused), and with nothing to reuse the least recently
 * used catalogue gives way to a new one.
 */
export class CatalogueCache {
  private readonly kept: Kept[] = [];
  private counter = 0;
  private sectionNames: string[] | null = null;

  constructor(
    private readonly module: BindingsModule,
    private readonly limit = 3,
  ) {}

  /** The base of each pointer in this manifest's scene; null where a pointer names no property. */
  bases(manifest: Record<string, unknown>, pointers: string[]): (PropertyValue | null)[] {
    return this.catalogueFor(manifest).bases(pointers);
  }

  /** The entry a pointer falls in; `unset` says whether the scene leaves the property out. */
  entryAt(manifest: Record<string, unknown>, pointer: string): PropertyEntry | null {
    return this.catalogueFor(manifest).entryAt(pointer);
  }

  /** How many catalogues the module holds for this cache. */
  get size(): number {
    return this.kept.length;
  }

  dispose(): void {
    for (const k of this.kept.splice(0)) k.catalogue.free();
  }

  catalogueFor(manifest: Record<string, unknown>): SceneCatalogue {
    const snapshot = this.snapshotOf(manifest);
    const stamp = ++this.counter;
    const same = this.kept.find((k) => sharedSections(k.snapshot, snapshot) === 'all');
    if (same) {
      same.stamp = stamp;
      return same.catalogue;
    }
    let best: Kept | null = null;
    let bestShared = 0;
    for (const k of this.kept) {
      const shared = sharedSections(k.snapshot, snapshot) as number;
      if (shared > bestShared) [best, bestShared] = [k, shared];
    }
    if (best) {
      try {
        best.catalogue.update(catalogueChanges(best.snapshot, snapshot));
        best.snapshot = snapshot;
        best.stamp = stamp;
        return best.catalogue;
      } catch (e) {
        if (!(e instanceof OrbelError)) throw e;
        // A refused update: that catalogue gives way to one built from the
        // snapshot, so a snapshot that does not build leaves nothing stale kept.
        this.kept.splice(this.kept.indexOf(best), 1);
        best.catalogue.free();
      }
    }
    const catalogue = SceneCatalogue.create(this.module, snapshot);
    if (this.kept.length >= this.limit) {
      const oldest = this.kept.reduce((a, b) => (b.stamp < a.stamp ? b : a));
      this.kept.splice(this.kept.indexOf(oldest), 1);
      oldest.catalogue.free();
    }
    this.kept.push({ snapshot, catalogue, stamp });
    return catalogue;
  }

  private snapshotOf(manifest: Record<string, unknown>): Snapshot {
    this.sectionNames ??= SceneCatalogue.sections(this.module);
    const snapshot: Snapshot = {};
    for (const s of this.sectionNames) if (s in manifest) snapshot[s] = manifest[s];
    return snapshot;
  }
}

// How many sections two snapshots share by identity, or 'all' when they hold
// the very same sections.
function sharedSections(a: Snapshot, b: Snapshot): number | 'all' {
  const keysA = Object.keys(a);
  const keysB = Object.keys(b);
  let shared = 0;
  for (const k of keysB) if (k in a && a[k] === b[k]) shared++;
  return shared === keysA.length && shared === keysB.length ? 'all' : shared;
}
