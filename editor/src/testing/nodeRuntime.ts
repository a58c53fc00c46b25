// What the Node test suites share to reach the real WebAssembly module and the
// real models beside the project.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import type { RuntimeSource } from '../runtime/runtime';
import type { RuntimeModuleFactory } from '../runtime/types';

// ORBEL_WASM_DIR points the suites at another build of the module.
export const wasmDir = process.env.ORBEL_WASM_DIR ?? path.resolve(__dirname, '../../../build/wasm');
export const modelsDir = path.resolve(__dirname, '../../../../shared/models');

/** The module from the build folder, loaded the way the editor loads it. */
export function nodeRuntimeSource(wasmFile = 'orbel-runtime.wasm'): RuntimeSource {
  return {
    factory: async () =>
      ((await import(/* @vite-ignore */ pathToFileURL(path.join(wasmDir, 'orbel-runtime.mjs')).href)) as {
        default: RuntimeModuleFactory;
      }).default,
    wasmBinary: async () => fs.promises.readFile(path.join(wasmDir, wasmFile)),
  };
}

/** A real model's bytes, read in place. */
export function modelBytes(name: string): Uint8Array {
  return new Uint8Array(fs.readFileSync(path.join(modelsDir, name)));
}
