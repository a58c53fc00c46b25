// The presentation refresher over the real runtime module, on a model opened
// as the editor opens it: transform edits and handle drags reach the running
// instance as value edits, and an edit the instance refuses rebuilds it.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { AssetEpochStore } from '../core/assetEpochs';
import { ProjectDocument } from '../core/document';
import { EditorCore } from '../core/editorCore';
import { listOf, nodesOf } from '../core/manifest';
import { importWithRuntime, type ImportSuccess } from '../io/importFile';
import type { HostCamera } from '../runtime/handle_types';
import { loadRuntime, type OrbelRuntime } from '../runtime/runtime';
import { modelBytes, nodeRuntimeSource } from '../testing/nodeRuntime';
import { buildSimulator } from './build';
import { PresentationRefresher } from './refresher';
import { LivePreviewService } from './service';
import type { LivePreviewSimulator } from './simulator';

let runtime: OrbelRuntime;
let opened: ImportSuccess;
let nodeId: string;

// Looking down −Z from 5 m over a 200-point view with a 90° lens: at the
// cube's front face (z = 0.5, 4.5 m away) 100 points are 4.5 m.
const camera: HostCamera = { position: [0, 0, 5], rotation: [0, 0, 0, 1], yfov: Math.PI / 2 };
const atFace = (x: number) => 100 + (x / 4.5) * 100;

beforeAll(async () => {
  runtime = await loadRuntime(nodeRuntimeSource());
  const outcome = importWithRuntime(runtime, modelBytes('Box.glb'), { fileName: 'Box.glb' });
  if (!outcome.ok) throw new Error(outcome.error.message);
  opened = outcome.value;
  nodeId = Object.keys(nodesOf(opened.project.manifest))[0]!;
});

const open: { core: EditorCore; refresher: PresentationRefresher }[] = [];
afterEach(() => {
  for (const { core, refresher } of open.splice(0)) {
    refresher.dispose();
    core.dispose();
  }
  vi.restoreAllMocks();
});

/** An editor core on the opened model with its live preview, a refresher, and the frame its scheduled work waits for. */
function rig() {
  const assets = new AssetEpochStore();
  const epoch = assets.load({
    orbBytes: opened.orbBuffer,
    datablockBlobs: opened.datablockBlobs,
    sceneGlb: opened.sceneGlb,
    sceneNodeIndex: opened.sceneNodeIndex,
  });
  const service = new LivePreviewService();
  const core = new EditorCore({
    project: new ProjectDocument(opened.project.manifest),
    assets,
    sceneGlbEpoch: epoch,
    preview: service,
    gestureTarget: null,
    runtimeCore: runtime,
    createSimulator: (input) => buildSimulator(runtime, input.manifest, { orbBytes: input.orbBytes, datablockBlobs: input.blobs }),
  });
  let scheduled: (() => void) | null = null;
  const refresher = new PresentationRefresher({
    core,
    runtime,
    service,
    publishEpoch: () => {},
    schedule: (run) => {
      scheduled = run;
      return () => {
        scheduled = null;
      };
    },
  });
  open.push({ core, refresher });
  const nextFrame = () => {
    const run = scheduled;
    scheduled = null;
    run?.();
  };
  const pick = (sim: LivePreviewSimulator, x: number) => sim.pickAt(200, 200, camera, x, 100)?.node ?? null;
  return { core, service, refresher, nextFrame, pick };
}

describe('edits reaching the running preview', () => {
  it('a transform edit is a value edit: the same instance picks the node where it moved, and reset returns there', () => {
    const { core, service, refresher, nextFrame, pick } = rig();
    const sim = service.simulator!;
    expect(sim).not.toBeNull();
    const picked = pick(sim, 100);
    expect(picked).not.toBeNull();
    expect(pick(sim, atFace(2))).toBeNull();

    core.dispatch('transform.set', { target: `/node/${nodeId}`, translation: [2, 0, 0] });
    expect(refresher.pending.rebuild).toBe(false);
    nextFrame();
    expect(service.simulator).toBe(sim);
    expect(pick(sim, 100)).toBeNull();
    expect(pick(sim, atFace(2))).toBe(picked);
    expect(sim.reset().overrides[nodeId]!.position).toEqual([2, 0, 0]);
  });

  it('a handle drag of many small steps never rebuilds the instance', () => {
    const { core, service, refresher, nextFrame, pick } = rig();
    const sim = service.simulator!;
    service.play();
    for (let i = 1; i <= 20; i++) {
      core.dispatch('transform.set', { target: `/node/${nodeId}`, translation: [i / 10, 0, 0] });
      service.stepFrame(1 / 60);
    }
    expect(refresher.pending.rebuild).toBe(false);
    nextFrame();
    expect(service.simulator).toBe(sim);
    expect(pick(sim, atFace(2))).not.toBeNull();
  });

  it('an edit the instance refuses turns into a rebuild, and the new instance holds the edit', () => {
    const { core, service, refresher, nextFrame } = rig();
    const info = vi.spyOn(console, 'info').mockImplementation(() => {});
    const sim = service.simulator!;
    const manifest = core.project.manifest;
    const materials = listOf(manifest, 'materialOverrides');
    expect(materials.length).toBeGreaterThan(0);
    // A renamed material changes no structure, but this runtime takes no material edits yet.
    core.project.setManifest({ ...manifest, materialOverrides: [{ ...materials[0]!, name: 'Renamed' }, ...materials.slice(1)] });
    expect(refresher.pending.rebuild).toBe(true);
    expect(info.mock.calls.some((c) => String(c[0]).includes('value-edit-refused'))).toBe(true);
    nextFrame();
    expect(service.simulator).not.toBe(sim);
    expect(sim.disposed).toBe(true);
    expect(service.simulator!.manifest).toBe(core.project.manifest);
  });
});

describe('picking from the editor’s views', () => {
  it('with a scene camera active, the orbit view still picks what the orbit camera sees', () => {
    // The scene's own camera stands 5 m behind the cube looking away from it.
    const manifest = opened.project.manifest;
    const scene = { ...(manifest.scene as Record<string, unknown>), activeCamera: 'away' };
    const withCamera = {
      ...manifest,
      scene,
      cameras: [{ id: 'away', name: 'Away', kind: 'perspective', yfov: 1, position: [0, 0, 5], rotation: [0, Math.PI, 0] }],
    };
    const sim = buildSimulator(runtime, withCamera, { orbBytes: opened.orbBuffer, datablockBlobs: opened.datablockBlobs });
    try {
      expect(sim.pickAt(200, 200, camera, 100, 100)?.node).toBeDefined();
      // Looking through the scene camera (no host camera) the cube is behind the view.
      expect(sim.pickAt(200, 200, null, 100, 100)).toBeNull();
    } finally {
      sim.dispose();
    }
  });
});
