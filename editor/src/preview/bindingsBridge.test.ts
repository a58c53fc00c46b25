import { describe, expect, it, vi } from 'vitest';
import { BindingsBridge, type StoreInput } from './bindingsBridge';

const input = (id: string, kind: string, value?: unknown, extra: Partial<StoreInput> = {}): StoreInput => ({
  id,
  kind,
  default: value === undefined ? { kind } : { kind, value },
  ...extra,
});

/** A store whose list the test replaces, a target that records, and flushes run by hand. */
function rig(initial: StoreInput[], computedByGraph: (id: string) => boolean = () => false) {
  let list = initial;
  const listeners = new Set<() => void>();
  const store = { list: () => list, subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)) };
  const batches: Record<string, unknown>[] = [];
  const target = { batchInputs: vi.fn((r: Record<string, unknown>) => void batches.push(r)), refreshAfterValueEdit: vi.fn() };
  const flushes: (() => void)[] = [];
  let cancelled = 0;
  const schedule = (run: () => void) => {
    flushes.push(run);
    return () => cancelled++;
  };
  const bridge = new BindingsBridge(store, target, schedule, computedByGraph);
  return {
    bridge,
    target,
    batches,
    flushes,
    cancelled: () => cancelled,
    set(next: StoreInput[]) {
      list = next;
      listeners.forEach((l) => l());
    },
    flush() {
      flushes.splice(0).forEach((run) => run());
    },
  };
}

describe('bindings bridge', () => {
  it('hands moved values over once per frame, in one batch, then refreshes a paused preview', () => {
    const r = rig([input('speed', 'number', 1), input('on', 'bool', false), input('mood', 'enum', 'calm')]);
    r.set([input('speed', 'number', 2), input('on', 'bool', false), input('mood', 'enum', 'calm')]);
    r.set([input('speed', 'number', 3), input('on', 'bool', true), input('mood', 'enum', 'calm')]);
    expect(r.flushes).toHaveLength(1);
    r.flush();
    expect(r.batches).toEqual([{ speed: 3, on: true }]);
    expect(r.target.refreshAfterValueEdit).toHaveBeenCalledTimes(1);
    // Nothing moved: no flush is scheduled.
    r.set([input('speed', 'number', 3), input('on', 'bool', true), input('mood', 'enum', 'calm')]);
    expect(r.flushes).toHaveLength(0);
  });

  it('never pushes triggers, pictures, vectors, colours, rotations or computed inputs', () => {
    const before = [
      input('tap', 'trigger'),
      input('photo', 'image'),
      input('at', 'vec3', [0, 0, 0]),
      input('tint', 'color', [1, 1, 1]),
      input('turn', 'quat', [0, 0, 0, 1]),
      input('ratio', 'number', 0, { computed: 'speed * 2' }),
      input('graph', 'number', 0),
    ];
    const r = rig(before, (id) => id === 'graph');
    r.set(before.map((b) => ({ ...b, default: { kind: b.kind, value: 'moved' } })));
    expect(r.flushes).toHaveLength(0);
  });

  it('a new input only joins the snapshot; a removed one leaves it, so coming back is new again', () => {
    const r = rig([input('speed', 'number', 1)]);
    r.set([input('speed', 'number', 1), input('name', 'string', 'Ana')]);
    expect(r.flushes).toHaveLength(0);
    r.set([input('name', 'string', 'Ana')]);
    r.set([input('speed', 'number', 9), input('name', 'string', 'Bo')]);
    r.flush();
    expect(r.batches).toEqual([{ name: 'Bo' }]);
  });

  it('a throwing target is logged and the bridge keeps working', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const r = rig([input('speed', 'number', 1)]);
    r.target.batchInputs.mockImplementationOnce(() => {
      throw new Error('disposed simulator');
    });
    r.set([input('speed', 'number', 2)]);
    r.flush();
    expect(error).toHaveBeenCalledWith('[bindings-bridge] batchInputs threw', expect.any(Error));
    r.set([input('speed', 'number', 3)]);
    r.flush();
    expect(r.batches).toEqual([{ speed: 3 }]);
    error.mockRestore();
  });

  it('disposing cancels the scheduled flush and stops listening', () => {
    const r = rig([input('speed', 'number', 1)]);
    r.set([input('speed', 'number', 2)]);
    r.bridge.dispose();
    expect(r.cancelled()).toBe(1);
    r.flush();
    r.set([input('speed', 'number', 5)]);
    r.flush();
    expect(r.target.batchInputs).not.toHaveBeenCalled();
  });
});
