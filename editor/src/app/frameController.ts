import { EditorCoreKeeper } from '../core/coreKeeper';
import type { EditorCore } from '../core/editorCore';
import { Emitter } from '../core/emitter';
import { OpenFlow, type OpenPrompts } from '../io/openFlow';
import { exportSceneArchive, saveProject, type SaveFlowDeps } from '../io/saveFlow';
import { SceneSession } from '../io/session';
import { BindingsBridge, documentInputs } from '../preview/bindingsBridge';
import { buildSimulator } from '../preview/build';
import { PresentationRefresher, type Schedule } from '../preview/refresher';
import { LivePreviewService } from '../preview/service';
import type { OrbelRuntime } from '../runtime/runtime';
import type { ChosenFile, FileHost } from '../shell/files';
import { describeError, type RuntimeStatus } from './frameState';
import { EMPTY_SCENE_NAME, emptySceneGlb } from './emptyScene';
import { displayName, openStatusNote, routeMenuId, windowTitle, type FrameAction } from './menuRouting';

export const CLOSE_QUESTION = 'You have unsaved changes. Close the current project anyway?';
export const LEAVE_QUESTION = 'You have unsaved project changes. Leave editor and discard them?';

/** The status bar's warning for a development build that lags behind its source; null when there is nothing to say. */
export function stalenessText(record: unknown): string | null {
  if (typeof record !== 'object' || record === null) return null;
  const { commitsBehind, formatChanged, buildCommit } = record as Record<string, unknown>;
  if (typeof commitsBehind !== 'number' || commitsBehind <= 0) return null;
  const build = typeof buildCommit === 'string' && buildCommit !== '' ? ` (build ${buildCommit.slice(0, 8)})` : '';
  const behind = `This build is ${commitsBehind} commit${commitsBehind === 1 ? '' : 's'} behind its source${build}`;
  return formatChanged === true ? `${behind}; the scene format changed since — rebuild before saving` : `${behind}.`;
}

