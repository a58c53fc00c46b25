import { registerAllCommands } from '../commands';
import type { OrbelRuntime } from '../runtime/runtime';
import { assetEpochs as processAssetEpochs, soundBytes, type AssetEpochStore } from './assetEpochs';
import { monotonicClock, type Clock } from './clock';
import { fail, type Clipboard, type CommandContext, type CommandError, type Params, type Result } from './command';
import type { ProjectDocument } from './document';
import { Emitter } from './emitter';
import { installGestureWatcher } from './gestures';
import { HistoryStack, type HistoryOptions } from './history';
import type { Manifest } from './manifest';
import { RefusalNotices, refusalReason, refusalTitle } from './notices';
import { IdlePreviewService, type PreviewService } from './preview';
import { ProjectRandom } from './random';
import { CommandRegistry } from './registry';
import { SelectionStore } from './selection';
import { fallbackSlugFromName } from './slug';

export type SimulatorState = 'idle' | 'loading' | 'ready' | 'error';

/** What the live preview builds for a load; the editor core only starts and disposes it. */
export interface PreviewSimulator {
  dispose(): void;
}

export interface SimulatorInput {
  manifest: Manifest;
  orbBytes: Uint8Array;
  blobs: Map<string, Uint8Array>;
}

export interface EditorCoreOptions {
  project: ProjectDocument;
  /** The load epoch of the scene's assets; -1 when none. */
  sceneGlbEpoch?: number;
  assets?: AssetEpochStore;
  clock?: Clock;
  notices?: RefusalNotices;
  history?: HistoryOptions;
  preview?: PreviewService;
  /** Builds the live preview for the load's archive bytes; without it the core runs no preview. */
  createSimulator?: (input: SimulatorInput) => PreviewSimulator;
  /** Where pointer gestures are watched (the window); none in tests that drive gestures by hand. */
  gestureTarget?: EventTarget | null;
  /** The runtime core's name-to-slug rule; without it an ASCII-only rule serves. */
  slugFromName?: (name: string) => string;
  /** The started runtime core, for commands that import files. */
  runtimeCore?: OrbelRuntime | null;
  /** Registers the command catalogue; defaults to every command family. */
  registerCommands?: (registry: CommandRegistry) => void;
}

interface CoreEvents extends Record<string, unknown[]> {
  state: [];
}

/**
 * The spine of the editor: the open document, selection, commands and undo,
 * and the slots of the live preview. Every change to the document goes
 * through `dispatch`.
 */
export class EditorCore {
  readonly project: ProjectDocument;
  readonly selection = new SelectionStore();
  readonly clipboard: Clipboard = { nodeIds: [] };
  readonly clock: Clock;
  readonly random: ProjectRandom;
  readonly commands: CommandRegistry;
  readonly history: HistoryStack;
  readonly notices: RefusalNotices;
  readonly preview: PreviewService;
  readonly context: CommandContext;
  readonly assets: AssetEpochStore;
  /** Slots the live preview, timeline player and inputs store fill in. */
  timelinePlayback: unknown = null;
  simulator: PreviewSimulator | null = null;
  bindingsViewModelService: unknown = null;
  sound: unknown = null;
  disposeBindingsBridge: () => void = () => {};
  disposePlaybackCoordinator: () => void = () => {};
  private epoch: number;
  private simState: SimulatorState = 'idle';
  private simError: string | null = null;
  private busy = false;
  private readonly events = new Emitter<CoreEvents>();
  private readonly uninstallGestures: () => void;
  private disposed = false;

  constructor(options: EditorCoreOptions) {
    this.project = options.project;
    this.clock = options.clock ?? monotonicClock;
    this.assets = options.assets ?? processAssetEpochs;
    this.epoch = options.sceneGlbEpoch ?? -1;
    this.random = new ProjectRandom(() => this.project.manifest);
    this.notices = options.notices ?? new RefusalNotices(this.clock);
    this.commands = new CommandRegistry({
      random: this.random,
      clock: this.clock,
      slugFromName: options.slugFromName ?? (options.runtimeCore ? (name) => options.runtimeCore!.slugFromName(name) : fallbackSlugFromName),
      runtimeCore: options.runtimeCore ?? null,
    });
    (options.registerCommands ?? registerAllCommands)(this.commands);
    this.history = new HistoryStack(options.history);
    this.preview = options.preview ?? new IdlePreviewService();
    const core = this;
    this.context = {
      project: this.project,
      selection: this.selection,
      clipboard: this.clipboard,
      clock: this.clock,
      random: this.random,
      runtime: this.preview,
      get blobs() {
        return core.assets.get(core.epoch)?.datablockBlobs ?? null;
      },
      sounds: soundBytes,
    };
    this.uninstallGestures = options.gestureTarget ? installGestureWatcher(options.gestureTarget, this.history) : () => {};
    this.startSimulator(options.createSimulator);
  }

