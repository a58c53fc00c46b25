import { ExprEngine } from './engine';
import type { ExprModuleFactory } from './types';

export { ExprEngine } from './engine';
export type * from './types';

/** Where the `orbel-expr` module comes from (the same pattern as the runtime's source). */
export interface ExprSource {
  factory: () => Promise<ExprModuleFactory>;
  /** The .wasm bytes; handing them over avoids the loader's own fetch, which fails in Node. */
  wasmBinary: () => Promise<ArrayBuffer | Uint8Array>;
}

/** Loads the standalone expression module, for formula fields that need no scene. */
export async function loadExpr(source: ExprSource): Promise<ExprEngine> {
  const [factory, wasmBinary] = await Promise.all([source.factory(), source.wasmBinary()]);
  return new ExprEngine(await factory({ wasmBinary }));
}

/** Copied beside the other assets at build time, next to the runtime module. */
export const EXPR_MODULE_PATH = '/assets/wasm/orbel-expr.mjs';
export const EXPR_WASM_PATH = '/assets/wasm/orbel-expr.wasm';

export function browserExprSource(base: string = globalThis.location?.href ?? '/'): ExprSource {
  const moduleUrl = new URL(EXPR_MODULE_PATH, base).href;
  const wasmUrl = new URL(EXPR_WASM_PATH, base).href;
  return {
    factory: async () => ((await import(/* @vite-ignore */ moduleUrl)) as { default: ExprModuleFactory }).default,
    wasmBinary: async () => {
      const response = await fetch(wasmUrl);
      if (!response.ok) throw new Error(`${wasmUrl}: HTTP ${response.status}`);
      return response.arrayBuffer();
    },
  };
}

let shared: Promise<ExprEngine> | undefined;

/** Starts the expression module once per page; later callers share the first start. */
export function startExpr(source: ExprSource = browserExprSource()): Promise<ExprEngine> {
  shared ??= loadExpr(source);
  return shared;
}

/** Test seam: forget the shared start. */
export function resetExprForTests(): void {
  shared = undefined;
}
