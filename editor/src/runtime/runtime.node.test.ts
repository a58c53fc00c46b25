// Loads the real WebAssembly module from the build folder through the same wrapper
// the editor uses, so the module is exercised outside the browser too.
import { afterEach, describe, expect, it } from 'vitest';
import { nodeRuntimeSource as nodeSource } from '../testing/nodeRuntime';
import { loadRuntime, resetRuntimeForTests, startRuntime } from './runtime';

afterEach(() => resetRuntimeForTests());

describe('runtime module in Node', () => {
  it('reports the format it reads and writes', async () => {
    const runtime = await loadRuntime(nodeSource());
    expect(runtime.formatVersion()).toBe('0.72.0');
    expect(runtime.coreInfo()).toEqual({
      formatVersion: '0.72.0',
      structuralVersion: 7,
      zlibVersion: expect.stringMatching(/^1\.\d+\.\d+/),
    });
  });

  it('starts once: later callers share the first start', async () => {
    const first = startRuntime(nodeSource());
    const second = startRuntime(nodeSource('does-not-exist.wasm'));
    expect(second).toBe(first);
    await expect(second).resolves.toBeDefined();
  });

  it('a missing module file fails the start with the path', async () => {
    await expect(loadRuntime(nodeSource('does-not-exist.wasm'))).rejects.toThrow(/does-not-exist\.wasm/);
  });
});
