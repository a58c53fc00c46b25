// Browser smoke tests: the built editor in Debian's Chromium, headless, fresh profile.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serveDirectory } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// ORBEL_E2E_DIST lets a second build of the bundle be tested beside the main one.
const dist = path.resolve(process.env.ORBEL_E2E_DIST ?? path.resolve(here, '../../dist'));

/** Every `*_tests.mjs` beside this file exports `tests`: a list of { name, run(page, baseUrl) }. */
async function collectTests() {
  const files = fs.readdirSync(here).filter((f) => f.endsWith('_tests.mjs')).sort();
  const only = process.env.ORBEL_E2E_ONLY;
  const all = [];
  for (const file of files) {
    if (only && !file.includes(only)) continue;
    const { tests } = await import(path.join(here, file));
    all.push(...tests);
  }
  return all;
}

async function main() {
  if (!fs.existsSync(path.join(dist, 'index.html'))) {
    console.error(`e2e: no built editor in ${dist}; run the editor build first`);
    process.exit(1);
  }
  const { server, port } = await serveDirectory(dist);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-e2e-'));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--enable-unsafe-swiftshader',
    ],
  });
  const tests = await collectTests();
  let passed = 0;
  let failed = 0;
  try {
    for (const t of tests) {
      const page = await browser.newPage();
      try {
        await t.run(page, `http://127.0.0.1:${port}/`);
        passed++;
        console.log(`ok - ${t.name}`);
      } catch (err) {
        failed++;
        console.log(`not ok - ${t.name}\n  ${String(err?.message ?? err).split('\n').join('\n  ')}`);
        await page.screenshot({ path: path.join(here, '../../test-results', `${t.name.replace(/\W+/g, '-')}.png`) }).catch(() => {});
      } finally {
        await page.close();
      }
    }
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
  console.log(`e2e: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
