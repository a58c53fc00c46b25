import type { Command, CommandContext, Params } from '../core/command';
import { parseDotPath, writePath } from '../core/dotPath';
import { camerasOf, lightsOf, type Manifest } from '../core/manifest';
import { BaseCommand, manifestCommand, S, type CommandDefinition, type CommandDeps } from './base';

/** Changes the selection; never enters the history. */
class SelectionSetCommand extends BaseCommand<void> {
  readonly ephemeral = true;
  execute(context: CommandContext): void {
    const { nodeIds, primaryNodeId, propertyPath } = this.params as {
      nodeIds: string[];
      primaryNodeId?: string | null;
      propertyPath?: string | null;
    };
    context.selection.setSelection({ nodeIds, primaryNodeId, propertyPath });
  }
  undo(): void {}
}

class NoopCommand extends BaseCommand<void> {
  readonly ephemeral = true;
  execute(): void {}
  undo(): void {}
}

interface BatchEntry {
  type: string;
  params?: Params;
}

/**
 * Several commands as one undo step. Every part is created before anything
 * runs; a part that refuses undoes the parts before it, so a refused batch
 * leaves the document as it was.
 */
class BatchCommand extends BaseCommand<unknown[]> {
  readonly ephemeral: boolean;
  private readonly parts: Command[];

  constructor(params: Params, deps: CommandDeps) {
    super('edit.batch', params, deps);
    const entries = params.commands as BatchEntry[];
    if (entries.length === 0) throw new Error('edit.batch: no commands to run');
    this.parts = entries.map((entry, i) => {
      const partParams = entry.params ?? {};
      const problem = deps.registry.checkParams(entry.type, partParams);
      if (problem) throw new Error(`edit.batch: commands[${i}] (${entry.type}) — ${problem}`);
      const created = deps.registry.create(entry.type, partParams);
      if (!created.ok) throw new Error(`edit.batch: commands[${i}] (${entry.type}) — ${created.error.message}`);
      return created.value;
    });
    this.ephemeral = this.parts.every((p) => p.ephemeral === true);
  }

  execute(context: CommandContext): unknown[] {
    return this.forward(context, (part) => part.execute(context));
  }

  redo(context: CommandContext): unknown[] {
    return this.forward(context, (part) => (part.redo ? part.redo(context) : part.execute(context)));
  }

  undo(context: CommandContext): void {
    const undone: Command[] = [];
    try {
      for (const part of [...this.parts].reverse()) {
        part.undo(context);
        undone.push(part);
      }
    } catch (err) {
      for (const part of undone) (part.redo ? part.redo(context) : part.execute(context));
      throw err;
    }
  }

  private forward(context: CommandContext, run: (part: Command) => unknown): unknown[] {
    const results: unknown[] = [];
    const done: Command[] = [];
    try {
      for (const part of this.parts) {
        results.push(run(part));
        done.push(part);
      }
    } catch (err) {
      for (const part of done.reverse()) part.undo(context);
      throw err;
    }
    return results;
  }
}

/** Paths that a checked command owns, by the first rule that matches. */
const OWNED: [RegExp, string][] = [
  [/^events(?=[.[]|$)/, 'events.set'],
  [/^(bindingsGraph|dataBindings)(?=[.[]|$)/, 'bindingsGraph.edit'],
  [/^listeners(?=[.[]|$)/, 'listeners.set'],
  [/^environmentSettings(?=[.[]|$)/, 'environment.setProperty'],
  [/^name$/, 'project.rename'],
  [/^nodes\.[^.[]+\.visible$/, 'node.setVisible'],
  [/^nodes\.[^.[]+\.tags(?=[.[]|$)/, 'tag.set-property'],
];

function setProperty(params: Params, deps: CommandDeps): Command {
  const path = params.path as string;
  const segments = parseDotPath(path);
  return manifestCommand(
    'property.set',
    params,
    deps,
    (manifest) => {
      for (const [pattern, owner] of OWNED) {
        if (pattern.test(path)) {
          throw new Error(`SetPropertyCommand: '${path}' is written by ${owner}, which checks it (ADR-112 Amendment A)`);
        }
      }
      const head = segments[0];
      const id = segments[1];
      if (head?.kind === 'key' && head.key === 'nodes' && id?.kind === 'key') {
        if (lightsOf(manifest).some((l) => l.id === id.key)) {
          throw new Error(`SetPropertyCommand: refusing to write '${path}' because '${id.key}' is a light; use light.set-property`);
        }
        if (camerasOf(manifest).some((c) => c.id === id.key)) {
          throw new Error(`SetPropertyCommand: refusing to write '${path}' because '${id.key}' is a camera; use a camera command`);
        }
      }
      if (segments.length === 0) throw new Error('SetPropertyCommand: the empty path names the whole manifest');
      return { manifest: writePath(manifest, segments, params.value) as Manifest, result: undefined };
    },
    { mergeKey: (p) => `path:${p.path as string}` },
  );
}

export const definitions: CommandDefinition[] = [
  {
    type: 'selection.set',
    summary: 'Selects objects.',
    schema: S.object(
      { nodeIds: S.stringList, primaryNodeId: S.nullableString, propertyPath: S.nullableString },
      ['nodeIds'],
    ),
    create: (params, deps) => new SelectionSetCommand('selection.set', params, deps),
  },
  {
    type: 'editor.noop',
    summary: 'Does nothing: a named step in the undo history.',
    schema: S.object({ label: S.string }),
    create: (params, deps) => new NoopCommand('editor.noop', params, deps),
  },
  {
    type: 'edit.batch',
    summary: 'Runs several commands as one undo step.',
    schema: S.object(
      {
        commands: {
          type: 'array',
          items: S.object({ type: S.string, params: { type: 'object' } }, ['type']),
        },
      },
      ['commands'],
    ),
    create: (params, deps) => new BatchCommand(params, deps),
  },
  {
    type: 'property.set',
    summary: 'Sets a property by its path, for properties without a command of their own.',
    schema: { type: 'object', properties: { path: S.string, value: {} }, required: ['path', 'value'], additionalProperties: false },
    create: setProperty,
  },
];
