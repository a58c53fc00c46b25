// The application frame with the real runtime module: start-up, the File
// menu's actions, the title and dirty flag told to the shell, closing.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fileOf, RecordingHost } from '../io/testHost';
import { resetFlowsForTests } from '../io/saveFlow';
import { loadRuntime, type OrbelRuntime } from '../runtime/runtime';
import { modelBytes, nodeRuntimeSource } from '../testing/nodeRuntime';
import { emptySceneGlb } from './emptyScene';
import { CLOSE_QUESTION, FrameController } from './frameController';
import { installFlushHooks, type FlushWindow } from './flush';
import { PromptStore, type CloseAnswer } from './prompts';
import { WorkspaceManager, type WorkspaceStore } from './workspaceLayout';
import { LivePreviewService } from '../preview/service';

let runtime: OrbelRuntime;
beforeAll(async () => {
  runtime = await loadRuntime(nodeRuntimeSource());
});

let host: RecordingHost;
let prompts: PromptStore;
let shellCalls: [string, unknown][];
let titles: string[];

beforeEach(() => {
  host = new RecordingHost();
  prompts = new PromptStore();
  shellCalls = [];
  titles = [];
  resetFlowsForTests();
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

let scheduled: (() => void)[] = [];
const runScheduled = () => {
  const runs = scheduled;
  scheduled = [];
  runs.forEach((run) => run());
};

function frame(start: () => Promise<OrbelRuntime> = async () => runtime) {
  scheduled = [];
  return new FrameController({
    schedule: (run) => {
      scheduled.push(run);
      return () => {};
    },
    host,
    prompts,
    startRuntime: start,
    shell: async (command, args) => {
      shellCalls.push([command, args]);
      return command === 'get_app_version' ? '0.13.0' : null;
    },
    setTitle: (title) => titles.push(title),
  });
}

const dirtyCalls = () => shellCalls.filter(([c]) => c === 'set_dirty').map(([, a]) => (a as { dirty: boolean }).dirty);

describe('start-up', () => {
  it('is ready once the runtime starts, with the version the shell gives', async () => {
    const f = frame();
    expect(f.view.runtime).toEqual({ kind: 'starting' });
    await f.start();
    await Promise.resolve();
    expect(f.view.runtime).toEqual({ kind: 'ready' });
    expect(f.view.appVersion).toBe('0.13.0');
    expect(f.view.title).toBe('Orbel Editor');
  });

  it('names the start-up failure and opens nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const f = frame(async () => {
      throw new Error('orbel-runtime.wasm: HTTP 404');
    });
    await f.start();
    expect(f.view.runtime).toEqual({ kind: 'failed', message: 'orbel-runtime.wasm: HTTP 404' });
    await f.menu('file.new');
    expect(f.session.open).toBeNull();
  });
});

describe('the file named at start', () => {
  const unreadable = { name: 'gone.glb', path: '/nowhere/gone.glb', size: null, read: async () => {
    throw new Error('/nowhere/gone.glb: No such file or directory');
  } };
  it.each([
    ['a model opens as the scene', fileOf('Box.glb', modelBytes('Box.glb'), undefined, '/m/Box.glb'), 'Box — Edited', null],
    ['bytes that are no scene', fileOf('notes.glb', new TextEncoder().encode('not a model'), undefined, '/m/notes.glb'), 'Orbel Editor', /^Could not open notes\.glb: /],
    ['a file that cannot be read', unreadable, 'Orbel Editor', /^Could not open gone\.glb: Failed to read file: \/nowhere\/gone\.glb: No such file or directory$/],
    ['a file past the size limit', fileOf('huge.glb', new Uint8Array(0), 3 * 1024 ** 3, '/m/huge.glb'), 'Orbel Editor', /^Could not open huge\.glb: /],
  ])('%s', async (_what, file, title, error) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.startup = file;
    const f = frame();
    await f.start();
    expect(f.view.title).toBe(title);
    expect(f.session.open !== null).toBe(error === null);
    if (error) expect(f.view.startError).toMatch(error);
    else expect(f.view.startError).toBeNull();
    // The start screen says it; no dialog pops up over it.
    expect(host.alerts).toEqual([]);
  });

  it('the error goes once another scene opens', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.startup = unreadable;
    const f = frame();
    await f.start();
    expect(f.view.startError).not.toBeNull();
    await f.menu('create.empty-scene');
    expect(f.view.startError).toBeNull();
    f.session.close();
    expect(f.view.startError).toBeNull();
  });
});

