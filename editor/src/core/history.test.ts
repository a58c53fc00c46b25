import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Command, CommandContext } from './command';
import { HistoryStack } from './history';
import { CHILD, makeCore, OTHER, ROOT } from './testRig';
import type { EditorCore } from './editorCore';

let core: EditorCore;

beforeEach(() => {
  vi.useFakeTimers();
  core = makeCore();
});
afterEach(() => {
  core.dispose();
  vi.useRealTimers();
});

function run(type: string, params: Record<string, unknown>) {
  const created = core.commands.create(type, params);
  if (!created.ok) throw new Error(created.error.message);
  return core.history.execute(created.value, core.context);
}

const nameOf = () => (core.project.manifest.meta as { title?: string } | undefined)?.title;

describe('merging within the window', () => {
  it.each([
    [250, 1],
    [299, 1],
    [300, 1],
    [301, 2],
    [350, 2],
  ])('two property.set on one path %i ms apart give %i entries', (gap, entries) => {
    run('property.set', { path: 'meta.title', value: 'first' });
    vi.advanceTimersByTime(gap);
    run('property.set', { path: 'meta.title', value: 'second' });
    expect(core.history.getHistory().past).toHaveLength(entries);
    core.undo();
    expect(nameOf()).toBe(entries === 1 ? undefined : 'first');
  });

  it('the window runs from the last recorded command, so a steady stream keeps merging', () => {
    for (let i = 0; i < 10; i++) {
      run('property.set', { path: 'meta.title', value: `v${i}` });
      vi.advanceTimersByTime(250);
    }
    expect(core.history.getHistory().past).toHaveLength(1);
    core.undo();
    expect(core.project.manifest.meta).toBeUndefined();
  });

  it('different paths never merge', () => {
    run('property.set', { path: 'meta.a', value: 1 });
    run('property.set', { path: 'meta.b', value: 2 });
    expect(core.history.getHistory().past).toHaveLength(2);
  });

  it('inside a gesture the window is ignored, but the gesture\'s first command does not merge into what came before', () => {
    run('property.set', { path: 'meta.title', value: 'before' });
    core.history.beginGesture();
    run('property.set', { path: 'meta.title', value: 'drag 1' });
    vi.advanceTimersByTime(5000);
    run('property.set', { path: 'meta.title', value: 'drag 2' });
    core.history.endGesture();
    expect(core.history.getHistory().past).toHaveLength(2);
    core.undo();
    expect(nameOf()).toBe('before');
  });

  it('undo clears the open stamp: the next edit starts a new entry', () => {
    run('property.set', { path: 'meta.a', value: 1 });
    run('property.set', { path: 'meta.title', value: 'x' });
    core.undo();
    run('property.set', { path: 'meta.a', value: 2 });
    expect(core.history.getHistory().past).toHaveLength(2);
  });
});

