/// <reference types="vite/client" />
import type { CommandDefinition, CommandRegistry } from '../core/registry';

interface Family {
  definitions?: CommandDefinition[];
}

/**
 * Every command family is one file in this folder exporting `definitions`;
 * adding a file adds its commands, with nothing else to edit.
 */
const families = import.meta.glob<Family>(['./*.ts', '!./*.test.ts', '!./index.ts', '!./base.ts'], { eager: true });

export function commandDefinitions(): CommandDefinition[] {
  return Object.keys(families)
    .sort()
    .flatMap((file) => families[file]!.definitions ?? []);
}

export function registerAllCommands(registry: CommandRegistry): void {
  for (const definition of commandDefinitions()) registry.define(definition);
}
