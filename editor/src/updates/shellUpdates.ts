/** The update flow of the running editor, over the shell's update commands and progress event. */
import { listen } from '../shell/bridge';
import { updateCheck, updateInstall, updateOpen } from '../shell/diagnostics';
import { hasNativeShell } from '../shell/nativeFiles';
import { localSkippedVersionStore, UpdateFlow, type UpdateShell } from './updateFlow';

export const UPDATE_PROGRESS_EVENT = 'update://progress';

export const shellUpdates: UpdateShell = {
  check: updateCheck,
  install: updateInstall,
  open: updateOpen,
  onProgress: (handler) => listen(UPDATE_PROGRESS_EVENT, handler),
};

export function createUpdateFlow(): UpdateFlow {
  return new UpdateFlow({ shell: shellUpdates, skipped: localSkippedVersionStore(), hasShell: hasNativeShell() });
}
