/**
 * The host timer: a project's host script rehearsed in the viewport. The
 * script's length, the steps that lie before a chosen position, the clock text
 * and the reading of a chosen script file are kept here apart from React.
 */
import type { HostStep } from '../runtime/handle_types';

export const NO_SCRIPT = 'no host script in this project';
export const LOAD_HINT = 'Load a JSON script to rehearse the app';

function tickLength(step: unknown): number | null {
  if (typeof step !== 'object' || step === null || !('deltaMs' in step)) return null;
  const ms = (step as { deltaMs: unknown }).deltaMs;
  return typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : 0;
}

/** The sum of the ticks' `deltaMs`; negative values count as nothing. */
export function scriptLength(steps: readonly unknown[]): number {
  return steps.reduce<number>((sum, step) => sum + (tickLength(step) ?? 0), 0);
}

/**
 * The steps from the start while the running sum of `deltaMs` stays within
 * 1e-6 ms of the position; a wait is taken while its place is reached.
 */
export function stepsUpTo(steps: readonly unknown[], positionMs: number): HostStep[] {
  const taken: HostStep[] = [];
  let sum = 0;
  for (const step of steps) {
    const ms = tickLength(step);
    const next = sum + (ms ?? 0);
    if (next > positionMs + 1e-6) break;
    taken.push(step as HostStep);
    sum = next;
  }
  return taken;
}

/** Minutes and seconds (m:ss), seconds rounded. */
export function clockText(ms: number): string {
  const seconds = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** A chosen script file: its steps, or the refusal to show. */
export function readScriptFile(name: string, text: string): { steps: unknown[] } | { error: string } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (err) {
    return { error: `${name}: ${err instanceof Error ? err.message : String(err)}` };
  }
  if (!Array.isArray(parsed)) return { error: `${name}: expected a list of steps` };
  return { steps: parsed };
}
