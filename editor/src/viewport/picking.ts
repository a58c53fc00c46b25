// Telling a click from a drag, where a click lands, and what it does to the selection.

/** A press and release at most this far apart (in CSS pixels) is a click. */
export const CLICK_SLOP_PX = 3;

export interface PointerSample {
  x: number;
  y: number;
}

export function isClick(down: PointerSample, up: PointerSample): boolean {
  return Math.hypot(up.x - down.x, up.y - down.y) <= CLICK_SLOP_PX;
}

/**
 * The pick position in device pixels with the vertical axis from the bottom, as the renderer counts,
 * from a pointer's client position over the canvas rectangle.
 */
export function pickPosition(
  client: PointerSample,
  rect: { left: number; top: number; height: number },
  devicePixelRatio: number,
): PointerSample {
  const ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  return { x: (client.x - rect.left) * ratio, y: (rect.top + rect.height - client.y) * ratio };
}

/** A hit selects that node alone, or toggles it when a modifier is held; a miss clears the selection. */
export function selectionAfterPick(selection: readonly string[], hit: string | null, toggle: boolean): string[] {
  if (hit === null) return [];
  if (!toggle) return [hit];
  return selection.includes(hit) ? selection.filter((id) => id !== hit) : [...selection, hit];
}

/** Shift, Ctrl or Cmd toggles. */
export function isToggleGesture(e: { shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }): boolean {
  return e.shiftKey || e.ctrlKey || e.metaKey;
}
