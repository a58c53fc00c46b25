// Scene archives and module loading for tests of the runtime handle in Node.
// The module comes from the build folder, or from ORBEL_WASM_DIR when set.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import type { BindingsModule } from './catalogue';
import { RuntimeHandle, RuntimeHandleError, type RuntimeHandleModule } from './handle';
import type { NamedFile, RuntimeModule, RuntimeModuleFactory } from './types';

export const wasmDir = process.env.ORBEL_WASM_DIR ?? path.resolve(__dirname, '../../../build/wasm');

/** The native tool the module is compared with. */
export const orbelBin = process.env.ORBEL_BIN ?? path.resolve(__dirname, '../../../build/bin/orbel');

/** Runs the native tool; its output and exit status. */
export function runOrbel(args: string[], stdin?: string): { stdout: string; status: number | null } {
  // Session answers carry whole meshes as base64: far past the default 1 MiB of output.
  const result = spawnSync(orbelBin, args, { input: stdin, encoding: 'utf8', maxBuffer: 1 << 30 });
  if (result.error) throw result.error;
  return { stdout: result.stdout, status: result.status };
}

// JSON text without the whitespace between tokens: the tool's indented output in
// the module's compact form. Strings, numbers and key order are left as written.
export function compactJson(text: string): string {
  let out = '';
  let inString = false;
  let escaped = false;
  for (const c of text) {
    if (inString) {
      out += c;
      if (escaped) escaped = false;
      else if (c === '\\') escaped = true;
      else if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
      out += c;
    } else if (c !== ' ' && c !== '\n' && c !== '\r' && c !== '\t') {
      out += c;
    }
  }
  return out;
}

// The stateless catalogue, graph and audio entry rides on the same module.
export type TestModule = RuntimeModule & RuntimeHandleModule & BindingsModule;

export async function loadTestModule(): Promise<TestModule> {
  const url = pathToFileURL(path.join(wasmDir, 'orbel-runtime.mjs')).href;
  const factory = ((await import(/* @vite-ignore */ url)) as { default: RuntimeModuleFactory }).default;
  const wasmBinary = await fs.promises.readFile(path.join(wasmDir, 'orbel-runtime.wasm'));
  return (await factory({ wasmBinary })) as TestModule;
}

let uuidCounter = 0;
function uuid(): string {
  uuidCounter += 1;
  return `0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d${uuidCounter.toString(16).padStart(4, '0')}`;
}

/** One `bindings` record; `extra` adds fields such as min / max / options. */
export function input(id: string, kind: string, value?: unknown, extra: Record<string, unknown> = {}): Record<string, unknown> {
  const def: Record<string, unknown> = { kind };
  if (value !== undefined) def.value = value;
  return { id, uuid: uuid(), kind, default: def, ...extra };
}

export function manifestWith(bindings: Record<string, unknown>[], extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { manifestVersion: 7, orbelRuntimeVersion: '0.72.0', scene: {}, bindings, ...extra };
}

const gltf = {
  asset: { version: '2.0' },
  buffers: [{ uri: 'scene.bin', byteLength: 12 }],
  bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: 12 }],
  accessors: [{ bufferView: 0, componentType: 5126, count: 1, type: 'VEC3' }],
};

/** The scene's entries; `binBytes` shorter than 12 makes the 3D content damaged. */
export function sceneEntries(manifest: Record<string, unknown>, binBytes = 12): NamedFile[] {
  const text = new TextEncoder();
  return [
    { name: 'manifest.json', data: text.encode(JSON.stringify(manifest)) },
    { name: 'scene.gltf', data: text.encode(JSON.stringify(gltf)) },
    { name: 'scene.bin', data: new Uint8Array(binBytes) },
  ];
}

export function sceneArchive(module: RuntimeModule, manifest: Record<string, unknown>, binBytes = 12): Uint8Array {
  const envelope = module.writeStoredArchive(sceneEntries(manifest, binBytes));
  if (!envelope.bytes) throw new Error(`writeStoredArchive: ${envelope.error?.message ?? 'no bytes'}`);
  return envelope.bytes;
}

/** The scene's archive with DejaVu Sans (installed by fonts-dejavu-core) stored at `fontFile`. */
export function sceneArchiveWithDejaVu(module: RuntimeModule, manifest: Record<string, unknown>, fontFile: string): Uint8Array {
  const font = new Uint8Array(fs.readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'));
  const envelope = module.writeStoredArchive([...sceneEntries(manifest), { name: fontFile, data: font }]);
  if (!envelope.bytes) throw new Error(`writeStoredArchive: ${envelope.error?.message ?? 'no bytes'}`);
  return envelope.bytes;
}

/** A scene with one input of every kind a host writes. */
export function mixedInputs(): Record<string, unknown>[] {
  return [
    input('speed', 'number', 0, { min: 0, max: 1 }),
    input('lit', 'bool', false),
    input('spot', 'vec3', [0, 0, 0]),
    input('turn', 'quat', [0, 0, 0, 1]),
    input('tint', 'color', { r: 1, g: 1, b: 1 }),
    input('mode', 'enum', 'calm', { options: ['calm', 'busy'] }),
    input('tap', 'trigger'),
    input('photo', 'image'),
    input('title', 'string', 'hi', { maxLength: 5 }),
    input('boost', 'number', 0),
  ];
}

/** Each request through a handle of the module on `archive`, answered as `orbel session` prints it. */
export function sessionLines(
  module: RuntimeHandleModule,
  archive: Uint8Array,
  requests: readonly (readonly [string, unknown[]])[],
): string[] {
  const handle = RuntimeHandle.open(module, archive);
  const lines = requests.map(([op, args]) => {
    try {
      return `{"ok":${handle.callText(op, args)}}`;
    } catch (e) {
      if (!(e instanceof RuntimeHandleError)) throw e;
      return JSON.stringify({ error: { kind: e.kind, message: e.message } });
    }
  });
  handle.free();
  return lines;
}
