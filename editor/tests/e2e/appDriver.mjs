// What the browser tests do to the editor as a person would: open files through the menu,
// answer its dialogs, download what it saves, read the hierarchy.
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
