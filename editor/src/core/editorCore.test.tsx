import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AssetEpochStore } from './assetEpochs';
import { ProjectDocument } from './document';
import { EditorCore } from './editorCore';
import { EditorCoreKeeper } from './coreKeeper';
import { EditorCoreProvider, useEditorCore } from './EditorCoreProvider';
import { nodesOf } from './manifest';
import { makeCore, ROOT, sampleManifest } from './testRig';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('dispatch', () => {
  it('runs the command through the history; undo and redo step it', () => {
    const core = makeCore();
    core.dispatch('node.rename', { oldName: ROOT, newName: 'Renamed' });
    expect(nodesOf(core.project.manifest)[ROOT]!.name).toBe('Renamed');
    core.undo();
    expect(nodesOf(core.project.manifest)[ROOT]!.name).toBe('Root');
    core.redo();
    expect(nodesOf(core.project.manifest)[ROOT]!.name).toBe('Renamed');
  });

  it.each([
    ['node.rename', { oldName: 'nope', newName: 'x' }, "Couldn't rename node", 'node "nope" not found in manifest.nodes', '[orbel] command refused'],
    ['node.rename', { oldName: ROOT }, "Couldn't rename node", 'node.rename: params.newName: required', '[orbel] dispatch.create failed'],
    ['no.such', {}, "Couldn't such no", 'No factory registered for "no.such"', '[orbel] dispatch.create failed'],
    ['property.set', { path: 'nodes.a.visible', value: true }, "Couldn't set property", "'nodes.a.visible' is written by node.setVisible, which checks it (ADR-112 Amendment A)", '[orbel] command refused'],
  ])('%s %o is refused with a notice "%s" — "%s"', (type, params, title, reason, log) => {
    const core = makeCore();
    const before = core.project.manifest;
    expect(core.dispatchRefusal(type, params)).toContain(reason);
    expect(core.notices.notices).toEqual([{ id: 1, title, reason }]);
    expect(core.project.manifest).toBe(before);
    const logged = [...vi.mocked(console.error).mock.calls, ...vi.mocked(console.warn).mock.calls].map((c) => c[0]);
    expect(logged).toContain(log);
  });

  it('answers the command result to callers that need it', () => {
    const core = makeCore();
    const result = core.dispatchResult('camera.add', { name: 'Overview' });
    expect(result).toEqual({ ok: true, value: 'overview' });
    expect(core.dispatchRefusal('camera.set-active', { cameraId: 'overview' })).toBeNull();
  });

  it('undo and redo do nothing when there is nothing to step', () => {
    const core = makeCore();
    core.undo();
    core.redo();
    expect(core.notices.notices).toEqual([]);
  });

  it('a failed undo shows "Couldn\'t undo" and keeps the entry', () => {
    const core = makeCore();
    core.commands.register('test.stuck', (params, deps) => ({
      type: 'test.stuck',
      id: deps.random.commandId(),
      timestamp: deps.clock.now(),
      params,
      execute: () => {},
      undo: () => {
        throw new Error('TestCommand: the past is gone');
      },
    }));
    core.dispatch('test.stuck');
    core.undo();
    expect(core.notices.notices.map((n) => [n.title, n.reason])).toEqual([["Couldn't undo", 'the past is gone']]);
    expect(core.history.canUndo()).toBe(true);
  });
});

describe('gesture watcher', () => {
  function press(target: EventTarget, type: string, props: Record<string, unknown> = {}) {
    target.dispatchEvent(Object.assign(new Event(type), props));
  }

  it('one press-to-release is one undo entry however long it lasts', () => {
    const target = new EventTarget();
    const core = new EditorCore({ project: new ProjectDocument(sampleManifest()), gestureTarget: target });
    press(target, 'pointerdown', { isPrimary: true, button: 0 });
    for (let i = 0; i < 5; i++) {
      core.dispatch('transform.set', { target: `/node/${ROOT}`, translation: [i, 0, 0] });
      vi.advanceTimersByTime(1000);
    }
    press(target, 'pointerup');
    expect(core.history.gestureOpen).toBe(true);
    vi.advanceTimersByTime(0);
    expect(core.history.gestureOpen).toBe(false);
    expect(core.history.getHistory().past).toHaveLength(1);
    core.undo();
    expect(nodesOf(core.project.manifest)[ROOT]!.position).toEqual([0, 0, 0]);
    core.dispose();
  });

  it('ignores secondary presses and closes the gesture at once when the window loses focus', () => {
    const target = new EventTarget();
    const core = new EditorCore({ project: new ProjectDocument(sampleManifest()), gestureTarget: target });
    press(target, 'pointerdown', { isPrimary: true, button: 2 });
    expect(core.history.gestureOpen).toBe(false);
    press(target, 'pointerdown', { isPrimary: true, button: 0 });
    expect(core.history.gestureOpen).toBe(true);
    press(target, 'blur');
    expect(core.history.gestureOpen).toBe(false);
    core.dispose();
    press(target, 'pointerdown', { isPrimary: true, button: 0 });
    expect(core.history.gestureOpen).toBe(false);
  });
});

