import { describe, expect, it } from 'vitest';
import { ABSENT, parseDotPath, readPath, writePath } from './dotPath';

describe('dot-path parsing', () => {
  it.each([
    ['', []],
    ['name', [{ kind: 'key', key: 'name' }]],
    ['materialOverrides[0]["base color"]', [
      { kind: 'key', key: 'materialOverrides' },
      { kind: 'index', index: 0 },
      { kind: 'key', key: 'base color' },
    ]],
    ["a['b.c'].d-e.$f", [{ kind: 'key', key: 'a' }, { kind: 'key', key: 'b.c' }, { kind: 'key', key: 'd-e' }, { kind: 'key', key: '$f' }]],
    ['[3][4]', [{ kind: 'index', index: 3 }, { kind: 'index', index: 4 }]],
  ])('%s parses', (path, segments) => expect(parseDotPath(path)).toEqual(segments));

  it.each([
    ['a..b', `dot-path: unexpected '.' at 2 in "a..b"`],
    ['.a', `dot-path: unexpected '.' at 0 in ".a"`],
    ['a.', `dot-path: unexpected trailing '.' in "a."`],
    ['a["b]', `dot-path: unterminated string at 2 in "a["b]"`],
    ['a["b"x', `dot-path: expected ']' after string at 5 in "a["b"x"`],
    ['a[x]', `dot-path: expected index at 2 in "a[x]"`],
    ['a[1', `dot-path: expected ']' at 3 in "a[1"`],
    ['a b', `dot-path: unexpected ' ' at 1 in "a b"`],
    ['-a', `dot-path: unexpected '-' at 0 in "-a"`],
  ])('%s fails: %s', (path, message) => expect(() => parseDotPath(path)).toThrow(message));
});

describe('reading and writing by path', () => {
  const root = { a: { list: [{ x: 1 }, { x: 2 }] }, n: 5 };

  it('reads values and yields nothing past a missing step', () => {
    expect(readPath(root, 'a.list[1].x')).toBe(2);
    expect(readPath(root, 'a.list[5].x')).toBeUndefined();
    expect(readPath(root, 'n.deeper')).toBeUndefined();
    expect(readPath(root, 'a[0]')).toBeUndefined();
    expect(readPath(root, '')).toBe(root);
  });

  it('writes into a copy: new objects along the path, the rest shared, the input unchanged', () => {
    const out = writePath(root, 'a.list[0].x', 9) as typeof root;
    expect(out.a.list[0]).toEqual({ x: 9 });
    expect(root.a.list[0]).toEqual({ x: 1 });
    expect(out.a.list[1]).toBe(root.a.list[1]);
    expect(writePath({}, 'p.q[1].r', true)).toEqual({ p: { q: [undefined, { r: true }] } });
  });

  it('removes a key when writing ABSENT', () => {
    expect(writePath(root, 'a', ABSENT)).toEqual({ n: 5 });
  });

  it.each([
    ['n.x', 'writePath: cannot descend key "x" through non-object (number)'],
    ['a.list.x', 'writePath: cannot descend key "x" through non-object (array)'],
    ['a[0]', 'writePath: cannot descend index [0] through non-array (object)'],
  ])('writing %s fails: %s', (path, message) => expect(() => writePath(root, path, 1)).toThrow(message));
});
