/** What the runtime core reports about itself. */
export interface CoreInfo {
  formatVersion: string;
  structuralVersion: number;
  zlibVersion: string;
}

/** The raw embind surface of the `orbel-runtime` module; records cross as JSON text. */
export interface RuntimeModule {
  coreInfoJson(): string;
  formatVersion(): string;
}

/** The factory an Emscripten ES module exports by default. */
export type RuntimeModuleFactory = (options: {
  wasmBinary?: ArrayBuffer | Uint8Array;
  locateFile?: (path: string) => string;
}) => Promise<RuntimeModule>;
