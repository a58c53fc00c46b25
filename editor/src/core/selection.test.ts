import { describe, expect, it } from 'vitest';
import { SelectionStore } from './selection';

describe('SelectionStore', () => {
  it('the primary defaults to the first id, and values are frozen', () => {
    const store = new SelectionStore();
    store.setSelection({ nodeIds: ['a', 'b'] });
    const selection = store.getSelection();
    expect(selection).toEqual({ nodeIds: ['a', 'b'], primaryNodeId: 'a', propertyPath: null });
    expect(Object.isFrozen(selection.nodeIds)).toBe(true);
    expect(store.isSelected('b')).toBe(true);
    store.setSelection({ nodeIds: [] });
    expect(store.getSelection().primaryNodeId).toBeNull();
  });

  it('emits "change" with the previous and current selection', () => {
    const store = new SelectionStore();
    const seen: [string[], string[]][] = [];
    store.on('change', (prev, cur) => seen.push([[...prev.nodeIds], [...cur.nodeIds]]));
    store.setSelection({ nodeIds: ['a'] });
    store.clear();
    expect(seen).toEqual([[[], ['a']], [['a'], []]]);
  });

  it.each([
    [['a', 'b', 'c'], 'b', '/tags/t', ['b'], ['a', 'c'], 'a', null],
    [['a', 'b', 'c'], 'a', '/tags/t', ['b'], ['a', 'c'], 'a', '/tags/t'],
    [['a'], 'a', null, ['a'], [], null, null],
  ])('pruning %o (primary %s) of %o leaves %o with primary %s', (ids, primary, path, removed, kept, newPrimary, newPath) => {
    const store = new SelectionStore();
    store.setSelection({ nodeIds: ids, primaryNodeId: primary, propertyPath: path });
    store.prune(new Set(removed));
    expect(store.getSelection()).toEqual({ nodeIds: kept, primaryNodeId: newPrimary, propertyPath: newPath });
  });

  it('pruning ids that are not selected changes nothing', () => {
    const store = new SelectionStore();
    store.setSelection({ nodeIds: ['a'] });
    const before = store.getSelection();
    store.prune(new Set(['x']));
    expect(store.getSelection()).toBe(before);
  });
});
