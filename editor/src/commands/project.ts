import type { CommandContext } from '../core/command';
import { withKey } from '../core/manifest';
import { BaseCommand, manifestCommand, S, type CommandDefinition } from './base';

/** Replaces the host script; it is authoring data, so undo gives back the previous script. */
class HostScriptSetCommand extends BaseCommand<void> {
  private previous: { value: unknown } | undefined;

  execute(context: CommandContext): void {
    this.previous ??= { value: context.project.hostScript };
    context.project.setHostScript(this.params.steps ?? null);
  }

  undo(context: CommandContext): void {
    if (this.previous) context.project.setHostScript(this.previous.value);
  }
}

export const definitions: CommandDefinition[] = [
  {
    type: 'project.rename',
    summary: 'Renames the project.',
    schema: S.object({ name: S.string }, ['name']),
    create: (params, deps) =>
      manifestCommand(
        'project.rename',
        params,
        deps,
        (m) => {
          const name = params.name as string;
          if (name.trim() === '') throw new Error('project.rename: a project needs a name');
          return { manifest: withKey(m, 'name', name), result: undefined };
        },
        { mergeKey: () => 'project' },
      ),
  },
  {
    type: 'hostScript.set',
    summary: 'Replaces the host script the device view plays to test the scene.',
    schema: S.object({ steps: { anyOf: [{ type: 'array' }, { type: 'null' }] } }, ['steps']),
    create: (params, deps) => new HostScriptSetCommand('hostScript.set', params, deps),
  },
];
