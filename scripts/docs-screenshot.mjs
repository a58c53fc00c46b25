// Refreshes docs/editor-helmet.png: the editor window with DamagedHelmet.glb open, as the
// built bundle (editor/dist) draws it in headless Chromium. Run after the viewport changes:
//   node scripts/docs-screenshot.mjs
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const { chromium } = createRequire(path.join(root, 'editor/package.json'))('playwright-core');
const { serveDirectory } = await import(pathToFileURL(path.join(root, 'editor/tests/e2e/server.mjs')).href);

const { server, port } = await serveDirectory(path.join(root, 'editor/dist'));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-shot-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1280, height: 800 },
  args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--enable-unsafe-swiftshader'],
});
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.getByRole('button', { name: 'Create empty scene' }).waitFor();
  await page.waitForSelector('[data-testid=start-screen][data-ready=true]', { timeout: 30000 });
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Open Scene…' }).click();
  await (await chooser).setFiles(path.resolve(root, '../shared/models/DamagedHelmet.glb'));
  await page.waitForSelector('[data-testid=viewport][data-state=ready]:not([data-epoch=""])', { timeout: 120000 });
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.waitForTimeout(1500);
  const out = path.join(root, 'docs/editor-helmet.png');
  await page.screenshot({ path: out });
  console.log(`wrote ${path.relative(root, out)}`);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
