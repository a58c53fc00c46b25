// The road a designer walks first, in the browser build: open a model, edit with
// undo, save the project, open it again, export a scene archive players open.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { validateBytes } from 'gltf-validator';
import { download, models, nodeRuntime, openThroughMenu, orbelBin, recordDialogs, rowNames } from './appDriver.mjs';
import { START_READY } from './start_tests.mjs';

function run(args) {
  const result = spawnSync(orbelBin, args, { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`orbel ${args.join(' ')} exited ${result.status}: ${result.stdout}${result.stderr}`);
  return result.stdout;
}

async function expectExportedArchivePlays(orb, tmp) {
  run(['archive', 'open', orb]);
  const module = await nodeRuntime();
  const read = module.readStoredArchive(new Uint8Array(fs.readFileSync(orb)));
  if (read.error) throw new Error(`the archive does not read: ${JSON.stringify(read.error)}`);
  const entries = new Map(read.files.map((f) => [f.name, f.data]));
  for (const name of ['manifest.json', 'scene.gltf', 'scene.bin']) {
    if (!entries.has(name)) throw new Error(`the archive has no ${name}: ${[...entries.keys()].join(', ')}`);
  }
  const manifestPath = path.join(tmp, 'exported-manifest.json');
  fs.writeFileSync(manifestPath, entries.get('manifest.json'));
  run(['manifest', 'validate', manifestPath]);
  const report = await validateBytes(entries.get('scene.gltf'), {
    uri: 'scene.gltf',
    format: 'gltf',
    maxIssues: 50,
    externalResourceFunction: async (ref) => {
      const data = entries.get(decodeURIComponent(ref));
      if (!data) throw new Error(`not in the archive: ${ref}`);
      return data;
    },
  });
  const errors = report.issues.messages.filter((m) => m.severity === 0);
  if (errors.length) throw new Error(`glTF-Validator errors: ${JSON.stringify(errors.slice(0, 5))}`);
}

export const tests = [
  {
    name: 'open the helmet, rename and undo, save, reopen the project and export a playable archive',
    async run(page, baseUrl) {
      const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-e2e-core-'));
      try {
        const dialogs = recordDialogs(page);
        const pageErrors = [];
        page.on('pageerror', (e) => pageErrors.push(String(e)));
        await page.goto(baseUrl);
        await page.getByText(START_READY).waitFor({ timeout: 30000 });

        await openThroughMenu(page, path.join(models, 'DamagedHelmet.glb'));
        await page.getByTestId('workspace').waitFor({ timeout: 60000 });
        const notes = page.locator('.open-notes');
        await notes.waitFor({ timeout: 10000 });
        const notesText = await notes.innerText();
        if (!/Notes on opening/.test(notesText)) throw new Error(`notes say: ${notesText}`);
        const names = await rowNames(page);
        if (names.length === 0) throw new Error('the hierarchy lists no objects');
        const first = names[0];

        // Rename through the hierarchy, then undo from the keyboard.
        await page.getByTestId('hierarchy-row').first().locator('.hierarchy__name').dblclick();
        const field = page.getByRole('textbox', { name: 'Object name' });
        await field.fill('Visor');
        await field.press('Enter');
        await page.getByTestId('hierarchy-row').first().locator('.hierarchy__name', { hasText: 'Visor' }).waitFor();
        if (!(await page.title()).endsWith(' — Edited')) throw new Error(`title after an edit: ${await page.title()}`);
        await page.keyboard.press('Control+z');
        await page.getByTestId('hierarchy-row').first().locator('.hierarchy__name', { hasText: first }).waitFor();
        // Redo and undo again through the menu bar, so the history is walked both ways.
        await page.getByRole('button', { name: 'Redo' }).click();
        await page.getByTestId('hierarchy-row').first().locator('.hierarchy__name', { hasText: 'Visor' }).waitFor();
        await page.getByRole('button', { name: 'Undo' }).click();
        await page.getByTestId('hierarchy-row').first().locator('.hierarchy__name', { hasText: first }).waitFor();

        const project = await download(page, 'Save', tmp);
        if (!project.endsWith('.orbelproject')) throw new Error(`saved as ${project}`);
        if ((await page.title()).endsWith(' — Edited')) throw new Error(`still dirty after saving: ${await page.title()}`);

        // Opening the saved project over the open scene asks first; replace it.
        await openThroughMenu(page, project);
        await page.getByRole('dialog').getByRole('button', { name: 'Replace' }).click();
        await page.waitForFunction(() => !document.querySelector('.import-busy'), null, { timeout: 60000 });
        const reopened = await rowNames(page);
        if (JSON.stringify(reopened) !== JSON.stringify(names)) {
          throw new Error(`reopened nodes ${JSON.stringify(reopened)} differ from ${JSON.stringify(names)}`);
        }

        const orb = await download(page, 'Export .orb…', tmp);
        if (!orb.endsWith('.orb')) throw new Error(`exported as ${orb}`);
        await expectExportedArchivePlays(orb, tmp);
        if (!dialogs.some((m) => m.startsWith('Exported '))) throw new Error(`no export message among: ${dialogs.join(' | ')}`);
        if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join('; ')}`);
      } finally {
        fs.rmSync(tmp, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'a file that is no model is refused and the open project stays as it was',
    async run(page, baseUrl) {
      const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-e2e-bad-'));
      try {
        const dialogs = recordDialogs(page);
        await page.goto(baseUrl);
        await page.getByText(START_READY).waitFor({ timeout: 30000 });
        await openThroughMenu(page, path.join(models, 'Box.glb'));
        await page.getByTestId('workspace').waitFor({ timeout: 60000 });
        const before = await rowNames(page);

        // The question takes the keyboard: Escape says no and leaves everything as it was.
        await openThroughMenu(page, path.join(models, 'Box.glb'));
        await page.getByRole('dialog').waitFor();
        await page.keyboard.press('Escape');
        await page.getByRole('dialog').waitFor({ state: 'detached' });
        if (dialogs.length) throw new Error(`Escape led to: ${dialogs.join(' | ')}`);

        const helmet = fs.readFileSync(path.join(models, 'DamagedHelmet.glb'));
        const cases = [
          ['truncated.glb', helmet.subarray(0, 5000), 'Couldn’t open “truncated.glb”.'],
          ['notes.glb', Buffer.from('these are not the bytes of a model'), 'Couldn’t open “notes.glb”.'],
        ];
        for (const [name, bytes, expected] of cases) {
          const file = path.join(tmp, name);
          fs.writeFileSync(file, bytes);
          const shown = dialogs.length;
          await openThroughMenu(page, file);
          // Replace is the default answer and has the focus: Enter takes it.
          await page.getByRole('dialog').waitFor();
          await page.keyboard.press('Enter');
          const deadline = Date.now() + 30000;
          while (dialogs.length === shown && Date.now() < deadline) await page.waitForTimeout(100);
          const message = dialogs[dialogs.length - 1] ?? '';
          if (!message.startsWith(expected)) throw new Error(`${name}: the alert said ${JSON.stringify(message)}`);
          const after = await rowNames(page);
          if (JSON.stringify(after) !== JSON.stringify(before)) throw new Error(`${name}: the open scene changed to ${JSON.stringify(after)}`);
        }

        // The Create menu (as the native menu sends it) adds a camera and a light: two undo steps.
        const undo = page.getByRole('button', { name: 'Undo' });
        if (await undo.isEnabled()) throw new Error('the freshly opened scene already has something to undo');
        for (const id of ['create.camera', 'create.light.point']) {
          await page.evaluate((menuId) => window.__orbelEmit('menu://action', { id: menuId, source: 'menu' }), id);
        }
        for (let step = 0; step < 2; step++) {
          if (!(await undo.isEnabled())) throw new Error(`the Create menu left ${step === 0 ? 'nothing' : 'one step only'} to undo`);
          await undo.click();
        }
        if (await undo.isEnabled()) throw new Error('the Create menu left more than two steps to undo');
      } finally {
        fs.rmSync(tmp, { recursive: true, force: true });
      }
    },
  },
];
