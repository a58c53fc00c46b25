// Reads the real models in place (../shared/models) and checks the tagged copy with an independent glTF reader.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { NodeIO } from '@gltf-transform/core';
import { describe, expect, it } from 'vitest';
import { drawnNodes, nodePolygonCounts, nodeTag, parseGlb, subtreeNodes, tagNodes, writeGlb } from './glb';
import { sumCounts } from './polygonReadout';

const models = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../shared/models');
const model = (name: string) => new Uint8Array(fs.readFileSync(path.join(models, name)));

describe('viewport GLB', () => {
  it('counts the helmet as 15,452 triangles over 14,556 vertices', () => {
    const { json } = parseGlb(model('DamagedHelmet.glb'));
    const counts = nodePolygonCounts(json);
    expect(sumCounts(drawnNodes(json).map((i) => counts[i]))).toEqual({ triangles: 15452, vertices: 14556 });
  });

  it.each(['ShapeCollection.glb', 'TwoCubes.glb', 'chr_knight.glb'])('counts %s as an independent reader does', async (name) => {
    const bytes = model(name);
    const doc = await new NodeIO().readBinary(bytes);
    let triangles = 0;
    let vertices = 0;
    for (const node of doc.getRoot().listNodes()) {
      for (const p of node.getMesh()?.listPrimitives() ?? []) {
        vertices += p.getAttribute('POSITION')!.getCount();
        triangles += Math.floor((p.getIndices()?.getCount() ?? p.getAttribute('POSITION')!.getCount()) / 3);
      }
    }
    const { json } = parseGlb(bytes);
    const counts = nodePolygonCounts(json);
    expect(sumCounts(drawnNodes(json).map((i) => counts[i]))).toEqual({ triangles, vertices });
  });

  it('counts a hierarchy node by node and by subtree', () => {
    const { json } = parseGlb(model('ShapeCollection.glb'));
    const counts = nodePolygonCounts(json);
    expect(counts).toHaveLength(json.nodes!.length);
    const all = sumCounts(drawnNodes(json).map((i) => counts[i]));
    expect(all.triangles).toBeGreaterThan(0);
    const withMesh = json.nodes!.findIndex((n) => n.mesh !== undefined);
    expect(sumCounts(subtreeNodes(json, [withMesh]).map((i) => counts[i])).triangles).toBeGreaterThanOrEqual(counts[withMesh].triangles);
  });

  it('names every node by its index in a copy an independent reader accepts, mesh data unchanged', async () => {
    const original = model('ShapeCollection.glb');
    const tagged = tagNodes(original);
    expect(tagged.byteLength % 4).toBe(0);
    const io = new NodeIO();
    const before = await io.readBinary(original);
    const after = await io.readBinary(tagged);
    const names = after.getRoot().listNodes().map((n) => n.getName());
    expect(names).toEqual(before.getRoot().listNodes().map((_, i) => nodeTag(i)));
    const positions = (doc: typeof before) =>
      doc.getRoot().listMeshes().flatMap((m) => m.listPrimitives().map((p) => Array.from(p.getAttribute('POSITION')!.getArray()!)));
    expect(positions(after)).toEqual(positions(before));
    expect(parseGlb(original).json.nodes!.map((n) => n.name)).not.toEqual(names); // the source is left alone
  });

  it.each([
    ['a short file', new Uint8Array(8)],
    ['another format', new TextEncoder().encode('{"asset":{"version":"2.0"}}   ')],
    ['a chunk longer than the file', (() => {
      const glb = writeGlb({ asset: { version: '2.0' } }, null);
      new DataView(glb.buffer).setUint32(12, 9999, true);
      return glb;
    })()],
  ])('refuses %s', (_name, bytes) => {
    expect(() => parseGlb(bytes)).toThrow();
  });
});