  get sceneGlbEpoch(): number {
    return this.epoch;
  }

  get simulatorState(): SimulatorState {
    return this.simState;
  }

  get simulatorError(): string | null {
    return this.simError;
  }

  get importBusy(): boolean {
    return this.busy;
  }

  setImportBusy(busy: boolean): void {
    if (this.busy === busy) return;
    this.busy = busy;
    this.events.emit('state');
  }

  /** The same project's assets moved to another epoch (environment landing, viewport rebake). */
  setSceneGlbEpoch(epoch: number): void {
    if (this.epoch === epoch) return;
    this.epoch = epoch;
    this.events.emit('state');
  }

  /** Runs a command; a refusal is shown as a notice. */
  dispatch = (type: string, params: Params = {}): void => {
    this.dispatchResult(type, params);
  };

  /** The same path as `dispatch`, answering the refusal text or null (for callers that refuse in turn). */
  dispatchRefusal = (type: string, params: Params = {}): string | null => {
    const result = this.dispatchResult(type, params);
    return result.ok ? null : result.error.message;
  };

  /** The same path as `dispatch`, answering the command's result or its error. */
  dispatchResult = (type: string, params: Params = {}): Result<unknown> => {
    const created = this.commands.create(type, params);
    if (!created.ok) {
      console.error('[orbel] dispatch.create failed', { type, params, error: created.error });
      this.refused(type, created.error.message);
      return created;
    }
    let result: Result<unknown>;
    try {
      result = this.history.execute(created.value, this.context);
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      console.error('[orbel] dispatch.execute threw', { type, err });
      this.refused(type, message);
      return fail<CommandError>({ code: 'EXECUTION_FAILED', message, type, cause: err });
    }
    if (!result.ok) {
      console.warn('[orbel] command refused', { type, error: result.error });
      this.refused(type, result.error.message);
    }
    return result;
  };

  undo = (): void => {
    if (!this.history.canUndo()) return;
    const result = this.history.undo(this.context);
    if (!result.ok) {
      console.error('[orbel] history.undo failed', result.error);
      this.notices.show("Couldn't undo", refusalReason(result.error.message));
    }
  };

  redo = (): void => {
    if (!this.history.canRedo()) return;
    const result = this.history.redo(this.context);
    if (!result.ok) {
      console.error('[orbel] history.redo failed', result.error);
      this.notices.show("Couldn't redo", refusalReason(result.error.message));
    }
  };

  /** Subscribes to changes of the epoch, the busy flag and the simulator state. */
  subscribe = (listener: () => void): (() => void) => this.events.on('state', listener);

  /** Releases the preview pieces in order; a failing step is logged and the next still runs. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.uninstallGestures();
    const steps: [string, () => void][] = [
      ['[EditorCoreProvider] disposeBindingsBridge threw', () => this.disposeBindingsBridge()],
      ['[EditorCoreProvider] disposePlaybackCoordinator threw', () => this.disposePlaybackCoordinator()],
      ['[EditorCoreProvider] timelinePlayback.stop threw', () => (this.timelinePlayback as { stop?: () => void } | null)?.stop?.()],
      ['[EditorCoreProvider] simulator.dispose threw', () => this.simulator?.dispose()],
      // A rebuilt instance still waiting for its scene is dropped with the preview.
      ['[EditorCoreProvider] preview.dispose threw', () => this.preview.dispose()],
    ];
    for (const [message, step] of steps) {
      try {
        step();
      } catch (err) {
        console.error(message, err);
      }
    }
    this.simulator = null;
    this.notices.dispose();
  }

  private refused(type: string, message: string): void {
    this.notices.show(refusalTitle(type), refusalReason(message));
  }

  private startSimulator(create: EditorCoreOptions['createSimulator']): void {
    const assets = this.assets.get(this.epoch);
    if (!assets || assets.orbBytes.byteLength === 0 || !create) return;
    this.simState = 'loading';
    try {
      this.simulator = create({ manifest: this.project.manifest, orbBytes: assets.orbBytes, blobs: assets.datablockBlobs });
      this.simState = 'ready';
      this.preview.attach?.(this.simulator);
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      console.error('[EditorCoreProvider] simulator construction failed', err);
      this.preview.reportLoadProblem(message);
      this.simState = 'error';
      this.simError = message;
    }
  }
}
