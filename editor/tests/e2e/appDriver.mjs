// What the browser tests do to the editor as a person would: open files through the menu,
// answer its dialogs, download what it saves, read the hierarchy.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../../..');
export const models = path.resolve(root, '../shared/models');
export const orbelBin = process.env.ORBEL_BIN ?? path.join(root, 'build/bin/orbel');
const wasmDir = process.env.ORBEL_WASM_DIR ?? path.join(root, 'build/wasm');

export async function nodeRuntime() {
  const factory = (await import(pathToFileURL(path.join(wasmDir, 'orbel-runtime.mjs')).href)).default;
  return factory({ wasmBinary: fs.readFileSync(path.join(wasmDir, 'orbel-runtime.wasm')) });
}

/** Every alert and confirm the page shows, answered OK. */
export function recordDialogs(page) {
  const seen = [];
  page.on('dialog', (dialog) => {
    seen.push(dialog.message());
    void dialog.accept();
  });
  return seen;
}

export async function openThroughMenu(page, file) {
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Open Scene…' }).click();
  await (await chooser).setFiles(file);
}

export async function download(page, label, into) {
  const pending = page.waitForEvent('download');
  await page.getByRole('button', { name: label, exact: true }).click();
  const file = await pending;
  const target = path.join(into, file.suggestedFilename());
  await file.saveAs(target);
  return target;
}

export async function rowNames(page) {
  return page.getByTestId('hierarchy-row').locator('.hierarchy__name').allInnerTexts();
}

/** A linear key of a number channel. */
export const numberKey = (time, value) => ({ time, value: { kind: 'number', value }, interpolation: 'linear' });

/**
 * A model of ../shared/models imported with the native tool into `orb`, with one timeline
 * (`keyedObjects(nodes)` over the canonical node list) that a one-state machine plays.
 */
export async function animatedArchive(model, orb, duration, keyedObjects) {
  const run = spawnSync(orbelBin, ['import', path.join(models, model), orb], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`orbel import: ${run.stdout}${run.stderr}`);
  const module = await nodeRuntime();
  const read = module.readStoredArchive(new Uint8Array(fs.readFileSync(orb)));
  const files = read.files.map((f) => ({ name: f.name, data: f.data }));
  const entry = files.find((f) => f.name === 'manifest.json');
  const manifest = JSON.parse(new TextDecoder().decode(entry.data));
  manifest.timelines = [{ id: 'motion', uuid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d5c01', duration, keyedObjects: keyedObjects(manifest.nodes) }];
  manifest.scene.stateMachines = [
    {
      id: 'main',
      layers: [
        {
          id: 'base',
          states: [{ id: 'moving', uuid: '0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d5d01', clipRef: 'motion', captureMeta: {} }],
          transitions: [],
          initialStateId: 'moving',
        },
      ],
    },
  ];
  entry.data = new TextEncoder().encode(JSON.stringify(manifest));
  const written = module.writeStoredArchive(files);
  if (written.error) throw new Error(JSON.stringify(written.error));
  fs.writeFileSync(orb, written.bytes);
  return { orb, nodes: manifest.nodes.length };
}
