// The viewport inside the editor: what an opened scene looks like, picking from it, and the
// live preview moving it.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { animatedArchive, models, numberKey, openThroughMenu, recordDialogs } from './appDriver.mjs';
import { compare, picture } from './pixels.mjs';
import { START_READY } from './start_tests.mjs';

/** Waits until the viewport draws a newer epoch than `after` and a few frames have gone by. */
async function drawn(page, after = -1) {
  await page.waitForFunction(
    (after) => {
      const el = document.querySelector('[data-testid=viewport][data-state=ready]');
      return el && el.getAttribute('data-epoch') !== '' && Number(el.getAttribute('data-epoch')) > after;
    },
    after,
    { timeout: 90000 },
  );
  await page.waitForTimeout(600);
  return Number(await page.getByTestId('viewport').getAttribute('data-epoch'));
}

async function start(page, baseUrl) {
  await page.setViewportSize({ width: 900, height: 640 });
  await page.goto(baseUrl);
  await page.getByText(START_READY).waitFor({ timeout: 30000 });
}

/** Box.glb whose state machine slides the box along x and back every two seconds. */
async function slidingBox(dir) {
  const slide = [numberKey(0, -0.6), numberKey(1, 0.6), numberKey(2, -0.6)];
  const made = await animatedArchive('Box.glb', path.join(dir, 'box.orb'), 2, (nodes) => [
    { target: `/node/${nodes[0].uid}`, channels: [{ property: 'translation.x', valueKind: 'number', keyframes: slide }] },
  ]);
  return made.orb;
}

export const tests = [
  {
    name: 'app: an opened helmet is drawn over most of what the empty scene showed',
    async run(page, baseUrl) {
      await start(page, baseUrl);
      await page.getByRole('button', { name: 'Create empty scene' }).click();
      const empty = await drawn(page);
      const before = await picture(page);
      await openThroughMenu(page, path.join(models, 'DamagedHelmet.glb'));
      await page.getByRole('dialog').getByRole('button', { name: 'Replace' }).click();
      await drawn(page, empty);
      const { differ } = await compare(page, await picture(page), before);
      if (differ < 0.1) throw new Error(`only ${(differ * 100).toFixed(1)}% of the canvas changed`);
    },
  },
  {
    name: 'app: a click on the helmet selects its node, a click beside it clears the selection',
    async run(page, baseUrl) {
      await start(page, baseUrl);
      await openThroughMenu(page, path.join(models, 'DamagedHelmet.glb'));
      await drawn(page);
      const canvas = page.getByTestId('viewport-canvas');
      const box = await canvas.boundingBox();
      const row = page.getByTestId('hierarchy-row').first();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.waitForFunction(() => document.querySelector('[data-testid=hierarchy-row]')?.getAttribute('aria-selected') === 'true', null, {
        timeout: 10000,
      });
      // Beside the helmet, clear of the tool rows above and the host timer below.
      await page.mouse.click(box.x + 12, box.y + box.height / 2);
      await page.waitForFunction(() => document.querySelector('[data-testid=hierarchy-row]')?.getAttribute('aria-selected') === 'false', null, {
        timeout: 10000,
      });
      if ((await row.getAttribute('aria-selected')) !== 'false') throw new Error('the selection was not cleared');
    },
  },
  {
    name: 'app: a playing timeline moves the picture; paused, it holds still',
    async run(page, baseUrl) {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-e2e-anim-'));
      try {
        recordDialogs(page);
        await start(page, baseUrl);
        await openThroughMenu(page, await slidingBox(dir));
        await drawn(page);
        await page.getByRole('button', { name: 'Play preview' }).click();
        await page.waitForTimeout(400);
        const a = await picture(page);
        await page.waitForTimeout(500);
        const b = await picture(page);
        const moving = await compare(page, b, a);
        if (moving.differ < 0.005) throw new Error(`playing, only ${(moving.differ * 100).toFixed(2)}% changed`);
        await page.getByRole('button', { name: 'Pause preview' }).click();
        await page.waitForTimeout(300);
        const c = await picture(page);
        await page.waitForTimeout(500);
        const d = await picture(page);
        const still = await compare(page, d, c);
        if (still.differ > 0.001) throw new Error(`paused, ${(still.differ * 100).toFixed(2)}% still changed`);

        // The host timer rehearses a script: loaded from a file it shows its length, and
        // fast-forwarding to 1 s (box at the right) and to 0 s (box at the left) leaves the
        // preview paused on two different pictures.
        const script = path.join(dir, 'app-script.json');
        fs.writeFileSync(script, JSON.stringify([{ deltaMs: 500 }, { deltaMs: 500 }]));
        const timer = page.getByTestId('host-timer');
        await timer.locator('input[type=file]').setInputFiles(script);
        await timer.getByTestId('host-timer-clock').filter({ hasText: '0:01 / 0:01' }).waitFor({ timeout: 5000 });
        const shotAt = async (ms) => {
          await timer.getByLabel('Host timer position').fill(String(ms));
          await timer.getByRole('button', { name: 'Fast-forward to here' }).click();
          await page.getByTestId('preview-controls').and(page.locator('[data-status=paused]')).waitFor({ timeout: 5000 });
          await page.waitForTimeout(400);
          return picture(page);
        };
        const right = await shotAt(1000);
        const left = await shotAt(0);
        const moved = await compare(page, left, right);
        if (moved.differ < 0.005) throw new Error(`fast-forward to 0 s and 1 s differ by only ${(moved.differ * 100).toFixed(2)}%`);
      } finally {
        fs.rmSync(dir, { recursive: true, force: true });
      }
    },
  },
];
