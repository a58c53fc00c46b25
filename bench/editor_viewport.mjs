// The editor's viewport in headless Chromium (SwiftShader), two ratios in one run:
//
//   first frame   time from choosing DamagedHelmet.glb in the editor to the viewport drawing it,
//                 against importing the same bytes through the module alone in the same page
//   preview       frame time with the live preview playing a scene of 1,012 animated channels
//                 (many-cubes.gltf, two channels on each of its 506 nodes), against the same
//                 scene drawn with the preview stopped (goal ≤ 1.25)
//
//   node bench/editor_viewport.mjs
//
// Needs the built editor (editor/dist) and build/bin/orbel. Environment: ORBEL_BENCH_SAMPLES
// (default 3), CHROMIUM (default /usr/bin/chromium). Figures are medians.
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dist = path.join(root, 'editor/dist');
const models = path.resolve(root, '../shared/models');
const samples = Number(process.env.ORBEL_BENCH_SAMPLES ?? '3');
const requireFromEditor = createRequire(path.join(root, 'editor/package.json'));
const { chromium } = requireFromEditor('playwright-core');
const { serveDirectory } = await import(pathToFileURL(path.join(root, 'editor/tests/e2e/server.mjs')).href);
const { animatedArchive, numberKey } = await import(pathToFileURL(path.join(root, 'editor/tests/e2e/appDriver.mjs')).href);

if (!fs.existsSync(path.join(dist, 'index.html'))) {
  console.error('editor_viewport: no built editor in editor/dist (make editor)');
  process.exit(1);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const READY = 'Drop a .glb, .gltf, .orb or .orbelproject file here — or use File → Open';

/** many-cubes whose state machine plays a y slide and a y turn on every node. */
async function animatedCubes(dir) {
  const channel = (property, a, b) => ({ property, valueKind: 'number', keyframes: [numberKey(0, a), numberKey(1, b), numberKey(2, a)] });
  const made = await animatedArchive('many-cubes.gltf', path.join(dir, 'cubes.orb'), 2, (nodes) =>
    nodes.map((n, i) => ({
      target: `/node/${n.uid}`,
      channels: [channel('translation.y', 0, 0.2 + (i % 7) * 0.05), channel('rotation.y', 0, 1.5)],
    })),
  );
  return { orb: made.orb, channels: made.nodes * 2 };
}

async function openInEditor(page, baseUrl, file) {
  await page.goto(baseUrl);
  await page.getByText(READY).waitFor({ timeout: 30000 });
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Open Scene…' }).click();
  const started = Date.now();
  await (await chooser).setFiles(file);
  await page.waitForSelector('[data-testid=viewport][data-state=ready]:not([data-epoch=""])', { timeout: 120000 });
  return Date.now() - started;
}

/** The median gap between animation frames over `count` frames, in milliseconds. */
function frameTime(page, count) {
  return page.evaluate(
    (count) =>
      new Promise((resolve) => {
        const gaps = [];
        let last = null;
        const step = (t) => {
          if (last !== null) gaps.push(t - last);
          last = t;
          if (gaps.length < count) requestAnimationFrame(step);
          else resolve(gaps.sort((a, b) => a - b)[Math.floor(gaps.length / 2)]);
        };
        requestAnimationFrame(step);
      }),
    count,
  );
}

const { server, port } = await serveDirectory(dist);
const baseUrl = `http://127.0.0.1:${port}/`;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-bench-'));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-bench-work-'));
const browser = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1024, height: 700 },
  args: ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking', '--enable-unsafe-swiftshader'],
});
try {
  const helmet = path.join(models, 'DamagedHelmet.glb');
  const firstFrame = [];
  const importAlone = [];
  for (let i = 0; i < samples; i++) {
    const page = await browser.newPage();
    firstFrame.push(await openInEditor(page, baseUrl, helmet));
    await page.route('**/bench-model.glb', (route) => route.fulfill({ body: fs.readFileSync(helmet) }));
    importAlone.push(
      await page.evaluate(async () => {
        const factory = (await import('/assets/wasm/orbel-runtime.mjs')).default;
        const module = await factory({ wasmBinary: await (await fetch('/assets/wasm/orbel-runtime.wasm')).arrayBuffer() });
        const bytes = new Uint8Array(await (await fetch('/bench-model.glb')).arrayBuffer());
        const handle = new module.ImportHandle();
        handle.import(bytes, '{}');
        const started = performance.now();
        handle.import(bytes, '{}');
        return performance.now() - started;
      }),
    );
    await page.close();
  }
  const [ff, ia] = [median(firstFrame), median(importAlone)];
  console.log(`helmet: first frame ${ff.toFixed(0)} ms after choosing it, import alone ${ia.toFixed(0)} ms, ratio ${(ff / ia).toFixed(1)}`);

  const { orb, channels } = await animatedCubes(work);
  const page = await browser.newPage();
  await openInEditor(page, baseUrl, orb);
  await page.waitForTimeout(1000);
  const resting = [];
  const playing = [];
  for (let i = 0; i < samples; i++) {
    resting.push(await frameTime(page, 20));
    await page.getByRole('button', { name: /Play preview|Resume preview/ }).click();
    await page.waitForTimeout(300);
    playing.push(await frameTime(page, 20));
    await page.getByRole('button', { name: 'Pause preview' }).click();
    await page.waitForTimeout(300);
  }
  const [rest, play] = [median(resting), median(playing)];
  console.log(
    `preview of ${channels} channels: frame ${play.toFixed(1)} ms playing, ${rest.toFixed(1)} ms drawn alone, ratio ${(play / rest).toFixed(2)} (goal ≤ 1.25)`,
  );
} finally {
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
}
