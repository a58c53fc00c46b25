import type { CommandContext } from '../core/command';
import type { Manifest } from '../core/manifest';
import { importWithRuntime } from '../io/importFile';
import { mergeManifests } from '../io/merge';
import { BaseCommand, S, type CommandDefinition, type CommandDeps, type Params } from './base';

export interface ImportFileResult {
  /** Incoming node id → its id in the scene. */
  nodeIds: Record<string, string>;
  degrade: string[];
}

const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

function decodeBase64(text: string): Uint8Array | null {
  const clean = text.replace(/\s+/g, '');
  if (!BASE64.test(clean)) return null;
  return Uint8Array.from(atob(clean), (c) => c.charCodeAt(0));
}

/**
 * The merge of a file as one undoable command, for hosts that pass files as
 * text: the incoming objects join the current manifest and their blobs the
 * load epoch's blob map; no viewport rebake.
 */
class ImportFileCommand extends BaseCommand<ImportFileResult> {
  private applied: { before: Manifest; after: Manifest; blobs: Map<string, Uint8Array>; result: ImportFileResult } | undefined;

  constructor(params: Params, private readonly deps: CommandDeps) {
    super('project.importFile', params, deps);
  }

  execute(context: CommandContext): ImportFileResult {
    const blobs = context.blobs;
    const name = this.params.fileName as string;
    if (!blobs) {
      throw new Error(`project.importFile: this host keeps no retained blobs beside the project — drop '${name}' on the viewport`);
    }
    if (!this.applied) {
      const bytes = decodeBase64(this.params.base64 as string);
      if (!bytes) throw new Error(`project.importFile: base64 of '${name}' is not valid base64`);
      const runtime = this.deps.runtimeCore;
      if (!runtime) throw new Error(`project.importFile: '${name}' — import.internal: the Orbel runtime core is not running`);
      const outcome = importWithRuntime(runtime, bytes, {
        fileName: name,
        projectName: this.params.projectName as string | undefined,
      });
      if (!outcome.ok) throw new Error(`project.importFile: '${name}' — ${outcome.error.code}: ${outcome.error.message}`);
      const incoming = outcome.value;
      const before = context.project.manifest;
      const merged = mergeManifests(before, incoming.project.manifest, incoming.datablockBlobs, {
        isModel: incoming.sourceFormat === 'glb' || incoming.sourceFormat === 'gltf',
        hostScript: incoming.project.hostScript,
        slugFromName: this.deps.slugFromName,
      });
      this.applied = {
        before,
        after: merged.manifest,
        blobs: merged.blobs,
        result: { nodeIds: Object.fromEntries(merged.nodeIds), degrade: merged.degrade },
      };
    }
    for (const [path, data] of this.applied.blobs) blobs.set(path, data);
    context.project.setManifest(this.applied.after);
    return this.applied.result;
  }

  undo(context: CommandContext): void {
    if (!this.applied) return;
    context.project.setManifest(this.applied.before);
    const blobs = context.blobs;
    if (blobs) for (const path of this.applied.blobs.keys()) blobs.delete(path);
  }
}

export const definitions: CommandDefinition[] = [
  {
    type: 'project.importFile',
    summary: 'Imports a scene or model file into the open project.',
    schema: S.object({ base64: S.string, fileName: S.string, projectName: S.string }, ['base64', 'fileName']),
    create: (params, deps) => new ImportFileCommand(params, deps),
  },
];
