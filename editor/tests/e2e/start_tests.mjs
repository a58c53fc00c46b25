// Browser tests of the start screen and the runtime modules as the bundle serves them.
export const START_READY = 'Drop a .glb, .gltf, .orb or .orbelproject file here — or use File → Open';

export const tests = [
  {
    name: 'start screen appears once the runtime module is loaded',
    async run(page, baseUrl) {
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.goto(baseUrl);
      await page.getByText(START_READY).waitFor({ timeout: 30000 });
      const button = page.getByRole('button', { name: 'Create empty scene' });
      if (await button.isDisabled()) throw new Error('Create empty scene is still disabled when ready');
      const status = await page.getByTestId('status-bar').getAttribute('data-status');
      if (status !== 'ready') throw new Error(`status bar says ${status}`);
      if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
    },
  },
  {
    name: 'status bar shows the version the shell reports',
    async run(page, baseUrl) {
      await page.goto(baseUrl);
      await page.getByTestId('app-version').filter({ hasText: 'v0.13.0' }).waitFor({ timeout: 30000 });
    },
  },
  {
    name: 'the orbel-expr module loads from the bundle and evaluates in the browser',
    async run(page, baseUrl) {
      await page.goto(baseUrl);
      const answers = await page.evaluate(async () => {
        const factory = (await import('/assets/wasm/orbel-expr.mjs')).default;
        const response = await fetch('/assets/wasm/orbel-expr.wasm');
        if (!response.ok) throw new Error(`orbel-expr.wasm: HTTP ${response.status}`);
        const expr = await factory({ wasmBinary: await response.arrayBuffer() });
        return [
          expr.evaluateSource('remap(2, 1, 1, 10, 20) + x', '{"x": 0.5}'),
          expr.parse('x ? 1 : 2'),
          expr.lint("m == 'fsat'", '{"identifiers": ["m"], "enums": {"m": ["fast", "slow"]}}'),
        ].map((text) => JSON.parse(text));
      });
      const [value, failure, lint] = answers;
      if (value.value !== 20.5) throw new Error(`evaluateSource gave ${JSON.stringify(value)}`);
      if (failure.failure?.kind !== 'parse.unexpected-char' || failure.failure?.offset !== 2)
        throw new Error(`parse gave ${JSON.stringify(failure)}`);
      if (lint.issues?.[0]?.kind !== 'unknown-variant' || lint.issues[0].suggestion !== 'fast')
        throw new Error(`lint gave ${JSON.stringify(lint)}`);
    },
  },
  {
    name: 'a missing runtime module shows the start-up failure',
    async run(page, baseUrl) {
      await page.route('**/assets/wasm/orbel-runtime.wasm', (route) => route.fulfill({ status: 404 }));
      await page.goto(baseUrl);
      await page.getByText('Failed to open scene').first().waitFor({ timeout: 30000 });
      const note = await page.locator('.start-screen__note').innerText();
      if (!note.includes('orbel-runtime.wasm: HTTP 404')) throw new Error(`note was: ${note}`);
      const status = await page.getByTestId('status-bar').getAttribute('data-status');
      if (status !== 'error') throw new Error(`status bar says ${status}`);
    },
  },
];

