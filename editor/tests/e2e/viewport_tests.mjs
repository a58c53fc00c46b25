// Browser tests of the viewport alone (viewport-probe.html): Filament draws the real helmet lit by a
// baked environment, with no GL errors; gestures, environments and a lost context change the picture
// as they should.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { compare, picture } from './pixels.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const models = path.resolve(here, '../../../../shared/models');
const HELMET = '/probe-models/DamagedHelmet.glb';

/** Serves the real models under /probe-models/ without copying them into the bundle. */
async function serveModels(page) {
  await page.route((url) => url.pathname.startsWith('/probe-models/'), (route) => {
    const name = path.basename(new URL(route.request().url()).pathname);
    const file = path.join(models, name);
    if (!fs.existsSync(file)) return route.fulfill({ status: 404 });
    return route.fulfill({ status: 200, contentType: 'model/gltf-binary', body: fs.readFileSync(file) });
  });
}

/** Page errors and the GL errors Chromium reports on the console. */
function watchErrors(page) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(`page error: ${e}`));
  page.on('console', (m) => {
    const text = m.text();
    if (m.type() === 'error' || /GL_INVALID|WebGL: INVALID|Framebuffer is incomplete|GL ERROR/i.test(text)) errors.push(`console ${m.type()}: ${text}`);
  });
  return errors;
}

async function openProbe(page, baseUrl, query) {
  await page.setViewportSize({ width: 480, height: 360 });
  await page.goto(`${baseUrl}viewport-probe.html?${query}`);
}

/** Waits until the viewport shows `epoch` lit by `environment`, then lets a few frames draw. */
async function settled(page, { epoch, environment }) {
  const selector = `[data-testid=viewport][data-state=ready][data-epoch="${epoch}"][data-environment="${environment}"]`;
  await page.waitForSelector(selector, { timeout: 60000 });
  const frames = await page.evaluate(() => window.viewportProbe.frames);
  await page.waitForFunction((n) => window.viewportProbe.frames >= n + 3, frames, { timeout: 30000 });
}

/** The probe page showing the helmet in the studio light, drawn and settled; the errors it reports. */
async function helmetInStudio(page, baseUrl) {
  const errors = watchErrors(page);
  await serveModels(page);
  await openProbe(page, baseUrl, `glb=${HELMET}&env=studio`);
  await settled(page, { epoch: 1, environment: 'studio' });
  return errors;
}


function check(condition, message) {
  if (!condition) throw new Error(message);
}