describe('the File menu', () => {
  it('New Project opens the built-in empty scene, clean and titled Untitled', async () => {
    const f = frame();
    await f.start();
    await f.menu('create.empty-scene');
    expect(f.view.core).not.toBeNull();
    expect(f.view.title).toBe('Untitled');
    expect(dirtyCalls()).toEqual([false]);
    expect(host.alerts).toEqual([]);
  });

  it('opening a model makes it the open scene, dirty until saved; saving names the window after the file', async () => {
    const f = frame();
    await f.start();
    host.nextFile = fileOf('Box.glb', modelBytes('Box.glb'));
    await f.menu('file.open');
    expect(f.view.title).toBe('Box — Edited');
    expect(f.view.openNote).toBe('● Box');
    expect(f.leaveWouldLoseWork()).toBe(true);

    host.savePath = '/work/bike.orbelproject';
    await f.menu('file.save');
    expect([...host.written.keys()]).toEqual(['/work/bike.orbelproject']);
    expect(f.view.title).toBe('bike.orbelproject');
    expect(f.view.openNote).toBe('bike.orbelproject');
    expect(dirtyCalls()).toEqual([false, true, false]);
    expect(f.leaveWouldLoseWork()).toBe(false);

    // An edit through the core marks the title again.
    const core = f.view.core!;
    const nodes = () => core.project.manifest.nodes as Record<string, { name: string }>;
    const id = Object.keys(nodes())[0]!;
    const name = nodes()[id]!.name;
    core.dispatch('node.rename', { oldName: id, newName: 'Crate' });
    expect(nodes()[id]!.name).toBe('Crate');
    expect(f.view.title).toBe('bike.orbelproject — Edited');
    core.undo();
    expect(nodes()[id]!.name).toBe(name);
  });

  it('an unknown id is logged and does nothing; ids other listeners own are left alone', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const f = frame();
    await f.start();
    await f.menu('file.teleport', 'menu');
    await f.menu('edit.undo');
    await f.menu('panel.hierarchy');
    expect(warn.mock.calls.map((c) => String(c[0]))).toEqual(['[app] menu action "file.teleport" (from menu) is not implemented']);
    expect(f.session.open).toBeNull();
  });

  it('Export with no scene open says there is nothing to export', async () => {
    const f = frame();
    await f.start();
    await f.menu('file.export-orb');
    expect(host.alerts).toEqual(['Nothing to export — open or import a scene first.']);
    expect(host.written.size).toBe(0);
  });
});

describe('closing a project', () => {
  it('asks when dirty: No keeps the project, Yes returns to the start screen', async () => {
    const f = frame();
    await f.start();
    host.nextFile = fileOf('Box.glb', modelBytes('Box.glb'));
    await f.menu('file.open');
    host.boxAnswer = false;
    await f.menu('file.close-project');
    expect(host.boxes).toEqual([{ title: 'Close Project', message: CLOSE_QUESTION }]);
    expect(f.view.core).not.toBeNull();
    host.boxAnswer = true;
    await f.menu('file.close-project');
    expect(f.view.core).toBeNull();
    expect(f.view.title).toBe('Orbel Editor');
    expect(titles.at(-1)).toBe('Orbel Editor');
    expect(dirtyCalls().at(-1)).toBe(false);
  });

  it('closes a clean project without asking', async () => {
    const f = frame();
    await f.start();
    await f.createEmpty();
    await f.menu('file.close-project');
    expect(host.boxes).toEqual([]);
    expect(f.session.open).toBeNull();
  });
});

describe('opening over an open scene', () => {
  it('asks replace or merge through the prompt store; Cancel keeps the open scene', async () => {
    const f = frame();
    await f.start();
    await f.createEmpty();
    const before = f.session.open;
    host.nextFile = fileOf('Box.glb', modelBytes('Box.glb'));
    const opening = f.menu('file.open');
    await vi.waitFor(() => expect(prompts.pending?.kind).toBe('scene-choice'));
    prompts.pending!.answer(null as never);
    await opening;
    expect(f.session.open).toBe(before);
  });
});

it('the empty scene is a version 2 GLB whose JSON chunk is space-padded to four bytes', () => {
  const glb = emptySceneGlb();
  const view = new DataView(glb.buffer);
  expect([view.getUint32(0, true), view.getUint32(4, true), view.getUint32(8, true)]).toEqual([0x46546c67, 2, glb.byteLength]);
  const length = view.getUint32(12, true);
  expect(length % 4).toBe(0);
  const text = new TextDecoder().decode(glb.subarray(20, 20 + length));
  expect(JSON.parse(text)).toEqual({
    asset: { version: '2.0', generator: 'Orbel editor — empty scene' },
    scenes: [{ name: 'Scene', nodes: [] }],
    scene: 0,
  });
  expect(text.slice(text.trimEnd().length)).toMatch(/^ *$/);
});

