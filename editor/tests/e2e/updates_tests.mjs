// Browser test of the update dialog: Help → Check for Updates… as the native menu sends it,
// answered by a stand-in for the desktop shell's command channel.

/** Installed before the page loads: a shell that knows the few commands the page asks at start and the update ones. */
function fakeShell() {
  const answers = {
    get_app_version: '0.13.0',
    get_build_staleness: null,
    menu_shortcuts: [],
  };
  window.__updateCalls = [];
  window.webkit = {
    messageHandlers: {
      orbel: {
        async postMessage({ command, args }) {
          if (command.startsWith('update_')) window.__updateCalls.push({ command, args });
          if (command === 'update_check') {
            // The silent check at start finds nothing; the one asked for finds a release.
            return args.manual
              ? { status: 'available', version: '0.14.0', current: '0.13.0', notes: 'Faster opening.', notes_url: null, pub_date: null, install: 'self_update' }
              : { status: 'up_to_date', current: '0.13.0' };
          }
          if (command === 'update_install') {
            window.__orbelEmit('update://progress', { received: 500000, total: 1000000 });
            return new Promise(() => {}); // the download goes on
          }
          return command in answers ? answers[command] : null;
        },
      },
    },
  };
}

export const tests = [
  {
    name: 'Help → Check for Updates… opens the update dialog and an install shows its download progress',
    async run(page, baseUrl) {
      await page.addInitScript(fakeShell);
      await page.goto(baseUrl);
      await page.getByRole('button', { name: 'Create empty scene' }).waitFor({ timeout: 30000 });
      await page.evaluate(() => window.__orbelEmit('menu://action', { id: 'help.check-updates', source: 'menu' }));
      const dialog = page.getByRole('dialog', { name: 'Orbel Editor 0.14.0 is available' });
      await dialog.waitFor({ timeout: 10000 });
      if (!(await dialog.getByText('Faster opening.').isVisible())) throw new Error('the release notes are not shown');
      await dialog.getByRole('button', { name: 'Install' }).click();
      await page.getByText('Downloading… 500 KB of 1.0 MB (50%)').waitFor({ timeout: 10000 });
      const calls = await page.evaluate(() => window.__updateCalls.map((c) => `${c.command} ${JSON.stringify(c.args)}`));
      const expected = ['update_check {"manual":true}', 'update_install {}'];
      if (JSON.stringify(calls.filter((c) => !c.includes('"manual":false'))) !== JSON.stringify(expected))
        throw new Error(`the shell was asked: ${calls.join('; ')}`);
    },
  },
];