describe('history limits and lists', () => {
  it('201 recorded commands leave 200, the first gone', () => {
    for (let i = 0; i < 201; i++) {
      run('property.set', { path: `meta.k${i}`, value: i });
    }
    const { past } = core.history.getHistory();
    expect(past).toHaveLength(200);
    expect(past[0]!.params.path).toBe('meta.k1');
  });

  it('a new command after an undo empties the redo list; an ephemeral one does not', () => {
    run('property.set', { path: 'meta.a', value: 1 });
    core.undo();
    expect(core.history.canRedo()).toBe(true);
    run('selection.set', { nodeIds: [ROOT] });
    run('editor.noop', { label: 'mark' });
    expect(core.history.canRedo()).toBe(true);
    expect(core.history.getHistory().past).toHaveLength(0);
    run('property.set', { path: 'meta.b', value: 2 });
    expect(core.history.canRedo()).toBe(false);
  });

  it('undo and redo of an empty history answer EMPTY_HISTORY', () => {
    expect(core.history.undo(core.context)).toEqual({ ok: false, error: { code: 'EMPTY_HISTORY', message: 'No commands to undo' } });
    expect(core.history.redo(core.context)).toEqual({ ok: false, error: { code: 'EMPTY_HISTORY', message: 'No commands to redo' } });
  });

  it('clear empties both lists and reports the reason', () => {
    const reasons: string[] = [];
    core.history.on('cleared', (r) => reasons.push(r));
    run('property.set', { path: 'meta.a', value: 1 });
    run('property.set', { path: 'meta.b', value: 1 });
    core.undo();
    core.history.clear();
    core.history.clear('reload');
    expect(core.history.getHistory()).toEqual({ past: [], future: [] });
    expect(reasons).toEqual(['manual', 'reload']);
  });

  it('emits commit with whether it merged, undo and redo', () => {
    const seen: string[] = [];
    core.history.on('commit', (c, merged) => seen.push(`commit ${c.type} ${merged}`));
    core.history.on('undo', (c) => seen.push(`undo ${c.type}`));
    core.history.on('redo', (c) => seen.push(`redo ${c.type}`));
    run('property.set', { path: 'meta.a', value: 1 });
    run('property.set', { path: 'meta.a', value: 2 });
    run('selection.set', { nodeIds: [] });
    core.undo();
    core.redo();
    expect(seen).toEqual([
      'commit property.set false',
      'commit property.set true',
      'commit selection.set false',
      'undo property.set',
      'redo property.set',
    ]);
  });

  it.each([
    [{ maxHistory: 0 }, 'HistoryStack: maxHistory must be positive integer, got 0'],
    [{ maxHistory: 2.5 }, 'HistoryStack: maxHistory must be positive integer, got 2.5'],
    [{ mergeWindowMs: -1 }, 'HistoryStack: mergeWindowMs must be >= 0, got -1'],
    [{ mergeWindowMs: Number.NaN }, 'HistoryStack: mergeWindowMs must be >= 0, got NaN'],
  ])('construction with %o fails: %s', (options, message) => {
    expect(() => new HistoryStack(options)).toThrow(message);
  });
});

describe('failures leave the history as it was', () => {
  function flaky(fail: { execute?: boolean; undo?: boolean; redo?: boolean }, timestamp = 0): Command {
    return {
      type: 'test.flaky',
      id: `id-${timestamp}`,
      timestamp,
      params: {},
      execute: () => {
        if (fail.execute) throw new Error('no');
      },
      undo: () => {
        if (fail.undo) throw new Error('cannot go back');
      },
      redo: () => {
        if (fail.redo) throw 'not an error';
      },
    };
  }

  it('a throwing execute records nothing', () => {
    const history = new HistoryStack();
    const result = history.execute(flaky({ execute: true }), core.context as CommandContext);
    expect(result).toMatchObject({ ok: false, error: { code: 'EXECUTION_FAILED', message: 'no', type: 'test.flaky' } });
    expect(history.canUndo()).toBe(false);
  });

  it('a failed undo or redo keeps the entry where it was, so the user can try again', () => {
    const history = new HistoryStack();
    history.execute(flaky({ undo: true }), core.context);
    expect(history.undo(core.context)).toMatchObject({ ok: false, error: { code: 'CANNOT_UNDO', message: 'cannot go back' } });
    expect(history.getHistory().past).toHaveLength(1);
    const other = new HistoryStack();
    other.execute(flaky({ redo: true }), core.context);
    other.undo(core.context);
    expect(other.redo(core.context)).toMatchObject({ ok: false, error: { code: 'CANNOT_REDO', message: 'redo threw a non-Error value' } });
    expect(other.getHistory().future).toHaveLength(1);
  });
});

describe('selection pruning', () => {
  it('deleting the selected primary node moves primary to the next remaining id', () => {
    core.selection.setSelection({ nodeIds: [CHILD, OTHER], primaryNodeId: CHILD, propertyPath: 'position' });
    run('node.remove', { nodeIds: [ROOT] });
    expect(core.selection.getSelection()).toEqual({ nodeIds: [OTHER], primaryNodeId: OTHER, propertyPath: null });
    core.undo();
    expect(core.selection.getSelection()).toEqual({ nodeIds: [CHILD, OTHER], primaryNodeId: CHILD, propertyPath: 'position' });
  });

  it('ids that were not live objects before stay selected', () => {
    core.selection.setSelection({ nodeIds: ['__environment__', OTHER] });
    run('node.remove', { nodeIds: [OTHER] });
    expect(core.selection.getSelection().nodeIds).toEqual(['__environment__']);
  });
});
