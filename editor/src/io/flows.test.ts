// The open, save and export flows' own rules — sizes, drops, the busy flag,
// the time limit, cancel and the early refusals — which hold before the
// runtime core is asked anything.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AssetEpochStore } from '../core/assetEpochs';
import { ProjectDocument } from '../core/document';
import { sampleManifest } from '../core/testRig';
import type { OrbelRuntime } from '../runtime/runtime';
import { dragOverlay, DROP_HINT, DROP_NONE, DROP_ONE, DROP_RELEASE, DROP_UNSUPPORTED, OpenFlow } from './openFlow';
import { OPEN_BUSY, IMPORT_BUSY } from './messages';
import { exportSceneArchive, EXPORT_NEEDS_ARCHIVE, NOTHING_TO_EXPORT, NOTHING_TO_SAVE, resetFlowsForTests, saveProject } from './saveFlow';
import { SceneSession } from './session';
import { blockedMessage } from './sizes';
import { fileOf, RecordingHost, ScriptedPrompts } from './testHost';

const MiB = 1024 * 1024;
const never = () => new Promise<OrbelRuntime>(() => {});

let host: RecordingHost;
let prompts: ScriptedPrompts;
let session: SceneSession;
let assets: AssetEpochStore;

beforeEach(() => {
  host = new RecordingHost();
  prompts = new ScriptedPrompts();
  session = new SceneSession();
  assets = new AssetEpochStore();
  resetFlowsForTests();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function flow(runtime: () => Promise<OrbelRuntime> = never) {
  return new OpenFlow({ session, host, prompts, runtime, assets, sounds: new Map(), nextFrame: async () => {} });
}

describe('sizes before reading', () => {
  it('a 300 MiB model is refused before it is read, and nothing changes', async () => {
    const file = fileOf('huge.glb', new Uint8Array(), 300 * MiB);
    host.nextFile = file;
    await flow().fromMenu('replace');
    expect(host.alerts).toEqual([blockedMessage(300 * MiB)]);
    expect(file.reads).toBe(0);
    expect(session.state.open).toBeNull();
    expect(session.importBusy).toBe(false);
  });

  it('a 100 MiB model asks through the large-file dialog; Cancel reads nothing', async () => {
    const file = fileOf('big.glb', new Uint8Array(), 100 * MiB);
    host.nextFile = file;
    await flow().fromMenu('replace');
    expect(prompts.asked).toEqual([
      'Large file detected: big.glb is 100.0 MB. Large files may cause slow performance or high memory usage. The maximum supported size is 256.0 MB.',
    ]);
    expect(file.reads).toBe(0);
  });

  it('a cancelled open dialog ends the flow silently', async () => {
    await flow().fromMenu('merge');
    expect(host.alerts).toEqual([]);
  });

  it('a read failure is alerted', async () => {
    host.nextFile = { name: 'a.glb', path: '/a.glb', size: 10, read: async () => Promise.reject(new Error('read_binary_file(/a.glb): denied')) };
    await flow().fromMenu('replace');
    expect(host.alerts).toEqual(['Failed to read file: read_binary_file(/a.glb): denied']);
  });
});

describe('drops', () => {
  it.each([
    [[], DROP_NONE],
    [[fileOf('a.glb', new Uint8Array(1)), fileOf('b.glb', new Uint8Array(1))], DROP_ONE],
    [[fileOf('notes.txt', new Uint8Array(1))], DROP_UNSUPPORTED],
    [[fileOf('huge.ORB', new Uint8Array(), 300 * MiB)], blockedMessage(300 * MiB)],
  ])('%# is rejected with its reason', async (files, reason) => {
    expect(await flow().drop(files)).toBe(reason);
    expect(session.importBusy).toBe(false);
  });

  it('a drop while the environment bakes is rejected with that reason', async () => {
    expect(await flow().drop([fileOf('a.glb', new Uint8Array(1))], 'the environment is still baking — try again when it finishes')).toBe(
      'the environment is still baking — try again when it finishes',
    );
  });

  it.each([
    [null, null, null],
    [0, null, DROP_HINT],
    [1, null, DROP_RELEASE],
    [2, null, `Cannot import: ${DROP_ONE}`],
    [1, 'another import is still running — try again when it finishes', 'Cannot import: another import is still running — try again when it finishes'],
  ])('the overlay for %s files (busy: %s) reads %s', (count, busy, text) => expect(dragOverlay(count, busy)).toBe(text));
});

describe('one import at a time, with a time limit and a cancel', () => {
  it('while an import runs, Open, Import and drops are refused; the time limit ends it with its message', async () => {
    vi.useFakeTimers();
    const f = flow();
    const running = f.replace({ name: 'slow.glb', bytes: new Uint8Array([1]), path: null, defaultMode: 'replace' });
    expect(session.importBusy).toBe(true);
    expect(session.state.status).toBe('Importing scene…');
    await f.fromMenu('replace');
    await f.fromMenu('merge');
    expect(await f.drop([fileOf('b.glb', new Uint8Array(1))])).toBe('another import is still running — try again when it finishes');
    expect(host.alerts).toEqual([OPEN_BUSY, IMPORT_BUSY]);
    await vi.advanceTimersByTimeAsync(20000);
    expect(await running).toBe(false);
    expect(host.alerts[2]).toMatch(/^Couldn’t open “slow\.glb”\.\n\nIt took too long and was stopped\.\n\n\(import\.internal: Import timeout exceeded 20s/);
    expect(session.importBusy).toBe(false);
    expect(session.state.open).toBeNull();
  });

  it('a cancelled import shows nothing and leaves the open scene untouched', async () => {
    const project = new ProjectDocument(sampleManifest());
    session.update({ open: { project, epoch: 3 } });
    const f = flow();
    const running = f.replace({ name: 'x.glb', bytes: new Uint8Array([1]), path: null, defaultMode: 'replace' });
    f.cancel();
    expect(await running).toBe(false);
    expect(host.alerts).toEqual([]);
    expect(session.state.open?.project).toBe(project);
    expect(session.importBusy).toBe(false);
  });

  it('an empty file gives "The file is empty." and leaves the open project as it was', async () => {
    const project = new ProjectDocument(sampleManifest());
    session.update({ open: { project, epoch: 0 } });
    host.nextFile = fileOf('empty.glb', new Uint8Array());
    await flow().fromMenu('replace');
    expect(prompts.asked).toEqual(['Open “empty.glb”']);
    expect(host.alerts).toEqual(['Couldn’t open “empty.glb”.\n\nThe file is empty.\n\n(import.empty)']);
    expect(session.state.open?.project).toBe(project);
  });

  it('a runtime core that did not start is named in the alert', async () => {
    await flow(() => Promise.reject(new Error('wasm missing'))).replace({ name: 'a.glb', bytes: new Uint8Array([1]), path: null, defaultMode: 'replace' });
    expect(host.alerts).toEqual([
      'Couldn’t open “a.glb”.\n\nSomething went wrong inside Orbel.\n\n(import.internal: the Orbel runtime core did not start: wasm missing)',
    ]);
  });

  it('Cancel in the scene choice does nothing', async () => {
    session.update({ open: { project: new ProjectDocument(sampleManifest()), epoch: 0 } });
    prompts.choice = null;
    await flow().choose({ name: 'a.glb', bytes: new Uint8Array([1]), path: null, defaultMode: 'merge' });
    expect(prompts.asked).toEqual(['Import “a.glb”']);
    expect(session.importBusy).toBe(false);
    expect(host.alerts).toEqual([]);
  });
});

describe('save and export refuse early', () => {
  const deps = () => ({ session, host, runtime: never, assets, sounds: new Map() });

  it('with nothing open, Save does nothing and Export says so', async () => {
    expect(await saveProject(deps())).toBe(false);
    expect(await exportSceneArchive(deps())).toBe(false);
    expect(host.alerts).toEqual([NOTHING_TO_EXPORT]);
  });

  it('a scene with no viewport GLB cannot be saved; an epoch without archive bytes cannot be exported', async () => {
    const epoch = assets.load({ orbBytes: new Uint8Array(), sceneGlb: null });
    const project = new ProjectDocument(sampleManifest(), { dirty: true });
    session.update({ open: { project, epoch } });
    expect(await saveProject(deps())).toBe(false);
    expect(await exportSceneArchive(deps())).toBe(false);
    expect(host.alerts).toEqual([NOTHING_TO_SAVE, EXPORT_NEEDS_ARCHIVE]);
    expect(project.meta.isDirty).toBe(true);
  });

  it('Save does nothing while an import runs', async () => {
    session.update({ open: { project: new ProjectDocument(sampleManifest()), epoch: 0 }, importBusy: true });
    expect(await saveProject(deps())).toBe(false);
    expect(host.alerts).toEqual([]);
  });
});
