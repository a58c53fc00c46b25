import type { OrbelRuntime } from '../runtime/runtime';
import type { Clock } from './clock';
import { fail, ok, type Command, type Params, type Result } from './command';
import { checkParams, type ParamSchema } from './paramSchema';
import type { ProjectRandom } from './random';

export interface CommandDeps {
  random: ProjectRandom;
  clock: Clock;
  /** The runtime core's name-to-slug rule. */
  slugFromName: (name: string) => string;
  /** The runtime core, for the few commands that import; null where none runs. */
  runtimeCore: OrbelRuntime | null;
  registry: CommandRegistry;
}

export type CommandFactory = (params: Params, deps: CommandDeps) => Command;

/** A command type as its family file declares it. */
export interface CommandDefinition {
  type: string;
  /** One sentence: what the command does. */
  summary: string;
  /** The parameter schema; absent means any record. */
  schema?: ParamSchema;
  create: CommandFactory;
}

/** The table from command type to factory. */
export class CommandRegistry {
  private readonly factories = new Map<string, CommandFactory>();
  private readonly schemas = new Map<string, ParamSchema>();

  constructor(private readonly deps: Omit<CommandDeps, 'registry'>) {}

  register(type: string, factory: CommandFactory, schema?: ParamSchema): void {
    this.factories.set(type, factory);
    if (schema) this.schemas.set(type, schema);
    else this.schemas.delete(type);
  }

  /** Registers a definition whose factory first checks the parameters against the schema. */
  define(definition: CommandDefinition): void {
    const { type, schema, create } = definition;
    const factory: CommandFactory = schema
      ? (params, deps) => {
          const problem = checkParams(schema, params);
          if (problem) throw new Error(`${type}: ${problem}`);
          return create(params, deps);
        }
      : create;
    this.register(type, factory, schema);
  }

  /** null when the record fits the type's schema (or the type has none), else one problem text. */
  checkParams(type: string, params: unknown): string | null {
    const schema = this.schemas.get(type);
    return schema ? checkParams(schema, params) : null;
  }

  unregister(type: string): boolean {
    this.schemas.delete(type);
    return this.factories.delete(type);
  }

  has(type: string): boolean {
    return this.factories.has(type);
  }

  listTypes(): string[] {
    return [...this.factories.keys()].sort();
  }

  schemaOf(type: string): ParamSchema | undefined {
    return this.schemas.get(type);
  }

  create(type: string, params: Params = {}): Result<Command> {
    const factory = this.factories.get(type);
    if (!factory) return fail({ code: 'UNKNOWN_COMMAND_TYPE', message: `No factory registered for "${type}"`, type });
    try {
      return ok(factory(params, { ...this.deps, registry: this }));
    } catch (err) {
      return fail({
        code: 'INVALID_PARAMS',
        message: err instanceof Error ? err.message : 'factory threw a non-Error value',
        type,
        cause: err,
      });
    }
  }
}
