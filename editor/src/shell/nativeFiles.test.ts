import { afterEach, describe, expect, it, vi } from 'vitest';
import { setShellTransportForTests, type CommandArgs } from './bridge';
import { hasNativeShell, invokeForBytes, nativeFileHost, type ByteFetch } from './nativeFiles';

type Answer = (args: CommandArgs) => unknown;

/** A shell that answers from a table and records every call. */
function fakeShell(answers: Record<string, Answer>) {
  const calls: { command: string; args: CommandArgs }[] = [];
  setShellTransportForTests({
    async invoke(command, args) {
      calls.push({ command, args });
      const answer = answers[command];
      if (!answer) throw `command ${command} not found`;
      return answer(args);
    },
  });
  return calls;
}

/** The shell's byte route: answers by command from a table and records each request. */
function fakeByteRoute(answers: Record<string, (init: RequestInit) => Response | Promise<Response>>) {
  const requests: { url: string; init: RequestInit }[] = [];
  const fetchFn: ByteFetch = async (url, init) => {
    requests.push({ url, init });
    const answer = answers[url.replace('/__shell/', '')];
    return answer ? answer(init) : new Response(`command ${url} not found`, { status: 400 });
  };
  return { fetchFn, requests };
}

afterEach(() => {
  setShellTransportForTests(undefined);
  vi.unstubAllGlobals();
});

const SCENES = { name: 'Orbel scene', extensions: ['glb', 'gltf', 'orb', 'orbelproject'] };

