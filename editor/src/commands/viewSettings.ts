import type { Command, CommandContext } from '../core/command';
import { nodesOf } from '../core/manifest';
import { normaliseFieldViewSettings, type FieldViewSettings, type ViewSettings } from '../core/viewSettings';
import { BaseCommand, S, type CommandDefinition } from './base';

interface Patch {
  nodeId: string;
  field?: FieldViewSettings;
  effector?: { showTracks?: boolean };
}

/** How the viewport draws a field's or an effector's helpers; kept in the project's view settings. */
class ViewSettingsSetCommand extends BaseCommand<void> {
  private before: ViewSettings | undefined;

  execute(context: CommandContext): void {
    const { nodeId, field, effector } = this.params as unknown as Patch;
    const node = nodesOf(context.project.manifest)[nodeId];
    if (!node) throw new Error(`viewSettings.set: there is no node '${nodeId}'`);
    if (field && typeof node.field !== 'string') throw new Error(`viewSettings.set: node '${nodeId}' holds no field`);
    if (effector && typeof node.effector !== 'string') throw new Error(`viewSettings.set: node '${nodeId}' holds no effector`);
    const current = context.project.viewSettings;
    const next: ViewSettings = { fields: { ...current.fields }, effectors: { ...current.effectors } };
    if (field) {
      const old = current.fields[nodeId] ?? {};
      let merged: FieldViewSettings | null;
      try {
        merged = normaliseFieldViewSettings({ ...old, ...field, axes: { ...old.axes, ...field.axes } });
      } catch (err) {
        throw new Error(`viewSettings.set: ${(err as Error).message}`);
      }
      if (merged) next.fields[nodeId] = merged;
      else delete next.fields[nodeId];
    }
    if (effector && effector.showTracks !== undefined) {
      if (effector.showTracks) next.effectors[nodeId] = { showTracks: true };
      else delete next.effectors[nodeId];
    }
    this.before ??= current;
    context.project.setViewSettings(next);
  }

  undo(context: CommandContext): void {
    if (this.before) context.project.setViewSettings(this.before);
  }

  private changedKeys(): string {
    const { field, effector } = this.params as unknown as Patch;
    return [...Object.keys(field ?? {}).map((k) => `field.${k}`), ...Object.keys(effector ?? {}).map((k) => `effector.${k}`)]
      .sort()
      .join(',');
  }

  canMerge(next: Command): boolean {
    return (
      next instanceof ViewSettingsSetCommand &&
      next.params.nodeId === this.params.nodeId &&
      next.changedKeys() === this.changedKeys()
    );
  }

  merge(next: Command): Command {
    const later = next as ViewSettingsSetCommand;
    later.before = this.before;
    return later;
  }
}

const axes = S.object({ x: S.boolean, y: S.boolean, z: S.boolean });

export const definitions: CommandDefinition[] = [
  {
    type: 'viewSettings.set',
    summary: "Sets how the viewport draws a field's or an effector's helpers, such as preview planes and tracks.",
    schema: S.object(
      {
        nodeId: S.string,
        field: S.object({ preview: S.boolean, axes, resolution: S.number, size: S.vec3 }),
        effector: S.object({ showTracks: S.boolean }),
      },
      ['nodeId'],
    ),
    create: (params, deps) => new ViewSettingsSetCommand('viewSettings.set', params, deps),
  },
];
