/** The built-in empty scene that "Create empty scene" opens through the ordinary open path. */
export const EMPTY_SCENE_NAME = 'Untitled.glb';

export function emptySceneGlb(): Uint8Array {
  const json = JSON.stringify({
    asset: { version: '2.0', generator: 'Orbel editor — empty scene' },
    scenes: [{ name: 'Scene', nodes: [] }],
    scene: 0,
  });
  let chunk = new TextEncoder().encode(json);
  // The JSON chunk is padded with spaces to a multiple of four bytes.
  const padded = new Uint8Array(Math.ceil(chunk.byteLength / 4) * 4).fill(0x20);
  padded.set(chunk);
  chunk = padded;
  const out = new Uint8Array(12 + 8 + chunk.byteLength);
  const view = new DataView(out.buffer);
  view.setUint32(0, 0x46546c67, true); // "glTF"
  view.setUint32(4, 2, true);
  view.setUint32(8, out.byteLength, true);
  view.setUint32(12, chunk.byteLength, true);
  view.setUint32(16, 0x4e4f534a, true); // "JSON"
  out.set(chunk, 20);
  return out;
}
