// Shared by the Node benchmark scripts: the runtime's WebAssembly module from
// a build folder; `fail(message)` is called when it is not there.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

export async function loadRuntimeModule(wasmDir, fail) {
  const mjs = path.join(wasmDir, 'orbel-runtime.mjs');
  if (!fs.existsSync(mjs)) fail(`no module at ${mjs} (build it, or set ORBEL_WASM_DIR)`);
  const factory = (await import(pathToFileURL(mjs).href)).default;
  return factory({ wasmBinary: fs.readFileSync(path.join(wasmDir, 'orbel-runtime.wasm')) });
}