/** What the shell is asked to do for bookkeeping; failures are only logged. */
export type ShellInvoke = (command: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface FrameDeps {
  host: FileHost;
  prompts: OpenPrompts;
  startRuntime: () => Promise<OrbelRuntime>;
  shell: ShellInvoke;
  /** Where pointer gestures are watched for history merging; none in tests. */
  gestureTarget?: EventTarget | null;
  /** Replaces the document's title; none in tests. */
  setTitle?: (title: string) => void;
  /** Defers the preview's rebuilds to the next animation frame; tests run them by hand. */
  schedule?: Schedule;
}

export interface FrameView {
  runtime: RuntimeStatus;
  appVersion: string | null;
  /** How far a development build lags behind its source, as the status bar warns; null for a released build. */
  staleness: string | null;
  core: EditorCore | null;
  title: string;
  /** The status bar's note while a project is open (else the start-up note applies). */
  openNote: string | null;
  importing: boolean;
  /** Why the file named at start did not open, shown on the start screen; null otherwise. */
  startError: string | null;
}

/**
 * The application frame apart from React: runtime start-up, the open scene and
 * its editor core, the File menu's actions, the dirty flag told to the shell
 * and the window title. The React frame only renders `view`.
 */
export class FrameController {
  readonly session = new SceneSession();
  readonly openFlow: OpenFlow;
  private keeper: EditorCoreKeeper | null = null;
  private runtimeValue: OrbelRuntime | null = null;
  private runtimeStatus: RuntimeStatus = { kind: 'starting' };
  private appVersion: string | null = null;
  private staleness: string | null = null;
  private startError: string | null = null;
  private viewValue: FrameView;
  private unwatchProject: () => void = () => {};
  private lastDirtySent: boolean | null = null;
  private refresher: PresentationRefresher | null = null;
  private bridge: BindingsBridge | null = null;
  private readonly events = new Emitter<{ change: [] }>();

  constructor(private readonly deps: FrameDeps) {
    this.openFlow = new OpenFlow({ session: this.session, host: deps.host, prompts: deps.prompts, runtime: () => this.runtime() });
    this.viewValue = this.computeView();
    this.session.subscribe(() => this.sessionChanged());
  }

  get view(): FrameView {
    return this.viewValue;
  }

  subscribe = (listener: () => void): (() => void) => this.events.on('change', listener);

  get saveDeps(): SaveFlowDeps {
    return { session: this.session, host: this.deps.host, runtime: () => this.runtime() };
  }

  /** Starts the runtime core once and asks the shell for the version; later calls do nothing. */
  async start(): Promise<void> {
    if (this.runtimeStatus.kind !== 'starting' || this.runtimeValue) return;
    this.deps.shell('get_app_version').then(
      (v) => {
        this.appVersion = typeof v === 'string' ? v : null;
        this.refresh();
      },
      (err) => console.error('[app] get_app_version failed', err),
    );
    this.deps.shell('get_build_staleness').then(
      (record) => {
        this.staleness = stalenessText(record);
        this.refresh();
      },
      (err) => console.warn('[app] get_build_staleness failed', err),
    );
    try {
      this.runtimeValue = await this.deps.startRuntime();
      const runtime = this.runtimeValue;
      this.keeper = new EditorCoreKeeper(
        {
          runtimeCore: runtime,
          gestureTarget: this.deps.gestureTarget ?? null,
          createSimulator: (input) =>
            buildSimulator(runtime, input.manifest, { orbBytes: input.orbBytes, datablockBlobs: input.blobs }),
        },
        () => ({ preview: new LivePreviewService() }),
      );
      this.runtimeStatus = { kind: 'ready' };
    } catch (err) {
      console.error('[app] runtime start-up failed', err);
      this.runtimeStatus = { kind: 'failed', message: describeError(err) };
    }
    this.refresh();
    if (this.runtimeStatus.kind === 'ready') await this.openStartupFile();
  }

  /** The file the editor was started with, opened as soon as the runtime can take it. */
  private async openStartupFile(): Promise<void> {
    if (!this.deps.host.startupFile) return;
    let message: string | null;
    let name = 'the file named at start';
    try {
      const file = await this.deps.host.startupFile();
      if (!file) return;
      name = file.name;
      message = await this.openFlow.fromStartup(file);
    } catch (err) {
      message = describeError(err);
    }
    if (message === null) return;
    this.startError = `Could not open ${name}: ${message}`;
    console.error(`[app] ${this.startError}`);
    this.refresh();
  }

  private async runtime(): Promise<OrbelRuntime> {
    if (this.runtimeValue) return this.runtimeValue;
    await this.start();
    if (!this.runtimeValue) throw new Error('the scene runtime is not running');
    return this.runtimeValue;
  }

  /** A menu id from the native menu, the page's menu bar or a shortcut. */
  async menu(id: string, source = 'menu'): Promise<void> {
    const route = routeMenuId(id);
    if (route.kind === 'elsewhere') return;
    if (route.kind === 'unknown') {
      console.warn(`[app] menu action "${id}" (from ${source}) is not implemented`);
      return;
    }
    try {
      await this.act(route.action);
    } catch (err) {
      console.error(`[app] menu action "${id}" failed`, err);
    }
  }

  async act(action: FrameAction): Promise<void> {
    switch (action) {
      case 'open':
      case 'import':
        if (this.runtimeStatus.kind !== 'ready') return;
        return this.openFlow.fromMenu(action === 'open' ? 'replace' : 'merge');
      case 'new':
        return this.createEmpty();
      case 'save':
        await saveProject(this.saveDeps);
        return;
      case 'save-as':
        await saveProject(this.saveDeps, { saveAs: true });
        return;
      case 'export':
        await exportSceneArchive(this.saveDeps);
        return;
      case 'close-project':
        return this.closeProject();
      case 'report-bug':
        console.warn('[app] bug reports are sent from the desktop app');
        return;
    }
  }

  /** "Create empty scene": the built-in empty GLB through the ordinary open path. */
  async createEmpty(): Promise<void> {
    if (this.runtimeStatus.kind !== 'ready') return;
    await this.openFlow.choose({ name: EMPTY_SCENE_NAME, bytes: emptySceneGlb(), path: null, defaultMode: 'replace' });
  }

  /** A drop on the start screen or the workspace: the refusal to show, or null. */
  drop(files: ChosenFile[]): Promise<string | null> {
    return this.openFlow.drop(files);
  }

  async closeProject(): Promise<void> {
    const open = this.session.open;
    if (!open || this.session.importBusy) return;
    if (open.project.meta.isDirty) {
      const yes = await this.deps.host.messageBox({ title: 'Close Project', message: CLOSE_QUESTION, kind: 'warning' });
      if (!yes) return;
    }
    this.session.close();
  }

  /** Whether leaving the page would lose work (the page's unload guard asks then). */
  leaveWouldLoseWork(): boolean {
    try {
      return this.session.open?.project.meta.isDirty === true;
    } catch (err) {
      console.error('[app] reading the dirty flag failed', err);
      return false;
    }
  }

  dispose(): void {
    this.bridge?.dispose();
    this.refresher?.dispose();
    this.unwatchProject();
    this.keeper?.dispose();
  }

  private sessionChanged(): void {
    const open = this.session.open;
    const before = this.keeper?.current ?? null;
    this.keeper?.show(open ? { project: open.project, epoch: open.epoch } : null);
    const core = this.keeper?.current ?? null;
    if (core !== before) this.coreReplaced(core);
    this.unwatchProject();
    if (open) {
      // Once something is open, the start-up file's error is history.
      this.startError = null;
      // The title follows the scene's name and the dirty mark as edits land.
      const offMeta = open.project.on('meta', () => this.refresh());
      const offChange = open.project.on('change', () => this.refresh());
      this.unwatchProject = () => {
        offMeta();
        offChange();
      };
    } else {
      this.unwatchProject = () => {};
    }
    this.refresh();
  }

  /** A new project's core: its own refresher keeps the preview and the viewport's assets current. */
  private coreReplaced(core: EditorCore | null): void {
    this.bridge?.dispose();
    this.bridge = null;
    this.refresher?.dispose();
    this.refresher = null;
    if (!core || !this.runtimeValue || !(core.preview instanceof LivePreviewService)) return;
    // The service forwards to whichever simulator runs, so one bridge serves the core's whole life.
    this.bridge = new BindingsBridge(documentInputs(core.project), core.preview, this.deps.schedule);
    this.refresher = new PresentationRefresher({
      core,
      runtime: this.runtimeValue,
      service: core.preview,
      publishEpoch: (epoch) => {
        const open = this.session.open;
        if (open && open.project === core.project) this.session.update({ open: { project: open.project, epoch } });
      },
      schedule: this.deps.schedule,
    });
  }

  private computeView(): FrameView {
    const open = this.session.open;
    const core = open ? this.keeper?.current ?? null : null;
    const named = open ? { name: displayName(open.project.meta.path, open.project.manifest.name), dirty: open.project.meta.isDirty } : null;
    return {
      runtime: this.runtimeStatus,
      appVersion: this.appVersion,
      staleness: this.staleness,
      core,
      title: windowTitle(named),
      openNote: named ? openStatusNote(named.name, named.dirty, this.session.state.status) : this.session.state.status,
      importing: this.session.importBusy,
      startError: open ? null : this.startError,
    };
  }

  private refresh(): void {
    this.viewValue = this.computeView();
    this.deps.setTitle?.(this.viewValue.title);
    const dirty = this.session.open?.project.meta.isDirty === true;
    if (dirty !== this.lastDirtySent) {
      this.lastDirtySent = dirty;
      this.deps.shell('set_dirty', { dirty }).catch((err) => console.warn('[orbel] set_dirty failed', err));
    }
    this.events.emit('change');
  }
}