describe('native file host', () => {
  it('opens through the native dialog, learns the size, and reads the bytes only when asked', async () => {
    const bytes = new Uint8Array([0x67, 0x6c, 0x54, 0x46]);
    const calls = fakeShell({ show_open_dialog: () => '/home/ana/Szenen/Helm ü.glb', file_size: () => 4 });
    const route = fakeByteRoute({ read_binary_file: () => new Response(bytes) });
    const host = nativeFileHost('other', route.fetchFn);
    expect(host.native).toBe(true);
    const file = await host.chooseFile({ title: 'Open scene', filter: SCENES });
    expect(file).toMatchObject({ name: 'Helm ü.glb', path: '/home/ana/Szenen/Helm ü.glb', size: 4 });
    expect(calls.map((c) => c.command)).toEqual(['show_open_dialog', 'file_size']);
    expect(calls[0]!.args).toEqual({ title: 'Open scene', filters: [SCENES] });
    expect(route.requests).toHaveLength(0);
    await expect(file!.read()).resolves.toEqual(bytes);
    expect(route.requests).toEqual([
      {
        url: '/__shell/read_binary_file',
        init: {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ path: '/home/ana/Szenen/Helm ü.glb' }),
        },
      },
    ]);
  });

  it('names the file the shell was started with, sized like a chosen one, or null', async () => {
    const route = fakeByteRoute({ read_binary_file: () => new Response(new Uint8Array([1, 2])) });
    const calls = fakeShell({ startup_file: () => '/models/Damaged Helmet.glb', file_size: () => 2 });
    const file = await nativeFileHost('other', route.fetchFn).startupFile!();
    expect(file).toMatchObject({ name: 'Damaged Helmet.glb', path: '/models/Damaged Helmet.glb', size: 2 });
    expect(calls.map((c) => c.command)).toEqual(['startup_file', 'file_size']);
    expect(await file!.read()).toEqual(new Uint8Array([1, 2]));
    fakeShell({ startup_file: () => null });
    expect(await nativeFileHost('other', route.fetchFn).startupFile!()).toBeNull();
  });

  it('answers null when a dialog is cancelled, and an unknown size skips the size check', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let picked: string | null = null;
    fakeShell({
      show_open_dialog: () => picked,
      show_save_dialog: () => null,
      file_size: ({ path }) => {
        throw `file_size(${path}): Permission denied`;
      },
    });
    const host = nativeFileHost('other', fakeByteRoute({ read_binary_file: () => new Response(new Uint8Array(2)) }).fetchFn);
    await expect(host.chooseFile({ title: 'Import scene', filter: SCENES })).resolves.toBeNull();
    await expect(host.chooseSavePath({ title: 'Save', defaultName: 'a.orbelproject', filter: SCENES })).resolves.toBeNull();
    picked = '/data/locked.orb';
    const file = await host.chooseFile({ title: 'Open scene', filter: SCENES });
    expect(file?.size).toBeNull();
    await expect(file!.read()).resolves.toEqual(new Uint8Array(2));
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });

  it('saves with the chosen path and writes the raw bytes with the path percent-encoded in the header', async () => {
    const calls = fakeShell({ show_save_dialog: () => '/home/ana/日本/scène 1.orb' });
    const route = fakeByteRoute({ write_binary_file: () => new Response('null') });
    const host = nativeFileHost('other', route.fetchFn);
    const filter = { name: 'Orbel scene', extensions: ['orb'] };
    const path = await host.chooseSavePath({ title: 'Export Orbel scene (.orb)', defaultName: 'scene.orb', filter });
    const bytes = new Uint8Array([1, 2, 3]);
    await host.writeFile(path!, bytes);
    expect(calls[0]!.args).toEqual({ title: 'Export Orbel scene (.orb)', defaultName: 'scene.orb', filters: [filter] });
    const write = route.requests[0]!;
    expect(write.url).toBe('/__shell/write_binary_file');
    expect(write.init.method).toBe('POST');
    expect(write.init.body).toBe(bytes);
    const headers = write.init.headers as Record<string, string>;
    expect(headers['content-type']).toBe('application/octet-stream');
    const header = headers['x-orbel-path']!;
    expect(header).toBe('%2Fhome%2Fana%2F%E6%97%A5%E6%9C%AC%2Fsc%C3%A8ne%201.orb');
    expect(decodeURIComponent(header)).toBe(path);
    // Only visible ASCII goes into a header.
    expect(/^[\x21-\x7e]*$/.test(header)).toBe(true);
  });

  it('turns the shell refusals into errors carrying its message', async () => {
    fakeShell({
      reveal_item_in_dir: () => {
        throw 'reveal_item_in_dir: failed to launch file manager: not found';
      },
      show_open_dialog: () => '/x.glb',
      file_size: () => 9,
    });
    const route = fakeByteRoute({
      write_binary_file: () => new Response('write_binary_file(/ro/scene.orb): Permission denied', { status: 400 }),
      read_binary_file: () => {
        throw new TypeError('Load failed');
      },
    });
    const host = nativeFileHost('other', route.fetchFn);
    await expect(host.writeFile('/ro/scene.orb', new Uint8Array(1))).rejects.toThrow(
      'write_binary_file(/ro/scene.orb): Permission denied',
    );
    await expect(host.reveal('/x.orb')).rejects.toThrow('reveal_item_in_dir: failed to launch file manager: not found');
    const file = await host.chooseFile({ title: 'Open scene', filter: SCENES });
    await expect(file!.read()).rejects.toThrow('read_binary_file: the shell did not answer (Load failed)');
  });

  it('shows alerts and OK/Cancel questions as native message dialogs, and reveals saved files', async () => {
    let ok = false;
    const calls = fakeShell({ show_message_dialog: () => ok, reveal_item_in_dir: () => null });
    const host = nativeFileHost('other');
    await host.alert('Nothing to save.');
    await expect(host.messageBox({ title: 'Close Project', message: 'Close?', kind: 'warning' })).resolves.toBe(false);
    ok = true;
    await expect(host.messageBox({ title: 'Export complete', message: 'Done', kind: 'info' })).resolves.toBe(true);
    await host.reveal('/home/ana/scene.orb');
    expect(calls.map((c) => c.args)).toEqual([
      { title: 'Orbel Editor', message: 'Nothing to save.', kind: 'info' },
      { title: 'Close Project', message: 'Close?', kind: 'warning', cancel: true },
      { title: 'Export complete', message: 'Done', kind: 'info', cancel: true },
      { path: '/home/ana/scene.orb' },
    ]);
  });

  it('calls byte-answering commands such as the material compiler on the byte route', async () => {
    const pkg = new Uint8Array([0x53, 0x52, 0x45, 0x56]);
    const route = fakeByteRoute({
      compile_material: (init) =>
        JSON.parse(String(init.body)).mode === 'preview'
          ? new Response(pkg)
          : new Response('invalid args `mode` for command `compile_material`: unknown variant `draft`', { status: 400 }),
    });
    await expect(invokeForBytes('compile_material', { source: 'material {}', mode: 'preview' }, route.fetchFn)).resolves.toEqual(pkg);
    await expect(invokeForBytes('compile_material', { source: '', mode: 'draft' }, route.fetchFn)).rejects.toThrow(
      'invalid args `mode` for command `compile_material`: unknown variant `draft`',
    );
    await expect(invokeForBytes('bake_environment', { uid: 'env_1' }, route.fetchFn)).rejects.toThrow(
      'command /__shell/bake_environment not found',
    );
    expect(route.requests[0]!.init.headers).toEqual({ 'content-type': 'application/json' });
  });

  it('knows whether the desktop shell stands behind the page', () => {
    expect(hasNativeShell()).toBe(false);
    vi.stubGlobal('window', { webkit: { messageHandlers: { orbel: { postMessage: async () => null } } } });
    expect(hasNativeShell()).toBe(true);
    vi.stubGlobal('window', { webkit: { messageHandlers: {} } });
    expect(hasNativeShell()).toBe(false);
  });
});
