import { describe, expect, it } from 'vitest';
import {
  DISPLAY_DEFAULTS,
  DISPLAY_OPTIONS_KEY,
  MATERIALS_OFF_TITLE,
  displayMenuTitle,
  readDisplayOptions,
  writeDisplayOptions,
} from './displayOptions';
import { isClick, pickPosition, selectionAfterPick } from './picking';
import { polygonReadout, withThousands } from './polygonReadout';

function storageWith(text: string | null) {
  const items = new Map<string, string>();
  if (text !== null) items.set(DISPLAY_OPTIONS_KEY, text);
  return {
    items,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
  };
}

describe('display options', () => {
  it('default to Materials, Helpers, Grid and Gizmo on and Polygons off', () => {
    expect(readDisplayOptions(storageWith(null))).toEqual({ materials: true, helpers: true, grid: true, gizmo: true, polygons: false });
  });

  it.each([
    ['a stored record', '{"materials":false,"helpers":false,"grid":false,"gizmo":false,"polygons":true}', { materials: false, helpers: false, grid: false, gizmo: false, polygons: true }],
    ['missing entries', '{"grid":false}', { ...DISPLAY_DEFAULTS, grid: false }],
    ['non-boolean entries', '{"materials":"no","polygons":1,"grid":null,"gizmo":false}', { ...DISPLAY_DEFAULTS, gizmo: false }],
    ['text that is not JSON', '{materials: false', DISPLAY_DEFAULTS],
    ['JSON that is not an object', '[false, false]', DISPLAY_DEFAULTS],
    ['null', 'null', DISPLAY_DEFAULTS],
  ])('read %s', (_name, text, expected) => {
    expect(readDisplayOptions(storageWith(text))).toEqual(expected);
  });

  it('give the defaults when storage cannot be read', () => {
    const refusing = { getItem: () => { throw new DOMException('denied', 'SecurityError'); } };
    expect(readDisplayOptions(refusing)).toEqual(DISPLAY_DEFAULTS);
    expect(readDisplayOptions(null)).toEqual(DISPLAY_DEFAULTS);
  });

  it('round-trip through storage as five booleans under orbel.viewport.display', () => {
    const storage = storageWith(null);
    const chosen = { ...DISPLAY_DEFAULTS, materials: false, polygons: true };
    expect(writeDisplayOptions(storage, chosen)).toBe(true);
    expect(JSON.parse(storage.items.get('orbel.viewport.display')!)).toEqual(chosen);
    expect(readDisplayOptions(storage)).toEqual(chosen);
    const full = { setItem: () => { throw new DOMException('full', 'QuotaExceededError'); } };
    expect(writeDisplayOptions(full, chosen)).toBe(false);
  });

  it('title the menu with the clay reminder while materials are off', () => {
    expect(displayMenuTitle({ ...DISPLAY_DEFAULTS, materials: false })).toBe(MATERIALS_OFF_TITLE);
    expect(displayMenuTitle(DISPLAY_DEFAULTS)).toBe('What the viewport draws');
  });
});

describe('polygon read-out', () => {
  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [46356, '46,356'],
    [1234567, '1,234,567'],
  ])('writes %d as %s', (n, text) => expect(withThousands(n)).toBe(text));

  it('shows the scene counts, and the selection only while something is selected', () => {
    expect(polygonReadout({ triangles: 46356, vertices: 14556 }, null)).toEqual(['Triangles 46,356', 'Vertices 14,556']);
    expect(polygonReadout({ triangles: 46356, vertices: 14556 }, { triangles: 1200, vertices: 3600 })).toEqual([
      'Triangles 46,356',
      'Vertices 14,556',
      'Selected 1,200 / 3,600',
    ]);
  });
});

describe('picking', () => {
  it.each([
    [0, 0, true],
    [3, 0, true],
    [2, 2, true],
    [3, 1, false],
    [5, 0, false],
  ])('a press and release %d, %d pixels apart is a click: %s', (dx, dy, click) => {
    expect(isClick({ x: 10, y: 10 }, { x: 10 + dx, y: 10 + dy })).toBe(click);
  });

  it('picks in device pixels counted from the bottom', () => {
    expect(pickPosition({ x: 110, y: 60 }, { left: 100, top: 50, height: 200 }, 2)).toEqual({ x: 20, y: 380 });
  });

  it('selects a hit alone, toggles it with a modifier and clears on a miss', () => {
    expect(selectionAfterPick(['a', 'b'], 'c', false)).toEqual(['c']);
    expect(selectionAfterPick(['a', 'b'], 'c', true)).toEqual(['a', 'b', 'c']);
    expect(selectionAfterPick(['a', 'b'], 'a', true)).toEqual(['b']);
    expect(selectionAfterPick(['a', 'b'], null, false)).toEqual([]);
    expect(selectionAfterPick(['a', 'b'], null, true)).toEqual([]);
  });
});