describe('live preview slot and lifecycle', () => {
  const bytes = new Uint8Array([1, 2, 3]);

  it('without archive bytes the simulator stays idle', () => {
    const create = vi.fn();
    const core = makeCore(sampleManifest(), { createSimulator: create });
    expect(core.simulatorState).toBe('idle');
    expect(create).not.toHaveBeenCalled();
  });

  it('builds the simulator from the epoch\'s archive bytes, or reports why it could not', () => {
    const assets = new AssetEpochStore();
    const epoch = assets.load({ orbBytes: bytes });
    const ok = makeCore(sampleManifest(), { assets, sceneGlbEpoch: epoch, createSimulator: () => ({ dispose() {} }) });
    expect(ok.simulatorState).toBe('ready');
    const failing = makeCore(sampleManifest(), {
      assets,
      sceneGlbEpoch: epoch,
      createSimulator: () => {
        throw new Error('archive refused');
      },
    });
    expect(failing.simulatorState).toBe('error');
    expect(failing.simulatorError).toBe('archive refused');
    expect(failing.preview.loadProblem).toBe('archive refused');
    expect(console.error).toHaveBeenCalledWith('[EditorCoreProvider] simulator construction failed', expect.any(Error));
  });

  it('dispose runs every step in order even when one throws', () => {
    const order: string[] = [];
    const assets = new AssetEpochStore();
    const epoch = assets.load({ orbBytes: bytes });
    const core = makeCore(sampleManifest(), {
      assets,
      sceneGlbEpoch: epoch,
      createSimulator: () => ({ dispose: () => order.push('simulator') }),
    });
    core.disposeBindingsBridge = () => {
      order.push('bridge');
      throw new Error('bridge');
    };
    core.disposePlaybackCoordinator = () => order.push('coordinator');
    core.timelinePlayback = { stop: () => order.push('player') };
    core.dispose();
    expect(order).toEqual(['bridge', 'coordinator', 'player', 'simulator']);
    expect(console.error).toHaveBeenCalledWith('[EditorCoreProvider] disposeBindingsBridge threw', expect.any(Error));
  });

  it('blobs are read from the open epoch at the moment of use', () => {
    const assets = new AssetEpochStore();
    const first = assets.load({ orbBytes: bytes, datablockBlobs: new Map([['assets/datablocks/a.bin', bytes]]) });
    const core = makeCore(sampleManifest(), { assets, sceneGlbEpoch: first });
    expect([...core.context.blobs!.keys()]).toEqual(['assets/datablocks/a.bin']);
    const second = assets.load({ orbBytes: bytes, datablockBlobs: new Map() });
    core.setSceneGlbEpoch(second);
    expect(core.context.blobs!.size).toBe(0);
    expect(assets.get(first)).toBeUndefined();
  });
});

describe('useEditorCore', () => {
  function Probe() {
    const core = useEditorCore();
    return <span>{Object.keys(nodesOf(core.project.manifest)).length} nodes</span>;
  }

  it('fails outside the provider', () => {
    expect(() => renderToStaticMarkup(<Probe />)).toThrow('useEditorCore must be used within <EditorCoreProvider>');
  });

  it('hands out the core of the enclosing provider', () => {
    const html = renderToStaticMarkup(
      <EditorCoreProvider core={makeCore()}>
        <Probe />
      </EditorCoreProvider>,
    );
    expect(html).toBe('<span>3 nodes</span>');
  });
});

describe('EditorCoreKeeper', () => {
  it('builds a core per project, keeps it across epochs and disposes the one it replaces', () => {
    const keeper = new EditorCoreKeeper({ gestureTarget: null });
    const changes: number[] = [];
    keeper.subscribe(() => changes.push(1));
    const first = new ProjectDocument(sampleManifest());
    keeper.show({ project: first, epoch: 0 });
    const core = keeper.current!;
    core.dispatch('project.rename', { name: 'Kept' });
    keeper.show({ project: first, epoch: 1 });
    expect(keeper.current).toBe(core);
    expect(core.sceneGlbEpoch).toBe(1);
    const disposed = vi.spyOn(core, 'dispose');
    keeper.show({ project: new ProjectDocument(sampleManifest()), epoch: 2 });
    expect(keeper.current).not.toBe(core);
    expect(keeper.current!.history.canUndo()).toBe(false);
    expect(disposed).toHaveBeenCalledOnce();
    keeper.dispose();
    expect(keeper.current).toBeNull();
    expect(changes).toHaveLength(3);
  });
});


