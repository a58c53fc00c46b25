import type { EditorCore } from '../core/editorCore';
import type { Manifest } from '../core/manifest';
import { rebake } from '../io/archive';
import { bakeHandle, importHandle } from '../io/handles';
import type { OrbelRuntime } from '../runtime/runtime';
import { buildSimulator } from './build';
import { presentationNeeds, valueEditSlice } from './refresh';
import type { LivePreviewService } from './service';
import { LivePreviewSimulator } from './simulator';

export type Schedule = (run: () => void) => () => void;

export interface RefresherDeps {
  core: EditorCore;
  runtime: OrbelRuntime;
  service: LivePreviewService;
  /** The viewport's assets moved to a new load epoch of the same project. */
  publishEpoch(epoch: number): void;
  /** Defers work to the next animation frame, so many edits in one turn are handled once. */
  schedule?: Schedule;
}

const nextAnimationFrame: Schedule = (run) => {
  if (typeof requestAnimationFrame === 'function') {
    const id = requestAnimationFrame(() => run());
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(run, 0);
  return () => clearTimeout(id);
};

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/**
 * After every document change: hand small edits to the running instance as
 * values, and rebuild the instance or rebake the viewport's assets when the
 * scene's structure or drawn shape changed, at most once per animation frame.
 */
export class PresentationRefresher {
  private wantRebuild = false;
  private wantRebake = false;
  private generation = 0;
  private cancelScheduled: (() => void) | null = null;
  private readonly unsubscribe: () => void;
  private disposed = false;

  constructor(private readonly deps: RefresherDeps) {
    this.unsubscribe = deps.core.project.on('change', (previous, current) => this.changed(previous, current));
  }

  get pending(): { rebuild: boolean; rebake: boolean; generation: number } {
    return { rebuild: this.wantRebuild, rebake: this.wantRebake, generation: this.generation };
  }

  private changed(previous: Manifest, current: Manifest): void {
    const needs = presentationNeeds(previous, current);
    if (needs.rebuild || needs.rebake) {
      this.request(needs.rebuild, needs.rebake);
      return;
    }
    if (!this.wantRebuild) this.valueEdit(previous, current);
  }

  private request(rebuild: boolean, rebake: boolean): void {
    this.wantRebuild ||= rebuild;
    this.wantRebake ||= rebake;
    this.generation++;
    if (!this.cancelScheduled) this.cancelScheduled = (this.deps.schedule ?? nextAnimationFrame)(() => this.process());
  }

  private valueEdit(previous: Manifest, current: Manifest): void {
    const sim = this.deps.service.simulator;
    const slice = valueEditSlice(previous, current);
    if (!sim || !slice) return;
    const outcome = sim.applyValueEdit(current, slice);
    if (outcome.ok) {
      this.deps.service.refreshAfterValueEdit();
      return;
    }
    console.info(`[preview] value-edit-refused (${outcome.refusal}): ${outcome.message}`);
    this.request(true, false);
  }

  /** Runs the merged requests now (the scheduled frame calls it). */
  process(): void {
    this.cancelScheduled = null;
    if (this.disposed) return;
    const rebuild = this.wantRebuild;
    const rebakeWanted = this.wantRebake;
    this.wantRebuild = false;
    this.wantRebake = false;
    const { core, runtime, service } = this.deps;
    const manifest = core.project.manifest;
    const assets = core.assets.get(core.sceneGlbEpoch);
    const blobs = assets?.datablockBlobs ?? new Map<string, Uint8Array>();
    if (rebakeWanted) {
      const rebaked = rebake(runtime, importHandle(runtime), bakeHandle(runtime), manifest, blobs);
      if (rebaked.ok) {
        const epoch = core.assets.load({
          orbBytes: rebaked.value.orbBytes,
          datablockBlobs: rebaked.value.blobs,
          sceneGlb: rebaked.value.sceneGlb,
          sceneNodeIndex: rebaked.value.sceneNodeIndex,
        });
        this.deps.publishEpoch(epoch);
        if (!rebuild) return;
        try {
          const sim = LivePreviewSimulator.create(runtime, manifest, rebaked.value.orbBytes);
          service.stageSwap(epoch, () => this.swap(sim), () => sim.dispose());
        } catch (err) {
          service.reportLoadProblem(messageOf(err));
        }
        return;
      }
      console.warn(`[preview] rebake failed (${rebaked.error.code}): ${rebaked.error.message}`);
      if (!rebuild) return;
    }
    if (!rebuild) return;
    try {
      const sim = buildSimulator(runtime, manifest, { orbBytes: assets?.orbBytes ?? new Uint8Array(), datablockBlobs: blobs });
      this.swap(sim);
    } catch (err) {
      // The previous simulator keeps running.
      service.reportLoadProblem(messageOf(err));
    }
  }

  private swap(sim: LivePreviewSimulator): void {
    if (this.disposed) {
      sim.dispose();
      return;
    }
    const { core, service } = this.deps;
    const old = core.simulator;
    service.swapSimulator(sim);
    core.simulator = sim;
    if (old && old !== sim) old.dispose();
    const now = core.project.manifest;
    // Edits made while the new instance was built reach it as values.
    if (sim.manifest !== now) this.changed(sim.manifest, now);
  }

  dispose(): void {
    this.disposed = true;
    this.cancelScheduled?.();
    this.cancelScheduled = null;
    this.unsubscribe();
  }
}
