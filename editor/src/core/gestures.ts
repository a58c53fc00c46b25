import type { HistoryStack } from './history';

interface PointerLike extends Event {
  isPrimary?: boolean;
  button?: number;
}

/**
 * One drag of a handle or slider is one undo entry however long it takes: a
 * primary pointer press anywhere opens a history gesture (capture phase, so no
 * widget can swallow it), the release or cancel closes it on the next turn of
 * the event loop (after the widget's own release handler has dispatched), and
 * losing window focus closes it at once.
 */
export function installGestureWatcher(target: EventTarget, history: HistoryStack): () => void {
  let pending: ReturnType<typeof setTimeout> | undefined;
  const onDown = (event: Event) => {
    const e = event as PointerLike;
    if (e.isPrimary === false || (e.button ?? 0) !== 0) return;
    if (pending !== undefined) clearTimeout(pending);
    pending = undefined;
    history.beginGesture();
  };
  const onUp = () => {
    if (pending !== undefined) clearTimeout(pending);
    pending = setTimeout(() => {
      pending = undefined;
      history.endGesture();
    }, 0);
  };
  const onBlur = () => {
    if (pending !== undefined) clearTimeout(pending);
    pending = undefined;
    history.endGesture();
  };
  target.addEventListener('pointerdown', onDown, { capture: true });
  target.addEventListener('pointerup', onUp, { capture: true });
  target.addEventListener('pointercancel', onUp, { capture: true });
  target.addEventListener('blur', onBlur);
  return () => {
    if (pending !== undefined) clearTimeout(pending);
    target.removeEventListener('pointerdown', onDown, { capture: true });
    target.removeEventListener('pointerup', onUp, { capture: true });
    target.removeEventListener('pointercancel', onUp, { capture: true });
    target.removeEventListener('blur', onBlur);
  };
}
