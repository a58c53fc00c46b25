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

// A stored archive of `manifest` with the smallest glTF document a scene
// loads with (one 12-byte buffer), written by the module itself.
export function storedScene(module, manifest, fail) {
  const gltf = {
    asset: { version: '2.0' },
    buffers: [{ uri: 'scene.bin', byteLength: 12 }],
    bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: 12 }],
    accessors: [{ bufferView: 0, componentType: 5126, count: 1, type: 'VEC3' }],
  };
  const text = new TextEncoder();
  const envelope = module.writeStoredArchive([
    { name: 'manifest.json', data: text.encode(JSON.stringify(manifest)) },
    { name: 'scene.gltf', data: text.encode(JSON.stringify(gltf)) },
    { name: 'scene.bin', data: new Uint8Array(12) },
  ]);
  if (envelope.error) fail(`writeStoredArchive: ${envelope.error.message}`);
  return envelope.bytes;
}
