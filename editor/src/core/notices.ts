import { monotonicClock, type Clock } from './clock';
import { Emitter } from './emitter';

export interface Notice {
  id: number;
  title: string;
  reason: string;
}

export const NOTICE_LIFETIME_MS = 4000;
export const MAX_NOTICES = 3;
export const NOTICES_LABEL = 'Refused edit';

/**
 * Refusals shown to the user. A notice equal to one still on screen, or to one
 * shown less than 4 s ago, is dropped, so a repeated refusal does not stack up.
 */
export class RefusalNotices {
  private list: readonly Notice[] = [];
  private counter = 0;
  private readonly lastShown = new Map<string, number>();
  private readonly timers = new Map<number, ReturnType<typeof setTimeout>>();
  private readonly events = new Emitter<{ change: [notices: readonly Notice[]] }>();

  constructor(private readonly clock: Clock = monotonicClock) {}

  get notices(): readonly Notice[] {
    return this.list;
  }

  /** Returns the new notice, or null when it was dropped as a repeat. */
  show(title: string, reason: string): Notice | null {
    const key = `${title}\u0000${reason}`;
    const now = this.clock.now();
    const onScreen = this.list.some((n) => n.title === title && n.reason === reason);
    const last = this.lastShown.get(key);
    if (onScreen || (last !== undefined && now - last < NOTICE_LIFETIME_MS)) return null;
    this.lastShown.set(key, now);
    const notice: Notice = Object.freeze({ id: ++this.counter, title, reason });
    const next = [...this.list, notice];
    for (const dropped of next.slice(0, Math.max(0, next.length - MAX_NOTICES))) this.clearTimer(dropped.id);
    this.list = Object.freeze(next.slice(-MAX_NOTICES));
    this.timers.set(
      notice.id,
      setTimeout(() => this.dismiss(notice.id), NOTICE_LIFETIME_MS),
    );
    this.events.emit('change', this.list);
    return notice;
  }

  dismiss(id: number): void {
    this.clearTimer(id);
    if (!this.list.some((n) => n.id === id)) return;
    this.list = Object.freeze(this.list.filter((n) => n.id !== id));
    this.events.emit('change', this.list);
  }

  on(event: 'change', listener: (notices: readonly Notice[]) => void): () => void {
    return this.events.on(event, listener);
  }

  dispose(): void {
    for (const id of [...this.timers.keys()]) this.clearTimer(id);
  }

  private clearTimer(id: number): void {
    const timer = this.timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(id);
  }
}

function words(text: string): string {
  return text
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/-/g, ' ')
    .toLowerCase();
}

/** What a command type does, for a refusal title: "Couldn't " + this. */
export function describeCommandType(type: string): string {
  if (type === 'edit.batch') return 'apply the edit';
  const dot = type.indexOf('.');
  if (dot < 0) return words(type);
  const rawHead = words(type.slice(0, dot));
  const head = rawHead === 'sm' ? 'state machine' : rawHead;
  const tail = words(type.slice(dot + 1));
  return tail.includes(' ') ? `${tail} (${head})` : `${tail} ${head}`;
}

/** The refusal's reason without the class name some commands put in front ("SetPropertyCommand: "). */
export function refusalReason(message: string): string {
  return message.replace(/^[A-Za-z_$][\w$]*Command:\s*/, '');
}

export function refusalTitle(type: string): string {
  return `Couldn't ${describeCommandType(type)}`;
}
