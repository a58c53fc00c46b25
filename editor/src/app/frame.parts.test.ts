import { describe, expect, it } from 'vitest';
import { treeRows } from '../panels/hierarchy/treeRows';
import { stalenessText } from './frameController';
import { displayName, openStatusNote, routeMenuId, windowTitle } from './menuRouting';
import { PromptStore } from './prompts';
import { historyKey, matchChord, parseAccelerator, type KeyPress } from './shortcuts';

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  repeat: false,
  isComposing: false,
  ...mods,
});

describe('menu routing', () => {
  it.each([
    ['file.open', { kind: 'frame', action: 'open' }],
    ['file.import', { kind: 'frame', action: 'import' }],
    ['file.export-orb', { kind: 'frame', action: 'export' }],
    ['create.empty-scene', { kind: 'frame', action: 'new' }],
    ['file.new', { kind: 'frame', action: 'new' }],
    ['edit.undo', { kind: 'elsewhere' }],
    ['panel.timeline', { kind: 'elsewhere' }],
    ['create.primitive.sphere', { kind: 'elsewhere' }],
    ['window.reset-layout', { kind: 'elsewhere' }],
    ['create.spline.star', { kind: 'unknown' }],
    ['file.teleport', { kind: 'unknown' }],
  ])('%s → %o', (id, route) => expect(routeMenuId(id)).toEqual(route));
});

describe('names shown for the open project', () => {
  it.each([
    ['/home/a/bike.orbelproject', 'Scene', 'bike.orbelproject'],
    ['C:\\work\\bike.orbelproject', 'Scene', 'bike.orbelproject'],
    [null, '  Helmet  ', 'Helmet'],
    [null, '   ', 'Untitled'],
    [null, undefined, 'Untitled'],
  ])('path %s, name %o → %s', (path, name, shown) => expect(displayName(path, name)).toBe(shown));

  it('titles and status notes follow the dirty flag and the busy note', () => {
    expect(windowTitle(null)).toBe('Orbel Editor');
    expect(windowTitle({ name: 'bike.orbelproject', dirty: false })).toBe('bike.orbelproject');
    expect(windowTitle({ name: 'bike.orbelproject', dirty: true })).toBe('bike.orbelproject — Edited');
    expect(openStatusNote('Helmet', true, null)).toBe('● Helmet');
    expect(openStatusNote('Helmet', false, 'Importing scene…')).toBe('Importing scene…');
  });
});

describe('shortcuts', () => {
  const chords = [
    parseAccelerator('file.save', 'CmdOrCtrl+S')!,
    parseAccelerator('file.save-as', 'CommandOrControl+Shift+S')!,
    parseAccelerator('view.fullscreen', 'F11')!,
  ];

  it.each([
    [press('s', { ctrlKey: true }), false, 'file.save'],
    [press('S', { ctrlKey: true, shiftKey: true }), false, 'file.save-as'],
    [press('s', { metaKey: true }), true, 'file.save'],
    [press('s', { metaKey: true }), false, null],
    [press('s', { ctrlKey: true }), true, null],
    [press('s', { ctrlKey: true, repeat: true }), false, null],
    [press('s', { ctrlKey: true, isComposing: true }), false, null],
    [press('s'), false, null],
    [press('F11'), false, 'view.fullscreen'],
  ])('%o (mac %s) → %s', (key, mac, id) => expect(matchChord(chords, key, mac)).toBe(id));

  it('refuses accelerators with modifiers it does not know', () => {
    expect(parseAccelerator('x', 'Hyper+S')).toBeNull();
    expect(parseAccelerator('x', '')).toBeNull();
  });

  it.each([
    [press('z', { ctrlKey: true }), false, 'undo'],
    [press('Z', { ctrlKey: true, shiftKey: true }), false, 'redo'],
    [press('y', { ctrlKey: true }), false, 'redo'],
    [press('z', { metaKey: true }), true, 'undo'],
    [press('z'), false, null],
    [press('z', { ctrlKey: true, altKey: true }), false, null],
  ])('history key %o (mac %s) → %s', (key, mac, which) => expect(historyKey(key, mac)).toBe(which));
});

describe('the prompt store', () => {
  it('answers a question once and clears it', async () => {
    const store = new PromptStore();
    const asked = store.largeFile({ title: 'Large file detected', message: 'big' });
    const pending = store.pending!;
    expect(pending.kind).toBe('large-file');
    pending.answer(true as never);
    pending.answer(false as never);
    await expect(asked).resolves.toBe(true);
    expect(store.pending).toBeNull();
  });

  it('a new question ends the one still open with "no"', async () => {
    const store = new PromptStore();
    const texts = { heading: 'Open “a.glb”' } as never;
    const first = store.sceneChoice(texts, 'replace');
    const second = store.largeFile({ title: 't', message: 'm' });
    await expect(first).resolves.toBeNull();
    expect(store.pending?.kind).toBe('large-file');
    store.pending!.answer(true as never);
    await expect(second).resolves.toBe(true);
  });
});

describe('hierarchy rows', () => {
  const node = (id: string, parent: string | null, visible?: boolean) => ({
    id,
    name: id.toUpperCase(),
    kind: 'group',
    position: [0, 0, 0] as [number, number, number],
    rotation: [0, 0, 0] as [number, number, number],
    scale: [1, 1, 1] as [number, number, number],
    parent,
    ...(visible === undefined ? {} : { visible }),
  });

  it('lists children after their parent, deeper by one; a missing parent makes a root', () => {
    const rows = treeRows({
      c: node('c', 'a'),
      a: node('a', null),
      b: node('b', null, false),
      d: node('d', 'c'),
      orphan: node('orphan', 'gone'),
    });
    expect(rows.map((r) => [r.id, r.depth, r.visible])).toEqual([
      ['a', 0, true],
      ['c', 1, true],
      ['d', 2, true],
      ['b', 0, false],
      ['orphan', 0, true],
    ]);
  });
});

describe('the build staleness warning', () => {
  it.each([
    [null, null],
    [{ commitsBehind: 0, formatChanged: false, buildCommit: 'abc' }, null],
    [{ commitsBehind: 1, formatChanged: false, buildCommit: '0123456789abcdef' }, 'This build is 1 commit behind its source (build 01234567).'],
    [{ commitsBehind: 5, formatChanged: true, buildCommit: '' }, 'This build is 5 commits behind its source; the scene format changed since — rebuild before saving'],
  ])('%o → %s', (record, text) => expect(stalenessText(record)).toBe(text));
});
