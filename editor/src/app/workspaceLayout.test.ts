import { afterEach, describe, expect, it, vi } from 'vitest';
import { defaultLayout, readWorkspace, WorkspaceManager, writeWorkspace, type WorkspaceStore } from './workspaceLayout';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

class MemoryStore implements WorkspaceStore {
  reads = 0;
  writes: string[] = [];
  constructor(
    public text: string | null,
    private readonly failures: string[] = [],
  ) {}
  async read(): Promise<string | null> {
    this.reads++;
    const failure = this.failures.shift();
    if (failure) throw new Error(failure);
    return this.text;
  }
  async write(text: string): Promise<void> {
    this.writes.push(text);
    this.text = text;
  }
}

const noWait = async () => {};

describe('reading layout files', () => {
  it.each([
    ['version 3 as it is', { version: 3, meta: {}, shell: { open: ['viewport'], leftWidth: 300, heights: {} } }, ['viewport'], 300, false],
    ['version 2 migrated', { version: 2, shell: { open: ['hierarchy'], leftWidth: 200 } }, ['viewport', 'hierarchy'], 200, true],
    ['version 1 through version 2', { version: 1, panels: ['hierarchy', 'nonsense'] }, ['viewport', 'hierarchy'], 260, true],
  ])('%s', (_what, file, open, leftWidth, migrated) => {
    const read = readWorkspace(JSON.stringify(file))!;
    expect(read.layout.open).toEqual(open);
    expect(read.layout.leftWidth).toBe(leftWidth);
    expect(read.migrated).toBe(migrated);
  });

  it.each(['{"version": 4}', '[]', 'not json', '{"shell": {}}'])('ignores %s', (text) => {
    expect(readWorkspace(text)).toBeNull();
  });

  it('writes version 3 with its meta, two-space indented, poses only when kept', () => {
    const text = writeWorkspace(defaultLayout(), {}, '0.13.0', new Date('2026-12-13T20:00:00Z'));
    expect(text.endsWith('\n')).toBe(true);
    expect(text.split('\n')[1]).toBe('  "version": 3,');
    const file = JSON.parse(text);
    expect(file.meta).toEqual({ savedAt: '2026-12-13T20:00:00.000Z', editorVersion: '0.13.0' });
    expect('viewportCameraPoses' in file).toBe(false);
  });
});

describe('the workspace manager', () => {
  it('retries a failing read, stops at a missing file, and falls back to the defaults', async () => {
    const flaky = new MemoryStore(JSON.stringify({ version: 3, shell: { open: ['viewport'] } }), ['busy', 'busy']);
    const waits: number[] = [];
    const manager = new WorkspaceManager(flaky, '0.13.0', async (ms) => waits.push(ms));
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await manager.load();
    expect(flaky.reads).toBe(3);
    expect(waits).toEqual([0, 50, 150]);
    expect(manager.layout.open).toEqual(['viewport']);

    const missing = new MemoryStore(null, ['No such file or directory (os error 2)']);
    const fresh = new WorkspaceManager(missing, '0.13.0', noWait);
    await fresh.load();
    expect(missing.reads).toBe(1);
    expect(fresh.layout).toEqual(defaultLayout());
  });

  it('saves 300 ms after the last change, once', async () => {
    vi.useFakeTimers();
    const store = new MemoryStore(null);
    const manager = new WorkspaceManager(store, '0.13.0', noWait);
    await manager.load();
    manager.toggle('hierarchy');
    await vi.advanceTimersByTimeAsync(200);
    manager.setLeftWidth(400);
    await vi.advanceTimersByTimeAsync(299);
    expect(store.writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.writes).toHaveLength(1);
    expect(readWorkspace(store.writes[0]!)!.layout).toMatchObject({ open: ['viewport'], leftWidth: 400 });
  });

  it('writes a migrated file back in the current version', async () => {
    vi.useFakeTimers();
    const store = new MemoryStore(JSON.stringify({ version: 2, shell: { open: ['viewport', 'hierarchy'] } }));
    const manager = new WorkspaceManager(store, '0.13.0', noWait);
    await manager.load();
    await vi.advanceTimersByTimeAsync(300);
    expect(JSON.parse(store.writes[0]!).version).toBe(3);
  });

  it('toggles known panels only; the viewport stays; the Window menu lists the rest', async () => {
    const manager = new WorkspaceManager(null, '0.13.0', noWait);
    await manager.load();
    manager.toggle('nonsense');
    manager.toggle('viewport');
    expect(manager.layout.open).toEqual(['viewport', 'hierarchy']);
    manager.toggle('hierarchy');
    expect(manager.menuItems()).toEqual([{ id: 'panel.hierarchy', title: 'Hierarchy', checked: false }]);
    manager.resetLayout();
    expect(manager.isOpen('hierarchy')).toBe(true);
    manager.dispose();
  });
});