describe('the live preview follows the open project', () => {
  async function openBox() {
    const f = frame();
    await f.start();
    host.nextFile = fileOf('Box.glb', modelBytes('Box.glb'));
    await f.menu('file.open');
    const core = f.view.core!;
    const preview = core.preview as LivePreviewService;
    expect(core.simulatorState).toBe('ready');
    expect(preview.simulator).toBe(core.simulator);
    return { f, core, preview };
  }

  it('hiding an object rebuilds the running instance once, on the next frame, without a new viewport GLB', async () => {
    const { f, core, preview } = await openBox();
    const first = preview.simulator!;
    const epoch = f.session.open!.epoch;
    const id = Object.keys(core.project.manifest.nodes as object)[0]!;
    core.dispatch('node.setVisible', { nodeId: id, visible: false });
    core.dispatch('node.setVisible', { nodeId: id, visible: true });
    core.dispatch('node.setVisible', { nodeId: id, visible: false });
    expect(preview.simulator).toBe(first);
    expect(scheduled).toHaveLength(1);
    runScheduled();
    expect(preview.simulator).not.toBe(first);
    expect(first.disposed).toBe(true);
    expect(core.simulator).toBe(preview.simulator);
    expect(f.session.open!.epoch).toBe(epoch);
  });

  it('a new light rebakes the viewport GLB under a new epoch and swaps the instance once the viewport shows it', async () => {
    const { f, core, preview } = await openBox();
    const first = preview.simulator!;
    const epoch = f.session.open!.epoch;
    core.dispatch('light.create', { lightType: 'point' });
    runScheduled();
    const next = f.session.open!.epoch;
    expect(next).toBeGreaterThan(epoch);
    expect(core.sceneGlbEpoch).toBe(next);
    expect(core.assets.get(next)!.sceneGlb!.byteLength).toBeGreaterThan(0);
    expect(preview.simulator).toBe(first);
    preview.sceneShown(next);
    expect(preview.simulator).not.toBe(first);
    expect(first.disposed).toBe(true);
  });

  it("a changed input value reaches the running preview through the bindings bridge, without a rebuild", async () => {
    const { core, preview } = await openBox();
    const speed = (value: number) => [{ id: 'speed', kind: 'number', default: { kind: 'number', value } }];
    core.dispatch('property.set', { path: 'bindings', value: speed(1) });
    runScheduled();
    const running = preview.simulator;
    const sent = vi.spyOn(preview, 'batchInputs');
    core.dispatch('property.set', { path: 'bindings', value: speed(2.5) });
    runScheduled();
    expect(sent.mock.calls).toEqual([[{ speed: 2.5 }]]);
    expect(preview.simulator).toBe(running);
  });

  it('closing the project drops a rebuilt instance still waiting for its scene', async () => {
    const { f, core, preview } = await openBox();
    let drops = 0;
    const stage = preview.stageSwap.bind(preview);
    preview.stageSwap = (epoch, swap, drop) =>
      stage(epoch, swap, () => {
        drop();
        drops++;
      });
    core.dispatch('light.create', { lightType: 'point' });
    runScheduled();
    expect(drops).toBe(0);
    host.boxAnswer = true;
    await f.menu('file.close-project');
    expect(f.view.core).toBeNull();
    expect(drops).toBe(1);
  });
});

describe('the flush protocol', () => {
  async function rig(answer: CloseAnswer | null, dirtyProject: boolean) {
    const f = frame();
    await f.start();
    if (dirtyProject) {
      host.nextFile = fileOf('Box.glb', modelBytes('Box.glb'));
      await f.menu('file.open');
    } else {
      await f.createEmpty();
    }
    const writes: string[] = [];
    const store: WorkspaceStore = { read: async () => null, write: async (text) => void writes.push(text) };
    const workspace = new WorkspaceManager(store, '0.13.0', async () => {});
    const asked: string[] = [];
    const target: FlushWindow = {};
    installFlushHooks(
      target,
      f,
      async (texts) => {
        asked.push(`${texts.title}: ${texts.message} ${texts.detail}`);
        return answer ?? 'cancel';
      },
      workspace,
      async (command, args) => {
        shellCalls.push([command, args]);
        return null;
      },
    );
    shellCalls = [];
    return { f, target, writes, asked };
  }
  const flushCalls = () => shellCalls.filter(([c]) => c.startsWith('flush_'));

  it('without an id it only persists the layout and answers nothing', async () => {
    const { target, writes } = await rig(null, true);
    await target.__orbelFlush!();
    expect(writes).toHaveLength(1);
    expect(flushCalls()).toEqual([]);
  });

  it('a clean project proceeds without a question', async () => {
    const { target, writes, asked } = await rig(null, false);
    await target.__orbelFlush!(7);
    expect(asked).toEqual([]);
    expect(writes).toHaveLength(1);
    expect(flushCalls()).toEqual([['flush_complete', { id: 7, proceed: true }]]);
  });

  it.each([
    ['cancel', null, false],
    ['dont-save', null, true],
    ['save', null, false],
    ['save', '/work/Box.orbelproject', true],
  ] as const)('a dirty project answered %s (save path %s) proceeds: %s', async (answer, savePath, proceed) => {
    const { target, asked } = await rig(answer, true);
    host.savePath = savePath;
    await target.__orbelFlush!(3);
    expect(asked).toEqual(['Orbel Editor: Do you want to save the changes you made to “Box”? Your changes will be lost if you don’t save them.']);
    expect(flushCalls()).toEqual([
      ['flush_hold', { id: 3 }],
      ['flush_complete', { id: 3, proceed }],
    ]);
  });
});
