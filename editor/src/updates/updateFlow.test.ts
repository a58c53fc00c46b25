import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emitShellEvent, setShellTransportForTests, type CommandArgs } from '../shell/bridge';
import type { UpdateCheckResult } from '../shell/diagnostics';
import { shellUpdates, UPDATE_PROGRESS_EVENT } from './shellUpdates';
import { AUTOMATIC_CHECK_DELAY_MS, localSkippedVersionStore, SKIPPED_VERSION_KEY, UpdateFlow, type UpdateDialogState } from './updateFlow';

const AVAILABLE: UpdateCheckResult = {
  status: 'available',
  version: '0.14.0',
  current: '0.13.0',
  notes: 'Faster opening.',
  notes_url: 'https://example.invalid/notes/0.14.0',
  pub_date: '2026-12-01',
  install: 'self_update',
};

/** Each error code with the sentence the shell sends for it. */
const SHELL_ERRORS: [string, string][] = [
  ['not_configured', 'Updates are not configured in this build.'],
  ['not_offered', 'Updates are not published for this computer yet. New versions are at https://example.invalid/download.'],
  ['offline', 'Could not reach the update server. Check your internet connection and try again.'],
  ['server', 'The update server did not give an answer this version understands. Try again later.'],
  ['network', 'The connection to the update server broke off. Try again later.'],
  ['insecure', 'This build accepts only https update servers.'],
  ['signature', 'The downloaded update did not pass the signature check, so it was not installed. Try again later, or download Orbel from https://example.invalid.'],
  ['install', 'The update could not be installed: No space left on device'],
  ['no_update', 'Check for updates first: no new version is known.'],
  ['download_only', 'This build cannot update itself. Download the new version.'],
  ['busy', 'The editor is closing or asking a question. Try again in a moment.'],
  ['cancelled', 'The update waits until you are ready.'],
  ['no_page', 'No such page: changelog'],
];

type Answer = (args: CommandArgs) => unknown;

/**
 * A shell behind the real bridge: each command answers from `answers` (a thrown value
 * fails the call), and every call is recorded. Failures are JSON records, as the shell sends them.
 */
function fakeShell(answers: Record<string, Answer>) {
  const calls: { command: string; args: CommandArgs }[] = [];
  setShellTransportForTests({
    async invoke(command, args) {
      calls.push({ command, args });
      const answer = answers[command];
      if (!answer) throw `${command}: not available`;
      return answer(args);
    },
  });
  return calls;
}

const fails = (error: string, message: string) => () => {
  throw JSON.stringify({ error, message });
};

/** A storage that keeps its items in a map, with a switch to refuse every call. */
function memoryStorage() {
  const items = new Map<string, string>();
  let refuse = false;
  const guard = () => {
    if (refuse) throw new Error('SecurityError');
  };
  return {
    items,
    refuseAll: () => (refuse = true),
    getItem: (key: string) => (guard(), items.get(key) ?? null),
    setItem: (key: string, value: string) => (guard(), void items.set(key, value)),
  };
}

function rig(options: { hasShell?: boolean } = {}) {
  const storage = memoryStorage();
  const log = { warn: vi.fn() };
  const flow = new UpdateFlow({ shell: shellUpdates, skipped: localSkippedVersionStore(storage), hasShell: options.hasShell ?? true, log });
  const seen: UpdateDialogState['kind'][] = [];
  flow.subscribe(() => seen.push(flow.state.kind));
  return { flow, storage, log, seen };
}

/** Lets the fake shell's promises settle. */
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  setShellTransportForTests(undefined);
});

