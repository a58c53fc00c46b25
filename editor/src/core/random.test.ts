import { describe, expect, it } from 'vitest';
import { collectUuids, deterministicUuid, fnv1a32, PROJECT_SEED, ProjectRandom, RandomSource } from './random';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('random source', () => {
  it('the same seed gives the same sequence; numbers stay in [0, 1) and int in its bounds', () => {
    const a = new RandomSource(PROJECT_SEED);
    const b = new RandomSource(PROJECT_SEED);
    const draws = Array.from({ length: 1000 }, () => a.next());
    expect(draws).toEqual(Array.from({ length: 1000 }, () => b.next()));
    expect(draws.every((x) => x >= 0 && x < 1)).toBe(true);
    const ints = Array.from({ length: 1000 }, () => a.int(3, 5));
    expect(new Set(ints)).toEqual(new Set([3, 4, 5]));
  });

  it('matches the reference mixing step for seed 0', () => {
    // First output of the 0x6D2B79F5 step with seed 0, worked out by hand from its definition.
    let t = 0x6d2b79f5 >>> 0;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    expect(new RandomSource(0).next()).toBe(((t ^ (t >>> 14)) >>> 0) / 2 ** 32);
  });

  it('UUIDs are lower-case version 4', () => {
    const r = new RandomSource(7);
    for (let i = 0; i < 50; i++) expect(r.uuid()).toMatch(UUID_V4);
  });
});

describe('project random source', () => {
  it('never hands out a UUID the manifest already uses, even inside longer texts or keys', () => {
    const first = new RandomSource(PROJECT_SEED).uuid();
    const second = (() => {
      const r = new RandomSource(PROJECT_SEED);
      r.uuid();
      return r.uuid();
    })();
    const manifest = { nodes: { [first.toUpperCase()]: {} }, note: `see /node/${second}/translation` };
    const random = new ProjectRandom(() => manifest);
    const drawn = random.uuid();
    expect(drawn).not.toBe(first);
    expect(drawn).not.toBe(second);
    expect(drawn).toMatch(UUID_V4);
  });

  it('collects every UUID of a value', () => {
    const ids = collectUuids({ a: ['11111111-1111-4111-8111-111111111111'], ['22222222-2222-4222-8222-222222222222']: 'x' });
    expect([...ids].sort()).toEqual(['11111111-1111-4111-8111-111111111111', '22222222-2222-4222-8222-222222222222']);
  });
});

describe('deterministic UUIDs', () => {
  it('depend only on the seed text and step past taken ones', () => {
    const id = deterministicUuid('merge.node.a');
    expect(deterministicUuid('merge.node.a')).toBe(id);
    expect(id).toMatch(UUID_V4);
    const taken = new Set([id]);
    const next = deterministicUuid('merge.node.a', taken);
    expect(next).not.toBe(id);
    expect(next).toBe(deterministicUuid('merge.node.a#2'));
  });

  it('FNV-1a 32 of known texts', () => {
    expect(fnv1a32('')).toBe(0x811c9dc5);
    expect(fnv1a32('a')).toBe(0xe40c292c);
    expect(fnv1a32('foobar')).toBe(0xbf9cf968);
  });
});
