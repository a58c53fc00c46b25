import type { ProjectDocument } from './document';
import { EditorCore, type EditorCoreOptions } from './editorCore';
import { Emitter } from './emitter';

export interface ShownScene {
  project: ProjectDocument;
  epoch: number;
}

/**
 * Keeps one editor core for the open scene: another project builds a new core
 * (with a new, empty history) and disposes the old one; a new load epoch of
 * the same project only moves the core's epoch.
 */
export class EditorCoreKeeper {
  private core: EditorCore | null = null;
  private readonly events = new Emitter<{ change: [] }>();

  /** `perCore` gives what each core needs of its own (its preview service, say). */
  constructor(
    private readonly options: Omit<EditorCoreOptions, 'project' | 'sceneGlbEpoch'> = {},
    private readonly perCore: () => Partial<EditorCoreOptions> = () => ({}),
  ) {}

  get current(): EditorCore | null {
    return this.core;
  }

  show(scene: ShownScene | null): void {
    if (scene && this.core && this.core.project === scene.project) {
      this.core.setSceneGlbEpoch(scene.epoch);
      return;
    }
    if (!scene && !this.core) return;
    const previous = this.core;
    this.core = scene ? new EditorCore({ ...this.options, ...this.perCore(), project: scene.project, sceneGlbEpoch: scene.epoch }) : null;
    previous?.dispose();
    this.events.emit('change');
  }

  subscribe = (listener: () => void): (() => void) => this.events.on('change', listener);

  dispose(): void {
    this.show(null);
  }
}
