import type { CoreInfo, RuntimeModule, RuntimeModuleFactory } from './types';

export type { CoreInfo } from './types';

/** Typed access to the runtime core; every editor and test caller goes through this. */
export class OrbelRuntime {
  constructor(private readonly module: RuntimeModule) {}

  coreInfo(): CoreInfo {
    return JSON.parse(this.module.coreInfoJson()) as CoreInfo;
  }

  formatVersion(): string {
    return this.module.formatVersion();
  }
}

export interface RuntimeSource {
  /** Loads the module's ES factory (a dynamic import in browsers, a file import in Node). */
  factory: () => Promise<RuntimeModuleFactory>;
  /** The .wasm bytes; handing them over avoids the loader's own fetch, which fails in Node. */
  wasmBinary: () => Promise<ArrayBuffer | Uint8Array>;
}

export async function loadRuntime(source: RuntimeSource): Promise<OrbelRuntime> {
  const [factory, wasmBinary] = await Promise.all([source.factory(), source.wasmBinary()]);
  const module = await factory({ wasmBinary });
  return new OrbelRuntime(module);
}

/** Where the bundled editor finds the module: copied beside the other assets at build time. */
export const RUNTIME_MODULE_PATH = '/assets/wasm/orbel-runtime.mjs';
export const RUNTIME_WASM_PATH = '/assets/wasm/orbel-runtime.wasm';

export function browserRuntimeSource(base: string = globalThis.location?.href ?? '/'): RuntimeSource {
  const moduleUrl = new URL(RUNTIME_MODULE_PATH, base).href;
  const wasmUrl = new URL(RUNTIME_WASM_PATH, base).href;
  return {
    factory: async () => {
      const mod = (await import(/* @vite-ignore */ moduleUrl)) as { default: RuntimeModuleFactory };
      return mod.default;
    },
    wasmBinary: async () => {
      const response = await fetch(wasmUrl);
      if (!response.ok) throw new Error(`${wasmUrl}: HTTP ${response.status}`);
      return response.arrayBuffer();
    },
  };
}

let shared: Promise<OrbelRuntime> | undefined;

/**
 * Starts the runtime core once; later callers wait on the same promise. A failed
 * start stays failed for this page so every caller sees the same error.
 */
export function startRuntime(source: RuntimeSource = browserRuntimeSource()): Promise<OrbelRuntime> {
  shared ??= loadRuntime(source);
  return shared;
}

/** Test seam: forget the shared start so a test can start again with another source. */
export function resetRuntimeForTests(): void {
  shared = undefined;
}
