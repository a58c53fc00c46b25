import type { BindingsGraphCanvas, HostInputSource, NodePosition, SoundTrack } from '../runtime/types';
import { Emitter } from './emitter';
import { listOf, type Manifest } from './manifest';
import { migrateManifest } from './migrations';
import { emptyViewSettings, normaliseViewSettings, type ViewSettings } from './viewSettings';

export interface DocumentMeta {
  path: string | null;
  savedHash: string | null;
  isDirty: boolean;
  openedAt: number;
}

export type HostInputs = Record<string, HostInputSource>;
export type GraphLayout = Record<string, NodePosition>;
export type MaterialGraphLayouts = Record<string, GraphLayout>;

/** The bindings graph editor's layout: node positions, frames and reroutes. */
export interface BindingsGraphLayout {
  positions: GraphLayout;
  frames: BindingsGraphCanvas['frames'];
  reroutes: BindingsGraphCanvas['reroutes'];
}

export function emptyBindingsGraphLayout(): BindingsGraphLayout {
  return { positions: {}, frames: {}, reroutes: [] };
}

export interface DocumentEvents extends Record<string, unknown[]> {
  change: [previous: Manifest, current: Manifest, meta: DocumentMeta];
  meta: [previous: DocumentMeta, current: DocumentMeta];
  'host-script': [value: unknown];
  'host-inputs': [value: HostInputs];
  'material-graph-layouts': [value: MaterialGraphLayouts];
  'bindings-graph-layout': [value: BindingsGraphLayout];
  sound: [value: SoundTrack[]];
  'view-settings': [value: ViewSettings];
}

export interface SetOptions {
  /** For the manifest: leave the document clean. For authoring data: leave the dirty flag as it is. */
  markClean?: boolean;
}

export interface DocumentOptions {
  path?: string | null;
  openedAt?: number;
  savedHash?: string | null;
  /** Documents start clean unless told otherwise (an imported model with content starts dirty). */
  dirty?: boolean;
}

/**
 * The one open project: its manifest plus the editor-only authoring data.
 * Values are replaced, never changed in place, so an old manifest stays valid
 * for whoever still holds it (undo records, caches keyed by identity).
 */
export class ProjectDocument {
  private current: Manifest;
  private metaValue: DocumentMeta;
  private hostScriptValue: unknown = null;
  private hostInputsValue: HostInputs = {};
  private materialGraphLayoutsValue: MaterialGraphLayouts = {};
  private bindingsGraphLayoutValue: BindingsGraphLayout = emptyBindingsGraphLayout();
  private soundValue: SoundTrack[] = [];
  private viewSettingsValue: ViewSettings = emptyViewSettings();
  private readonly events = new Emitter<DocumentEvents>();

  constructor(manifest: Manifest, options: DocumentOptions = {}) {
    this.current = migrateManifest(manifest);
    this.metaValue = Object.freeze({
      path: options.path ?? null,
      savedHash: options.savedHash ?? null,
      isDirty: options.dirty ?? false,
      openedAt: options.openedAt ?? 0,
    });
  }

  get manifest(): Manifest {
    return this.current;
  }

  get meta(): DocumentMeta {
    return this.metaValue;
  }

  get hostScript(): unknown {
    return this.hostScriptValue;
  }

  get hostInputs(): HostInputs {
    return this.hostInputsValue;
  }

  get materialGraphLayouts(): MaterialGraphLayouts {
    return this.materialGraphLayoutsValue;
  }

  get bindingsGraphLayout(): BindingsGraphLayout {
    return this.bindingsGraphLayoutValue;
  }

  get sound(): SoundTrack[] {
    return this.soundValue;
  }

  get viewSettings(): ViewSettings {
    return this.viewSettingsValue;
  }

  get timelines(): Record<string, unknown>[] {
    return listOf(this.current, 'timelines');
  }

  get bakedClips(): Record<string, unknown>[] {
    return listOf(this.current, 'bakedClips');
  }

  on<K extends keyof DocumentEvents>(event: K, listener: (...args: DocumentEvents[K]) => void): () => void {
    return this.events.on(event, listener);
  }

  setManifest(manifest: Manifest, options: SetOptions = {}): void {
    const previous = this.current;
    this.current = manifest;
    this.setDirty(!options.markClean);
    this.events.emit('change', previous, manifest, this.metaValue);
  }

  updateMeta(patch: Partial<DocumentMeta>): void {
    const previous = this.metaValue;
    this.metaValue = Object.freeze({ ...previous, ...patch });
    this.events.emit('meta', previous, this.metaValue);
  }

  setHostScript(value: unknown, options: SetOptions = {}): void {
    this.hostScriptValue = value ?? null;
    this.authoringChanged(options, 'host-script', this.hostScriptValue);
  }

  setHostInputs(value: HostInputs, options: SetOptions = {}): void {
    this.hostInputsValue = { ...value };
    this.authoringChanged(options, 'host-inputs', this.hostInputsValue);
  }

  setMaterialGraphLayouts(value: MaterialGraphLayouts, options: SetOptions = {}): void {
    const kept: MaterialGraphLayouts = {};
    for (const [id, layout] of Object.entries(value)) if (Object.keys(layout).length > 0) kept[id] = layout;
    this.materialGraphLayoutsValue = kept;
    this.authoringChanged(options, 'material-graph-layouts', kept);
  }

  /** One material's layout; an empty layout removes the material from the map. */
  setMaterialGraphLayout(materialId: string, layout: GraphLayout, options: SetOptions = {}): void {
    const next: MaterialGraphLayouts = { ...this.materialGraphLayoutsValue };
    if (Object.keys(layout).length === 0) delete next[materialId];
    else next[materialId] = layout;
    this.materialGraphLayoutsValue = next;
    this.authoringChanged(options, 'material-graph-layouts', next);
  }

  setBindingsGraphLayout(value: BindingsGraphLayout, options: SetOptions = {}): void {
    this.bindingsGraphLayoutValue = value;
    this.authoringChanged(options, 'bindings-graph-layout', value);
  }

  setSound(value: SoundTrack[], options: SetOptions = {}): void {
    this.soundValue = [...value];
    this.authoringChanged(options, 'sound', this.soundValue);
  }

  /** Throws, changing nothing, when an entry holds a bad size or resolution. */
  setViewSettings(value: ViewSettings, options: SetOptions = {}): void {
    this.viewSettingsValue = normaliseViewSettings(value);
    this.authoringChanged(options, 'view-settings', this.viewSettingsValue);
  }

  /** Copies the six authoring fields of another document without making this one dirty (used by merge). */
  takeAuthoringFrom(other: ProjectDocument): void {
    const clean = { markClean: true };
    this.setHostScript(other.hostScript, clean);
    this.setHostInputs(other.hostInputs, clean);
    this.setMaterialGraphLayouts(other.materialGraphLayouts, clean);
    this.setBindingsGraphLayout(other.bindingsGraphLayout, clean);
    this.setSound(other.sound, clean);
    this.setViewSettings(other.viewSettings, clean);
  }

  private authoringChanged<K extends keyof DocumentEvents>(options: SetOptions, event: K, ...args: DocumentEvents[K]): void {
    if (!options.markClean) this.setDirty(true);
    this.events.emit(event, ...args);
  }

  private setDirty(isDirty: boolean): void {
    if (this.metaValue.isDirty === isDirty) return;
    this.updateMeta({ isDirty });
  }
}