export const tests = [
  {
    name: 'viewport draws the helmet lit by the studio environment, unlike the empty scene, with no GL errors',
    async run(page, baseUrl) {
      const errors = await helmetInStudio(page, baseUrl);
      // the packages matc compiled at build time load in this renderer build
      await page.waitForSelector('[data-testid=viewport][data-materials="overlay handle grid clay"]', { timeout: 30000 });
      const helmet = await picture(page);
      const own = await compare(page, helmet, null);
      check(own.commonest < 0.5 && own.colours > 200, `the picture is nearly uniform: ${JSON.stringify(own)}`);
      await page.evaluate(() => window.viewportProbe.loadGlb(null));
      await settled(page, { epoch: 2, environment: 'studio' });
      const empty = await picture(page);
      const facts = await compare(page, helmet, empty);
      check(facts.differ >= 0.1, `the helmet changes only ${(facts.differ * 100).toFixed(1)}% of the empty scene`);
      check(errors.length === 0, errors.join('\n'));
    },
  },
  {
    name: 'viewport: an orbit drag and a wheel step change the picture; a click does not',
    async run(page, baseUrl) {
      const errors = await helmetInStudio(page, baseUrl);
      const before = await picture(page);
      const box = await page.getByTestId('viewport-canvas').boundingBox();
      const cx = box.x + box.width / 2;
      const cy = box.y + box.height / 2;
      await page.mouse.move(cx, cy);
      await page.mouse.down();
      await page.mouse.move(cx + 2, cy + 1);
      await page.mouse.up();
      await page.waitForTimeout(600);
      const clicked = await compare(page, await picture(page), before);
      check(clicked.differ < 0.01, `a click moved the camera (${(clicked.differ * 100).toFixed(1)}% changed)`);
      await page.mouse.down();
      await page.mouse.move(cx + 120, cy + 30, { steps: 6 });
      await page.mouse.up();
      await page.waitForTimeout(600);
      const dragged = await picture(page);
      const orbit = await compare(page, dragged, before);
      check(orbit.differ >= 0.05, `the orbit drag changed only ${(orbit.differ * 100).toFixed(1)}% of the picture`);
      await page.mouse.wheel(0, 300);
      await page.waitForTimeout(600);
      const wheel = await compare(page, await picture(page), dragged);
      check(wheel.differ >= 0.05, `the wheel changed only ${(wheel.differ * 100).toFixed(1)}% of the picture`);
      check(errors.length === 0, errors.join('\n'));
    },
  },
  {
    name: 'viewport: switching the environment preset changes the picture; a preset that fails to arrive is skipped, then retried',
    async run(page, baseUrl) {
      const errors = await helmetInStudio(page, baseUrl);
      const studio = await picture(page);
      await page.evaluate(() => window.viewportProbe.setEnvironment('sunset'));
      await settled(page, { epoch: 1, environment: 'sunset' });
      const facts = await compare(page, await picture(page), studio);
      check(facts.differ >= 0.3, `sunset differs from studio on only ${(facts.differ * 100).toFixed(1)}% of the picture`);
      // a preset that fails to arrive is skipped with a warning, and tried again on its next use
      const missing = (url) => new URL(url).pathname.startsWith('/ibl/night_');
      const refuse = (route) => route.fulfill({ status: 404 });
      await page.route(missing, refuse);
      await page.evaluate(() => window.viewportProbe.setEnvironment('night'));
      await page.waitForFunction(() => window.viewportProbe.warnings.length > 0, null, { timeout: 30000 });
      const warnings = await page.evaluate(() => window.viewportProbe.warnings);
      check(/^Couldn't load the lighting environment: \/ibl\/night_(ibl|skybox)\.ktx: HTTP 404; skipped$/.test(warnings[0]), `warnings: ${JSON.stringify(warnings)}`);
      await page.unroute(missing, refuse);
      await page.evaluate(() => window.viewportProbe.setEnvironment('sunset'));
      await page.evaluate(() => window.viewportProbe.setEnvironment('night'));
      await settled(page, { epoch: 1, environment: 'night' });
      check(errors.filter((e) => !/404/.test(e)).length === 0, errors.join('\n'));
    },
  },
  {
    name: 'viewport: render settings reach the renderer, and an option this build lacks is skipped with a warning',
    async run(page, baseUrl) {
      const errors = await helmetInStudio(page, baseUrl);
      const plain = await picture(page);
      await page.evaluate(() =>
        window.viewportProbe.setRenderSettings({ vignette: { enabled: true, midPoint: 0.1, roundness: 1, feather: 0.2, color: [0, 0, 0] }, taa: { enabled: true } }),
      );
      await settled(page, { epoch: 1, environment: 'studio' });
      const facts = await compare(page, await picture(page), plain);
      check(facts.differ >= 0.2, `the vignette changed only ${(facts.differ * 100).toFixed(1)}% of the picture`);
      const warnings = await page.evaluate(() => window.viewportProbe.warnings);
      check(
        JSON.stringify(warnings) === JSON.stringify(['render setting "taa" is not available in this renderer build; skipped']),
        `warnings: ${JSON.stringify(warnings)}`,
      );
      check(errors.length === 0, errors.join('\n'));
    },
  },
  {
    name: 'viewport: display options draw clay, hide the grid and helper glyphs, show the polygon read-out and are remembered',
    async run(page, baseUrl) {
      const errors = await helmetInStudio(page, baseUrl);
      await page.waitForSelector('[data-testid=viewport][data-materials="overlay handle grid clay"]', { timeout: 30000 });
      const menu = page.locator('.viewport__display-button');
      /** Opens the menu, flips one option and closes it again, so pictures hold only what is drawn. */
      const toggle = async (label) => {
        await menu.click();
        await page.getByRole('menuitemcheckbox', { name: label }).click();
        await menu.click();
        await settled(page, { epoch: 1, environment: 'studio' });
      };
      const textured = await picture(page);
      check((await menu.getAttribute('title')) === 'What the viewport draws', 'the menu has another title');
      await toggle('Materials');
      const clay = await picture(page);
      const clayFacts = await compare(page, clay, textured);
      check(clayFacts.differ >= 0.05, `clay changed only ${(clayFacts.differ * 100).toFixed(1)}% of the picture`);
      const title = await menu.getAttribute('title');
      check(title === 'Materials are off: every object draws as clay. Turn Materials on in this list.', `menu title: ${title}`);
      await toggle('Grid');
      const gridless = await picture(page);
      const noGrid = await compare(page, gridless, clay);
      check(noGrid.differ >= 0.02, `hiding the grid changed only ${(noGrid.differ * 100).toFixed(1)}% of the picture`);
      // helpers draw as glyphs over the scene while Helpers is on
      await page.evaluate(() =>
        window.viewportProbe.setHelpers([
          { id: 'sun', kind: 'light', position: [0.2, 0.1, 0.3] },
          { id: 'cam', kind: 'camera', position: [-0.3, 0.2, 0.2], rotation: [0, 0.38, 0, 0.92] },
          { id: 'push', kind: 'effector', position: [0, -0.3, 0.3] },
        ]),
      );
      await settled(page, { epoch: 1, environment: 'studio' });
      const glyphs = await compare(page, await picture(page), gridless);
      check(glyphs.differ >= 0.001, `the glyphs changed only ${(glyphs.differ * 100).toFixed(2)}% of the picture`);
      await toggle('Helpers');
      const hidden = await compare(page, await picture(page), gridless);
      check(hidden.differ < 0.0005, `with Helpers off the glyphs still change ${(hidden.differ * 100).toFixed(2)}% of the picture`);
      await toggle('Polygons');
      const readout = await page.getByTestId('viewport-readout').innerText();
      check(readout.split('\n').join(' | ') === 'Triangles 15,452 | Vertices 14,556', `read-out: ${readout}`);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('orbel.viewport.display')));
      check(JSON.stringify(stored) === JSON.stringify({ materials: false, helpers: false, grid: false, gizmo: true, polygons: true }), `stored ${JSON.stringify(stored)}`);
      await page.reload();
      await settled(page, { epoch: 1, environment: 'studio' });
      const after = await page.evaluate(() => JSON.parse(localStorage.getItem('orbel.viewport.display')));
      check(after.grid === false && after.materials === false && after.helpers === false, `after reload ${JSON.stringify(after)}`);
      await page.getByTestId('viewport-readout').waitFor({ timeout: 5000 });
      check(errors.length === 0, errors.join('\n'));
    },
  },
  {
    name: 'viewport: node poses returned by the frame hook move and hide the node',
    async run(page, baseUrl) {
      const errors = await helmetInStudio(page, baseUrl);
      const still = await picture(page);
      const pose = (position, visible) => ({ position, rotation: [0.7071068, 0, 0, 0.7071068], scale: [1, 1, 1], visible });
      await page.evaluate((p) => (window.viewportProbe.poses = { first: p }), pose([0.8, 0, 0], true));
      await settled(page, { epoch: 1, environment: 'studio' });
      const moved = await picture(page);
      const facts = await compare(page, moved, still);
      check(facts.differ >= 0.05, `moving the helmet changed only ${(facts.differ * 100).toFixed(1)}% of the picture`);
      await page.evaluate((p) => (window.viewportProbe.poses = { first: p, unknown: p }), pose([0.8, 0, 0], false));
      await settled(page, { epoch: 1, environment: 'studio' });
      const hidden = await compare(page, await picture(page), moved);
      check(hidden.differ >= 0.05, `hiding the helmet changed only ${(hidden.differ * 100).toFixed(1)}% of the picture`);
      check(errors.length === 0, errors.join('\n'));
    },
  },
  {
    name: 'viewport: a drag on the X handle reports translation changes on X and leaves the camera still',
    async run(page, baseUrl) {
      const errors = await helmetInStudio(page, baseUrl);
      await page.waitForSelector('[data-testid=viewport][data-materials="overlay handle grid clay"]', { timeout: 30000 });
      const bare = await picture(page);
      await page.evaluate(() => window.viewportProbe.setHandles('translate'));
      await settled(page, { epoch: 1, environment: 'studio' });
      const drawn = await compare(page, await picture(page), bare);
      check(drawn.differ >= 0.002, `the handles changed only ${(drawn.differ * 100).toFixed(2)}% of the picture`);
      // where the X shaft is on screen: halfway along it, and a little further out
      const { from, to, before } = await page.evaluate(() => {
        const { inspector } = window.viewportProbe;
        const pose = inspector.pose();
        const s = Math.sin(pose.polar);
        const eye = [s * Math.sin(pose.azimuth), Math.cos(pose.polar), s * Math.cos(pose.azimuth)].map((v, i) => pose.target[i] + v * pose.radius);
        const size = Math.hypot(...eye) * 0.18;
        return { from: inspector.projectToCanvas([size * 0.5, 0, 0]), to: inspector.projectToCanvas([size * 0.9, 0, 0]), before: pose };
      });
      const box = await page.getByTestId('viewport-canvas').boundingBox();
      await page.mouse.move(box.x + from[0], box.y + from[1]);
      await page.mouse.down();
      await page.mouse.move(box.x + to[0], box.y + to[1], { steps: 5 });
      await page.mouse.up();
      const drags = await page.evaluate(() => window.viewportProbe.drags);
      check(drags[0]?.phase === 'start' && drags.at(-1)?.phase === 'end', `phases: ${drags.map((d) => d.phase).join(' ')}`);
      const moves = drags.filter((d) => d.phase === 'move').flatMap((d) => d.changes);
      check(moves.length > 0 && moves.every((c) => c.id === 'first' && c.property === 'translation' && c.axis === 0), `changes: ${JSON.stringify(moves)}`);
      const last = moves.at(-1).value;
      check(last > 0, `the drag outwards along +X ended at ${last}`);
      const after = await page.evaluate(() => window.viewportProbe.inspector.pose());
      check(after.polar === before.polar && after.azimuth === before.azimuth && after.radius === before.radius, 'the camera moved during a handle drag');
      check(errors.length === 0, errors.join('\n'));
    },
  },
  {
    name: 'viewport: looking through a scene camera from the Active camera list, where orbit gestures do nothing; the device view',
    async run(page, baseUrl) {
      const errors = await helmetInStudio(page, baseUrl);
      const orbit = await picture(page);
      const list = page.getByRole('combobox', { name: 'Active camera' });
      const labels = await list.locator('option').allInnerTexts();
      check(JSON.stringify(labels) === JSON.stringify(['Orbit Camera', 'Front (perspective)']), `options: ${JSON.stringify(labels)}`);
      await list.selectOption('front');
      await settled(page, { epoch: 1, environment: 'studio' });
      const front = await picture(page);
      const facts = await compare(page, front, orbit);
      check(facts.differ >= 0.1, `the scene camera changed only ${(facts.differ * 100).toFixed(1)}% of the picture`);
      const box = await page.getByTestId('viewport-canvas').boundingBox();
      await page.mouse.move(box.x + 100, box.y + 100);
      await page.mouse.down();
      await page.mouse.move(box.x + 250, box.y + 150, { steps: 5 });
      await page.mouse.up();
      await settled(page, { epoch: 1, environment: 'studio' });
      const still = await compare(page, await picture(page), front);
      check(still.differ < 0.01, `a drag moved the scene camera's picture (${(still.differ * 100).toFixed(1)}%)`);
      // the device view: the pointer goes to the scene, the wheel scrolls the rehearsed page
      await page.evaluate(() => window.viewportProbe.setDevice('iphone'));
      const bar = page.getByTestId('viewport-page-bar');
      await bar.waitFor({ timeout: 5000 });
      const display = page.locator('.viewport__display-button');
      check(await display.isDisabled(), 'the display menu stays enabled in the device view');
      check((await display.getAttribute('title')) === 'The device view shows what the device shows', 'the display menu has another title');
      const device = await page.getByTestId('viewport-canvas').boundingBox();
      check(Math.abs(device.width / device.height - 1206 / 2622) < 0.01, `the device canvas is ${device.width} × ${device.height}`);
      await page.mouse.move(device.x + device.width / 2, device.y + device.height / 2);
      await page.mouse.down();
      await page.mouse.move(device.x + device.width / 2 + 10, device.y + device.height / 2, { steps: 2 });
      await page.mouse.up();
      await page.mouse.wheel(0, 200);
      await page.waitForFunction(() => window.viewportProbe.scrollInputs.length > 0, null, { timeout: 5000 });
      const probe = await page.evaluate(() => ({ pointers: window.viewportProbe.devicePointers, scroll: window.viewportProbe.scrollInputs[0] }));
      check(probe.pointers[0] === 'down' && probe.pointers.includes('move') && probe.pointers.at(-1) === 'up', `pointers: ${probe.pointers}`);
      const h = Math.round(device.height);
      check(Math.abs(probe.scroll['scroll-position'] - 200 / (9 * h)) < 0.01 && probe.scroll['scroll-speed'] > 0, `scroll inputs: ${JSON.stringify(probe.scroll)}`);
      const text = await bar.innerText();
      check(/^Page scrolled 200 of \d+ px — the wheel scrolls it$/.test(text), `bar: ${text}`);
      check(errors.length === 0, errors.join('\n'));
    },
  },
  {
    name: 'viewport: a lost drawing context stops drawing and a restored one draws the scene again',
    async run(page, baseUrl) {
      const errors = await helmetInStudio(page, baseUrl);
      const before = await picture(page);
      await page.evaluate(() => {
        const gl = document.querySelector('[data-testid=viewport-canvas]').getContext('webgl2');
        window.loseContext = gl.getExtension('WEBGL_lose_context');
        window.loseContext.loseContext();
      });
      await page.waitForSelector('[data-testid=viewport][data-state=lost]', { timeout: 10000 });
      const frames = await page.evaluate(() => window.viewportProbe.frames);
      await page.waitForTimeout(300);
      check((await page.evaluate(() => window.viewportProbe.frames)) === frames, 'the viewport kept drawing without a context');
      await page.evaluate(() => window.loseContext.restoreContext());
      await settled(page, { epoch: 1, environment: 'studio' });
      const after = await compare(page, await picture(page), before);
      check(after.differ < 0.05, `after the restore the picture differs from before on ${(after.differ * 100).toFixed(1)}%`);
      const real = errors.filter((e) => !/CONTEXT_LOST_WEBGL|context lost/i.test(e));
      check(real.length === 0, real.join('\n'));
    },
  },
];
