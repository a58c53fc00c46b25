import { afterEach, describe, expect, it } from 'vitest';
import { setShellTransportForTests, type CommandArgs } from './bridge';
import { reportId, saveBugReport, setCrashReports, updateCheck, updateErrorOf, updateOpen } from './diagnostics';

function fakeShell(answer: (command: string, args: CommandArgs) => unknown) {
  const calls: { command: string; args: CommandArgs }[] = [];
  setShellTransportForTests({
    async invoke(command, args) {
      calls.push({ command, args });
      return answer(command, args);
    },
  });
  return calls;
}

afterEach(() => setShellTransportForTests(undefined));

describe('shell diagnostics', () => {
  it('saves a bug report under a fresh 32-digit hexadecimal id', async () => {
    const calls = fakeShell((_c, args) => `/home/a/.config/app.orbel.editor/bug-reports/bug-report-${String(args.id)}.txt`);
    const path = await saveBugReport('what happened');
    expect(calls[0].command).toBe('save_bug_report');
    expect(calls[0].args.contents).toBe('what happened');
    expect(String(calls[0].args.id)).toMatch(/^[0-9a-f]{32}$/);
    expect(path).toBe(`/home/a/.config/app.orbel.editor/bug-reports/bug-report-${String(calls[0].args.id)}.txt`);
    expect(reportId(() => new Uint8Array(16).fill(0xab))).toBe('ab'.repeat(16));
  });

  it('sends the crash-report switch as on', async () => {
    const calls = fakeShell(() => ({ crashReports: false }));
    await setCrashReports(false);
    expect(calls).toEqual([{ command: 'set_crash_reports', args: { on: false } }]);
  });
});

describe('update commands', () => {
  it('turn the shell’s JSON failure into the error record', async () => {
    const record = { error: 'not_configured', message: 'Updates are not configured in this build.' };
    fakeShell(() => {
      throw new Error(JSON.stringify(record));
    });
    await expect(updateCheck(true)).rejects.toEqual(record);
    fakeShell(() => {
      throw JSON.stringify({ error: 'no_page', message: 'No such page: x' });
    });
    await expect(updateOpen('download')).rejects.toEqual({ error: 'no_page', message: 'No such page: x' });
  });

  it('keep any other failure’s text under "install"', () => {
    const cases: [unknown, string][] = [
      ['command update_check not found', 'command update_check not found'],
      [new Error('{"error": 3}'), '{"error": 3}'],
      [42, '42'],
    ];
    for (const [reason, message] of cases) expect(updateErrorOf(reason)).toEqual({ error: 'install', message });
  });

  it('answer the check result as it comes', async () => {
    const calls = fakeShell(() => ({ status: 'up_to_date', current: '0.13.0' }));
    await expect(updateCheck(false)).resolves.toEqual({ status: 'up_to_date', current: '0.13.0' });
    expect(calls).toEqual([{ command: 'update_check', args: { manual: false } }]);
  });
});
