/**
 * Keyboard chords of the menu's shortcuts. The shell's table is the one source;
 * the page only recognises a chord and hands its id back to the shell, so the
 * menu stays the one place that acts on it.
 */
export interface Chord {
  id: string;
  primary: boolean;
  shift: boolean;
  alt: boolean;
  /** The key, upper-case for letters ("S", "F11"). */
  key: string;
}

export function parseAccelerator(id: string, accelerator: string): Chord | null {
  const parts = accelerator.split('+').map((p) => p.trim()).filter(Boolean);
  const key = parts.pop();
  if (!key) return null;
  const chord: Chord = { id, primary: false, shift: false, alt: false, key: key.length === 1 ? key.toUpperCase() : key };
  for (const part of parts) {
    const p = part.toLowerCase();
    if (p === 'cmdorctrl' || p === 'commandorcontrol') chord.primary = true;
    else if (p === 'shift') chord.shift = true;
    else if (p === 'alt' || p === 'option') chord.alt = true;
    else return null;
  }
  return chord;
}

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  repeat: boolean;
  isComposing: boolean;
}

/** The id whose chord the press makes, or null. On macOS the primary modifier is Command, elsewhere Ctrl. */
export function matchChord(chords: readonly Chord[], press: KeyPress, mac: boolean): string | null {
  if (press.repeat || press.isComposing) return null;
  const primary = mac ? press.metaKey : press.ctrlKey;
  const other = mac ? press.ctrlKey : press.metaKey;
  if (other) return null;
  const key = press.key.length === 1 ? press.key.toUpperCase() : press.key;
  for (const c of chords) {
    if (c.key === key && c.primary === primary && c.shift === press.shiftKey && c.alt === press.altKey) return c.id;
  }
  return null;
}

/** Mod+Z undoes; Mod+Shift+Z and Mod+Y redo. */
export function historyKey(press: KeyPress, mac: boolean): 'undo' | 'redo' | null {
  if (press.isComposing || press.altKey) return null;
  const primary = mac ? press.metaKey : press.ctrlKey;
  if (!primary) return null;
  const key = press.key.toLowerCase();
  if (key === 'z') return press.shiftKey ? 'redo' : 'undo';
  if (key === 'y' && !press.shiftKey) return 'redo';
  return null;
}

/** Whether the focus is in a field that has its own text undo. */
export function editableFocus(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName;
  if (tag === 'TEXTAREA' || (tag === 'INPUT' && !/^(button|checkbox|radio|range|color|file|submit|reset)$/i.test((element as HTMLInputElement).type))) {
    const field = element as HTMLInputElement;
    return !field.readOnly && !field.disabled;
  }
  return (element as HTMLElement).isContentEditable === true;
}