describe('the automatic check', () => {
  it('asks the shell silently 4 seconds after start and shows an available version', async () => {
    const calls = fakeShell({ update_check: () => AVAILABLE });
    const { flow } = rig();
    flow.scheduleAutomaticCheck();
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_DELAY_MS - 1);
    expect(calls).toEqual([]);
    expect(flow.state.kind).toBe('closed');
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toEqual([{ command: 'update_check', args: { manual: false } }]);
    expect(flow.state).toEqual({ kind: 'available', release: AVAILABLE });
  });

  it.each([
    ['up to date', () => ({ status: 'up_to_date', current: '0.13.0' })],
    ['skipped by the shell', () => ({ status: 'skipped' })],
    ['offline', fails('offline', 'Could not reach the update server. Check your internet connection and try again.')],
    ['a bridge failure', () => {
      throw 'update_check: the shell went away';
    }],
  ])('shows nothing when the answer is %s', async (_name, answer) => {
    fakeShell({ update_check: answer });
    const { flow, seen, log } = rig();
    flow.scheduleAutomaticCheck();
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_DELAY_MS);
    expect(flow.state.kind).toBe('closed');
    expect(seen).toEqual([]);
    expect(log.warn).not.toHaveBeenCalled();
  });

  it('writes the not-configured sentence to the console once, and shows nothing', async () => {
    fakeShell({ update_check: fails('not_configured', 'Updates are not configured in this build.') });
    const { flow, seen, log } = rig();
    flow.scheduleAutomaticCheck();
    flow.scheduleAutomaticCheck(2 * AUTOMATIC_CHECK_DELAY_MS);
    await vi.advanceTimersByTimeAsync(2 * AUTOMATIC_CHECK_DELAY_MS);
    expect(log.warn.mock.calls).toEqual([['[updates] Updates are not configured in this build.']]);
    expect(seen).toEqual([]);
  });

  it('outside the desktop shell asks nothing and reports nothing', async () => {
    const calls = fakeShell({});
    const { flow, seen, log } = rig({ hasShell: false });
    flow.scheduleAutomaticCheck();
    await vi.advanceTimersByTimeAsync(10 * AUTOMATIC_CHECK_DELAY_MS);
    expect(calls).toEqual([]);
    expect(seen).toEqual([]);
    expect(log.warn).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('is called off when the page goes away first', async () => {
    const calls = fakeShell({ update_check: () => AVAILABLE });
    const { flow } = rig();
    const callOff = flow.scheduleAutomaticCheck();
    callOff();
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_DELAY_MS * 2);
    expect(calls).toEqual([]);
  });

  it('leaves a dialog the person opened meanwhile alone', async () => {
    let answerAuto: (r: UpdateCheckResult) => void = () => {};
    fakeShell({
      update_check: (args) =>
        args.manual ? { status: 'up_to_date', current: '0.13.0' } : new Promise<UpdateCheckResult>((resolve) => (answerAuto = resolve)),
    });
    const { flow } = rig();
    flow.scheduleAutomaticCheck();
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_DELAY_MS);
    await flow.checkNow();
    answerAuto(AVAILABLE);
    await settle();
    expect(flow.state).toEqual({ kind: 'up-to-date', current: '0.13.0' });
  });
});

describe('skipping a version', () => {
  it('remembers the version, and the automatic check stays quiet about it but not about a newer one', async () => {
    let offered: UpdateCheckResult = AVAILABLE;
    fakeShell({ update_check: () => offered });
    const first = rig();
    first.flow.scheduleAutomaticCheck();
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_DELAY_MS);
    first.flow.skipThisVersion();
    expect(first.flow.state.kind).toBe('closed');
    expect(first.storage.items.get(SKIPPED_VERSION_KEY)).toBe('0.14.0');

    // The next start reads the same storage.
    const skipped = localSkippedVersionStore(first.storage);
    const again = new UpdateFlow({ shell: shellUpdates, skipped, hasShell: true });
    again.scheduleAutomaticCheck();
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_DELAY_MS);
    expect(again.state.kind).toBe('closed');

    offered = { ...AVAILABLE, version: '0.15.0' };
    const later = new UpdateFlow({ shell: shellUpdates, skipped, hasShell: true });
    later.scheduleAutomaticCheck();
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_DELAY_MS);
    expect(later.state).toEqual({ kind: 'available', release: offered });
  });

  it('does not hide the skipped version from a check the person asks for', async () => {
    fakeShell({ update_check: () => AVAILABLE });
    const { flow, storage } = rig();
    storage.items.set(SKIPPED_VERSION_KEY, '0.14.0');
    await flow.checkNow();
    expect(flow.state).toEqual({ kind: 'available', release: AVAILABLE });
  });

  it('storage that refuses skips nothing and breaks nothing', async () => {
    fakeShell({ update_check: () => AVAILABLE });
    const { flow, storage } = rig();
    storage.refuseAll();
    await flow.checkNow();
    expect(() => flow.skipThisVersion()).not.toThrow();
    expect(flow.state.kind).toBe('closed');
    flow.scheduleAutomaticCheck();
    await vi.advanceTimersByTimeAsync(AUTOMATIC_CHECK_DELAY_MS);
    expect(flow.state.kind).toBe('available');
  });
});

describe('checking from the Help menu', () => {
  it('opens at "checking" and moves to what the shell answers', async () => {
    const cases: [UpdateCheckResult, UpdateDialogState][] = [
      [{ status: 'up_to_date', current: '0.13.0' }, { kind: 'up-to-date', current: '0.13.0' }],
      [AVAILABLE, { kind: 'available', release: AVAILABLE }],
      [{ status: 'skipped' }, { kind: 'closed' }],
    ];
    for (const [answer, shown] of cases) {
      const calls = fakeShell({ update_check: () => answer });
      const { flow, seen } = rig();
      const done = flow.checkNow();
      expect(flow.state).toEqual({ kind: 'checking' });
      await done;
      expect(calls).toEqual([{ command: 'update_check', args: { manual: true } }]);
      expect(flow.state).toEqual(shown);
      expect(seen).toEqual(['checking', shown.kind]);
    }
  });

  it.each(SHELL_ERRORS)('a failure "%s" shows its sentence as the shell sent it', async (code, message) => {
    fakeShell({ update_check: fails(code, message) });
    const { flow } = rig();
    await flow.checkNow();
    expect(flow.state).toEqual({ kind: 'failed', during: 'check', error: { error: code, message } });
  });

  it('in a plain browser shows the stand-in shell’s refusal', async () => {
    fakeShell({}); // answers every command with "<command>: not available"
    const { flow } = rig({ hasShell: false });
    await flow.checkNow();
    expect(flow.state).toEqual({ kind: 'failed', during: 'check', error: { error: 'install', message: 'update_check: not available' } });
  });

  it('drops the answer when the person closed the dialog while it ran', async () => {
    let answer: (r: UpdateCheckResult) => void = () => {};
    fakeShell({ update_check: () => new Promise<UpdateCheckResult>((resolve) => (answer = resolve)) });
    const { flow } = rig();
    const done = flow.checkNow();
    flow.close();
    answer(AVAILABLE);
    await done;
    expect(flow.state.kind).toBe('closed');
  });

  it('"Later" and "OK" close the dialog', async () => {
    for (const answer of [AVAILABLE, { status: 'up_to_date', current: '0.13.0' }]) {
      fakeShell({ update_check: () => answer });
      const { flow } = rig();
      await flow.checkNow();
      flow.close();
      expect(flow.state.kind).toBe('closed');
    }
  });
});

