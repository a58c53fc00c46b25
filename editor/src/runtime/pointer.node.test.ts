// The pointer operations through the real WebAssembly module: picking the
// nearest box, taps and drags reaching listeners, and the refusals.
import { beforeAll, describe, expect, it } from 'vitest';
import { RuntimeHandle, RuntimeHandleError } from './handle';
import { loadTestModule, type TestModule } from './handle_fixtures';
import { RuntimePointer } from './pointer';
import { BACK, FRONT, hostCamera, nodePath, pointerScene } from './pointer_fixtures';

let module: TestModule;

beforeAll(async () => {
  module = await loadTestModule();
});

function open(): { handle: RuntimeHandle; pointer: RuntimePointer } {
  const handle = RuntimeHandle.open(module, pointerScene().archive(module));
  const pointer = new RuntimePointer(handle);
  pointer.setViewport(200, 200, hostCamera);
  return { handle, pointer };
}

describe('the pointer in WebAssembly', () => {
  it('picks the nearest box where the two overlap, and nothing in empty space', () => {
    const { handle, pointer } = open();
    expect(pointer.pick(110, 100)).toEqual({
      node: FRONT,
      key: nodePath(FRONT),
      index: expect.any(Number),
      instance: null,
      distance: expect.closeTo(3 * Math.sqrt(1.01), 9),
    });
    expect(pointer.pick(140, 100)?.node).toBe(BACK);
    expect(pointer.pick(170, 100)).toBeNull();
    handle.free();
  });

  it('runs the listeners of a tap in the next tick, and a drag instead of a click', () => {
    const { handle, pointer } = open();
    let ns = 0;
    const frame = () => {
      const r = handle.tickWithDiagnostics(ns);
      ns += 16_666_667;
      return r.events.map((e) => e.name);
    };
    frame();
    pointer.pointer('down', 110, 100);
    pointer.pointer('up', 112, 100);
    // Entering the view over both boxes, then the tap stopped by the opaque front box.
    expect(frame()).toEqual(['front_in', 'back_in', 'front', 'group']);
    pointer.pointer('down', 140, 100);
    expect(frame()).toEqual(['front_out']);
    pointer.pointer('move', 170, 100);
    pointer.pointer('up', 170, 100);
    expect(frame()).toEqual([]);
    frame();
    // 30 points of travel in one tick, then a throw far past `max`.
    expect(handle.getInputs().spin).toBe(0.8);
    pointer.dispatchUserAction('click', '');
    expect(frame()).toEqual(['view']);
    expect(pointer.dragAxes()).toEqual({ x: true, y: false });
    handle.free();
  });

  it.each([
    ['a bad phase', (p: RuntimePointer) => p.pointer('hover' as 'move', 1, 1), 'pointer.phase',
      'pointer: the phase must be down, move, up or cancel, got "hover"'],
    ['a zero view', (p: RuntimePointer) => p.setViewport(0, 10), 'pointer.viewport',
      "setViewport: the view's width and height must be finite numbers above 0 (got 0 × 10)"],
    ['an unknown action', (p: RuntimePointer) => p.dispatchUserAction('tap' as 'click'), 'pointer.action', 'invalid action: tap'],
    ['a path that names nothing', (p: RuntimePointer) => p.dispatchUserAction('click', '/node/x'), 'pointer.target',
      "dispatchUserAction: '/node/x' is neither the whole view ('') nor a node of the scene"],
  ])('refuses %s', (_what, run, kind, message) => {
    const { handle, pointer } = open();
    let caught: unknown;
    try {
      run(pointer);
    } catch (e) {
      caught = e;
    }
    expect(caught).toBeInstanceOf(RuntimeHandleError);
    expect((caught as RuntimeHandleError).toRecord()).toEqual({ kind, message });
    handle.free();
  });

  it('refuses a coordinate that is not a finite number', () => {
    const { handle, pointer } = open();
    expect(() => pointer.pick(Number.NaN, 1)).toThrow(/pick takes a point \(x, y\)/);
    handle.free();
  });
});
