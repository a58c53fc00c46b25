import { saveProject } from '../io/saveFlow';
import type { FrameController, ShellInvoke } from './frameController';
import { displayName } from './menuRouting';
import type { CloseAnswer, CloseGuardTexts } from './prompts';
import type { WorkspaceManager } from './workspaceLayout';

export function closeGuardTexts(name: string | null): CloseGuardTexts {
  return {
    title: 'Orbel Editor',
    message: `Do you want to save the changes you made to ${name ? `“${name}”` : 'this project'}?`,
    detail: 'Your changes will be lost if you don’t save them.',
  };
}

/**
 * Whether closing may go on: a clean or absent project passes at once; a
 * dirty one first tells the shell to hold, then asks. "Save" passes only when
 * the save left the project clean.
 */
export async function closeGuard(
  frame: FrameController,
  ask: (texts: CloseGuardTexts) => Promise<CloseAnswer>,
  hold: () => void,
): Promise<boolean> {
  const open = frame.session.open;
  if (!open || !open.project.meta.isDirty) return true;
  hold();
  const answer = await ask(closeGuardTexts(displayName(open.project.meta.path, open.project.manifest.name)));
  if (answer === 'cancel') return false;
  if (answer === 'dont-save') return true;
  await saveProject(frame.saveDeps);
  return !open.project.meta.isDirty;
}

export interface FlushWindow {
  __orbelFlush?: (id?: unknown) => Promise<void>;
  __orbelPersistWorkspace?: () => Promise<void>;
}

/**
 * The hooks the shell calls before the window closes: `__orbelFlush(id)` runs
 * the close guard, persists the layout and always answers `flush_complete`;
 * without an id it only persists. `__orbelPersistWorkspace()` writes the layout.
 */
export function installFlushHooks(
  target: FlushWindow,
  frame: FrameController,
  ask: (texts: CloseGuardTexts) => Promise<CloseAnswer>,
  workspace: WorkspaceManager,
  shell: ShellInvoke,
): () => void {
  target.__orbelFlush = async (id?: unknown) => {
    if (typeof id !== 'number') {
      try {
        await workspace.persist();
      } catch (err) {
        console.error('[__orbelFlush] close guard / persist failed', err);
      }
      return;
    }
    let proceed = true;
    try {
      proceed = await closeGuard(frame, ask, () => {
        shell('flush_hold', { id }).catch((err) => console.warn('[__orbelFlush] flush_hold failed', err));
      });
      if (proceed) await workspace.persist();
    } catch (err) {
      console.error('[__orbelFlush] close guard / persist failed', err);
    }
    await shell('flush_complete', { id, proceed }).catch((err) => console.warn('[__orbelFlush] flush_complete failed', err));
  };
  target.__orbelPersistWorkspace = () => workspace.persist();
  return () => {
    delete target.__orbelFlush;
    delete target.__orbelPersistWorkspace;
  };
}