describe('installing', () => {
  async function availableRig(install: Answer, extra: Record<string, Answer> = {}) {
    const calls = fakeShell({ update_check: () => AVAILABLE, update_install: install, ...extra });
    const r = rig();
    await r.flow.checkNow();
    return { ...r, calls };
  }

  it('follows the download progress until the shell hands over to the installer', async () => {
    let finish: () => void = () => {};
    const { flow, calls } = await availableRig(() => new Promise<null>((resolve) => (finish = () => resolve(null))));
    emitShellEvent(UPDATE_PROGRESS_EVENT, { received: 5, total: 10 }); // before the install: not ours
    const done = flow.install();
    expect(calls.at(-1)).toEqual({ command: 'update_install', args: {} });
    expect(flow.state).toEqual({ kind: 'installing', release: AVAILABLE, received: 0, total: null });

    const steps: [unknown, { received: number; total: number | null }][] = [
      [{ received: 4096, total: 1_000_000 }, { received: 4096, total: 1_000_000 }],
      [{ received: 'x', total: 1 }, { received: 4096, total: 1_000_000 }], // not a progress record: ignored
      [null, { received: 4096, total: 1_000_000 }],
      [{ received: 600_000, total: null }, { received: 600_000, total: null }], // the server stated no size
      [{ received: 1_000_000, total: 1_000_000 }, { received: 1_000_000, total: 1_000_000 }],
    ];
    for (const [payload, counts] of steps) {
      emitShellEvent(UPDATE_PROGRESS_EVENT, payload);
      expect(flow.state).toEqual({ kind: 'installing', release: AVAILABLE, ...counts });
    }
    flow.close(); // an install under way cannot be called back
    expect(flow.state.kind).toBe('installing');

    finish();
    await done;
    expect(flow.state.kind).toBe('closed');
  });

  it.each(SHELL_ERRORS.filter(([code]) => ['download_only', 'signature', 'busy', 'cancelled', 'install', 'no_update'].includes(code)))(
    'a failure "%s" shows its sentence as the shell sent it',
    async (code, message) => {
      const { flow } = await availableRig(fails(code, message));
      await flow.install();
      expect(flow.state).toEqual({ kind: 'failed', during: 'install', error: { error: code, message } });
    },
  );

  it('a copy that cannot update itself is offered the download page', async () => {
    const { flow, calls } = await availableRig(fails('download_only', 'This copy runs without installing, so it cannot update itself. Download the new version.'), {
      update_open: () => null,
    });
    await flow.install();
    await flow.openDownloadPage();
    expect(calls.at(-1)).toEqual({ command: 'update_open', args: { page: 'download' } });
    expect(flow.state.kind).toBe('failed'); // the page opens in the browser; the dialog stays until closed
  });

  it('does nothing unless a release is shown', async () => {
    const calls = fakeShell({ update_install: () => null });
    const { flow } = rig();
    await flow.install();
    flow.skipThisVersion();
    expect(calls).toEqual([]);
    expect(flow.state.kind).toBe('closed');
  });
});

describe('pages', () => {
  it('the release notes open through the shell', async () => {
    const calls = fakeShell({ update_check: () => AVAILABLE, update_open: () => null });
    const { flow } = rig();
    await flow.checkNow();
    await flow.openNotes();
    expect(calls.at(-1)).toEqual({ command: 'update_open', args: { page: 'notes' } });
    expect(flow.state.kind).toBe('available');
  });

  it('a page that cannot open says why', async () => {
    fakeShell({ update_check: () => AVAILABLE, update_open: fails('no_update', 'This release has no notes page.') });
    const { flow } = rig();
    await flow.checkNow();
    await flow.openNotes();
    expect(flow.state).toEqual({ kind: 'failed', during: 'open', error: { error: 'no_update', message: 'This release has no notes page.' } });
  });
});
