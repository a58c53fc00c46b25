import type { Command, CommandContext, Params } from '../core/command';
import type { Manifest } from '../core/manifest';
import type { ParamSchema } from '../core/paramSchema';
import type { CommandDefinition, CommandDeps } from '../core/registry';
import type { Selection } from '../core/selection';

export type { CommandDefinition, CommandDeps, Params };

/** What every command carries besides its behaviour. */
export abstract class BaseCommand<R = unknown> implements Command<R> {
  readonly id: string;
  readonly timestamp: number;

  constructor(
    readonly type: string,
    public params: Params,
    deps: CommandDeps,
  ) {
    this.id = deps.random.commandId();
    this.timestamp = deps.clock.now();
  }

  abstract execute(context: CommandContext): R;
  abstract undo(context: CommandContext): void;
}

export interface Applied<R> {
  manifest: Manifest;
  result: R;
}

/**
 * A command that changes the manifest. `apply` builds the new manifest from
 * the current one (sharing every sub-tree it does not change) or throws to
 * refuse. The first execute keeps the manifest before and after; redo sets
 * the same after, so ids drawn on the first run come back unchanged, and
 * undo sets the before. A merge keeps the earlier entry's before and the
 * later one's after.
 */
export abstract class ManifestCommand<R = unknown> extends BaseCommand<R> {
  private before: Manifest | undefined;
  private after: Manifest | undefined;
  private result: R | undefined;
  private selectionBefore: Selection | undefined;
  /** Set by commands whose undo also brings back the selection as it was. */
  protected restoresSelection = false;

  protected abstract apply(manifest: Manifest, context: CommandContext): Applied<R>;

  /** Commands with the same non-null key merge; null never merges. */
  protected mergeKey(): string | null {
    return null;
  }

  /** The parameters of a merged entry: the later ones, unless a command combines them. */
  protected mergedParams(earlier: Params, later: Params): Params {
    void earlier;
    return later;
  }

  execute(context: CommandContext): R {
    if (this.after === undefined) {
      const current = context.project.manifest;
      const { manifest, result } = this.apply(current, context);
      this.before = current;
      this.after = manifest;
      this.result = result;
      if (this.restoresSelection) this.selectionBefore = context.selection.getSelection();
    }
    context.project.setManifest(this.after);
    return this.result as R;
  }

  undo(context: CommandContext): void {
    if (this.before === undefined) return;
    context.project.setManifest(this.before);
    if (this.selectionBefore) context.selection.setSelection(this.selectionBefore);
  }

  canMerge(next: Command): boolean {
    if (!(next instanceof ManifestCommand) || next.type !== this.type) return false;
    const key = this.mergeKey();
    return key !== null && key === next.mergeKey();
  }

  merge(next: Command): Command {
    const later = next as ManifestCommand<R>;
    later.params = this.mergedParams(this.params, later.params);
    later.before = this.before;
    later.selectionBefore = this.selectionBefore ?? later.selectionBefore;
    return later;
  }
}

/** A ManifestCommand made from a function, for the many commands that need nothing more. */
export function manifestCommand<R>(
  type: string,
  params: Params,
  deps: CommandDeps,
  apply: (manifest: Manifest, context: CommandContext) => Applied<R>,
  options: { mergeKey?: (params: Params) => string | null; restoresSelection?: boolean; mergedParams?: (a: Params, b: Params) => Params } = {},
): Command<R> {
  class Edit extends ManifestCommand<R> {
    protected override restoresSelection = options.restoresSelection ?? false;
    protected apply(manifest: Manifest, context: CommandContext): Applied<R> {
      return apply(manifest, context);
    }
    protected override mergeKey(): string | null {
      return options.mergeKey ? options.mergeKey(this.params) : null;
    }
    protected override mergedParams(earlier: Params, later: Params): Params {
      return options.mergedParams ? options.mergedParams(earlier, later) : later;
    }
  }
  return new Edit(type, params, deps);
}

/** Schema pieces the command families share. */
export const S = {
  string: { type: 'string' } as ParamSchema,
  number: { type: 'number' } as ParamSchema,
  boolean: { type: 'boolean' } as ParamSchema,
  vec3: { type: 'array', prefixItems: [{ type: 'number' }, { type: 'number' }, { type: 'number' }] } as ParamSchema,
  stringList: { type: 'array', items: { type: 'string' } } as ParamSchema,
  nullableString: { anyOf: [{ type: 'string' }, { type: 'null' }] } as ParamSchema,
  object(properties: Record<string, ParamSchema>, required: string[] = []): ParamSchema {
    return { type: 'object', properties, required, additionalProperties: false };
  },
};

export function str(params: Params, key: string): string {
  return params[key] as string;
}
