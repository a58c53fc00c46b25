import type { Manifest } from '../runtime/types';

/**
 * A 32-bit state generator: each step adds 0x6D2B79F5 to the state and mixes
 * it. Small, fast and the same on every host, so seeded ids repeat exactly.
 */
export class RandomSource {
  private state: number;

  constructor(seed: number) {
    this.state = seed >>> 0;
  }

  /** A number in [0, 1). */
  next(): number {
    this.state = (this.state + 0x6d2b79f5) >>> 0;
    let x = this.state;
    x = Math.imul(x ^ (x >>> 15), x | 1);
    x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  }

  /** A whole number in [a, b]. */
  int(a: number, b: number): number {
    return a + Math.floor(this.next() * (b - a + 1));
  }

  /** A lower-case UUID version 4 made of 16 drawn bytes. */
  uuid(): string {
    const bytes: number[] = [];
    for (let i = 0; i < 16; i++) bytes.push(this.int(0, 255));
    bytes[6] = (bytes[6]! & 0x0f) | 0x40;
    bytes[8] = (bytes[8]! & 0x3f) | 0x80;
    const hex = bytes.map((b) => b.toString(16).padStart(2, '0')).join('');
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  }
}

/** The seed of every project's random source (0xC0FFEE). */
export const PROJECT_SEED = 12648430;

const UUID_IN_TEXT = /[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/gi;

/** Every UUID written anywhere in a JSON value: in keys, in values, or inside longer texts. */
export function collectUuids(value: unknown, into: Set<string> = new Set()): Set<string> {
  const scanText = (text: string) => {
    if (text.length < 36) return;
    for (const match of text.matchAll(UUID_IN_TEXT)) into.add(match[0].toLowerCase());
  };
  const walk = (v: unknown) => {
    if (typeof v === 'string') scanText(v);
    else if (Array.isArray(v)) v.forEach(walk);
    else if (v && typeof v === 'object') {
      for (const [k, child] of Object.entries(v)) {
        scanText(k);
        walk(child);
      }
    }
  };
  walk(value);
  return into;
}

/**
 * The project's random source: seeded the same for every project and bound to
 * its manifest, so a drawn UUID never repeats one the project already uses. The
 * set of ids in use only grows, so an id freed by an undo is not handed out again.
 */
export class ProjectRandom extends RandomSource {
  private readonly taken = new Set<string>();
  private scanned: Manifest | undefined;

  constructor(private readonly manifest: () => Manifest, seed: number = PROJECT_SEED) {
    super(seed);
  }

  override uuid(): string {
    const current = this.manifest();
    if (current !== this.scanned) {
      collectUuids(current, this.taken);
      this.scanned = current;
    }
    let id = super.uuid();
    while (this.taken.has(id)) id = super.uuid();
    this.taken.add(id);
    return id;
  }

  /** A UUID for a command's own identity: not checked against the manifest, but drawn from the same sequence. */
  commandId(): string {
    return super.uuid();
  }
}

/** 32-bit FNV-1a over the UTF-16 code units' low bytes. */
export function fnv1a32(text: string): number {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i) & 0xff;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash >>> 0;
}

const DETERMINISTIC_PREFIX = 'orbel.legacy-to-canonical.input.';

/**
 * A UUID that depends only on a seed text, for ids that conversions make so
 * that opening the same file twice gives the same scene. Texts already in use
 * are avoided by appending "#2", "#3", ... to the seed.
 */
export function deterministicUuid(seedText: string, taken?: Set<string>): string {
  for (let n = 1; ; n++) {
    const text = n === 1 ? seedText : `${seedText}#${n}`;
    const id = new RandomSource(fnv1a32(DETERMINISTIC_PREFIX + text)).uuid();
    if (!taken?.has(id)) {
      taken?.add(id);
      return id;
    }
  }
}
