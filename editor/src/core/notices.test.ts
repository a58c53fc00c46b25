import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { describeCommandType, refusalReason, RefusalNotices } from './notices';

describe('describing a command for a refusal title', () => {
  it.each([
    ['node.remove', 'remove node'],
    ['keyframe.setValue', 'set value (keyframe)'],
    ['sm.setInitialState', 'set initial state (state machine)'],
    ['edit.batch', 'apply the edit'],
    ['camera.set-active', 'set active (camera)'],
    ['materialOverride.rename', 'rename material override'],
    ['sound.probe.add', 'probe.add sound'],
  ])('%s reads "%s"', (type, text) => expect(describeCommandType(type)).toBe(text));

  it.each([
    ['SetPropertyCommand: refusing to write', 'refusing to write'],
    ['RenameNodeCommand:   node "x" not found', 'node "x" not found'],
    ['transform.set: no object', 'transform.set: no object'],
    ['An object needs a name.', 'An object needs a name.'],
  ])('the reason of "%s" is "%s"', (message, reason) => expect(refusalReason(message)).toBe(reason));
});

describe('RefusalNotices', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('two identical refusals within 4 s show one toast; after 4 s it shows again', () => {
    const notices = new RefusalNotices();
    expect(notices.show("Couldn't remove node", 'no node')).not.toBeNull();
    vi.advanceTimersByTime(3999);
    expect(notices.show("Couldn't remove node", 'no node')).toBeNull();
    expect(notices.notices).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(notices.notices).toHaveLength(0);
    expect(notices.show("Couldn't remove node", 'no node')).not.toBeNull();
  });

  it('a fourth distinct refusal pushes the oldest off', () => {
    const notices = new RefusalNotices();
    for (const reason of ['a', 'b', 'c', 'd']) notices.show('Couldn\'t x', reason);
    expect(notices.notices.map((n) => n.reason)).toEqual(['b', 'c', 'd']);
    expect(notices.notices.map((n) => n.id)).toEqual([2, 3, 4]);
  });

  it('dismiss removes a notice and reports the change', () => {
    const notices = new RefusalNotices();
    const lists: number[] = [];
    notices.on('change', (list) => lists.push(list.length));
    const notice = notices.show('t', 'r')!;
    notices.dismiss(notice.id);
    notices.dismiss(notice.id);
    expect(lists).toEqual([1, 0]);
  });
});
