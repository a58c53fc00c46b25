import { afterEach, describe, expect, it, vi } from 'vitest';
import { emitShellEvent, invoke, listen, setShellTransportForTests, standInTransport, webkitTransport } from './bridge';

afterEach(() => setShellTransportForTests(undefined));

describe('shell bridge', () => {
  it('sends the command name and its argument record through the WebKit channel', async () => {
    const postMessage = vi.fn(async () => 'reply');
    setShellTransportForTests(webkitTransport({ postMessage }));
    await expect(invoke('read_text_file', { path: '/tmp/a' })).resolves.toBe('reply');
    expect(postMessage).toHaveBeenCalledWith({ command: 'read_text_file', args: { path: '/tmp/a' } });
  });

  it('stand-in shell answers the version and refuses native-only commands', async () => {
    const t = standInTransport('9.9.9');
    await expect(t.invoke('get_app_version', {})).resolves.toBe('9.9.9');
    await expect(t.invoke('get_build_staleness', {})).resolves.toBeNull();
    await expect(t.invoke('read_binary_file', { path: '/x' })).rejects.toBe(
      'read_binary_file: not available outside the desktop app',
    );
  });

  it('delivers events to every listener even when one throws, and stops after unsubscribe', () => {
    const seen: unknown[] = [];
    const offBad = listen('menu://action', () => {
      throw new Error('listener bug');
    });
    const offGood = listen('menu://action', (p) => seen.push(p));
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    emitShellEvent('menu://action', { id: 'file.open', source: 'menu' });
    offGood();
    emitShellEvent('menu://action', { id: 'file.save', source: 'menu' });
    offBad();
    spy.mockRestore();
    expect(seen).toEqual([{ id: 'file.open', source: 'menu' }]);
  });
});
