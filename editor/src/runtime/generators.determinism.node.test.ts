// An extrusion builds the same bytes in every host: a text in the scene's
// font and two splines, filleted front and back, followed through a keyed
// text size and picked, alike in the WebAssembly module and the native
// tool's session.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { loadTestModule, orbelBin, runOrbel, sceneArchiveWithDejaVu, sessionLines, type TestModule } from './handle_fixtures';

let module: TestModule;
let workDir: string;

beforeAll(async () => {
  if (!fs.existsSync(orbelBin)) throw new Error(`the native tool is missing at ${orbelBin} (build it, or set ORBEL_BIN)`);
  module = await loadTestModule();
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-generators-'));
});

afterAll(() => {
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

describe('extrusions are the same natively and in WebAssembly', () => {
  it('builds, rebuilds and picks an extruded text and splines alike', () => {
    const uid = (n: number) => `0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d${(0x3800 + n).toString(16)}`;
    const [font, title, star, ring] = [uid(1), uid(2), uid(3), uid(4)];
    const fontFile = `assets/fonts/${font}.ttf`;
    const key = (time: number, value: number) => ({ time, value: { kind: 'number', value } });
    const manifest = {
      manifestVersion: 7,
      orbelRuntimeVersion: '0.72.0',
      fonts: [{ uid: font, family: 'DejaVu Sans', style: 'Book', file: fontFile }],
      datablocks: [
        { uid: title, procedural: { type: 'text', text: 'Oﬁ 8', font, size: 0.5, anchor: { h: 'center', v: 'middle' } } },
        { uid: star, procedural: { type: 'spline', shape: { type: 'star', inner: 0.3, outer: 0.6, points: 7 } } },
        { uid: ring, procedural: { type: 'spline', shape: { type: 'ellipse', radius: 0.2 }, interpolation: { mode: 'uniform', points: 5 } } },
      ],
      nodes: [
        { uid: uid(5), kind: 'generator', generator: 'sign', rotation: [0, 0.2588190451025208, 0, 0.9659258262890683], children: [1, 2, 3] },
        { uid: uid(6), kind: 'mesh', datablock: title },
        { uid: uid(7), kind: 'mesh', datablock: star, translation: [1.5, 0.2, 0], scale: [1, 1.5, 1] },
        { uid: uid(8), kind: 'mesh', datablock: ring, translation: [1.5, 0.2, 0] },
      ],
      generators: [{
        id: 'sign', uuid: uid(9), kind: 'extrude',
        extrude: { depth: 0.15, subdivisions: 2, fillet: { enabled: true, radius: 0.03, segments: 3 }, materials: { side: 'metal' } },
      }],
      timelines: [{
        id: 'grow', uuid: uid(10), duration: 1,
        keyedObjects: [{ target: `/datablocks/${title}`, channels: [{ property: 'procedural/size', valueKind: 'number', keyframes: [key(0, 0.5), key(1, 0.9)] }] }],
      }],
      scene: {
        stateMachines: [{ id: 'main', layers: [{ id: 'base', initialStateId: 'on', states: [{ id: 'on', uuid: uid(11), clipRef: 'grow', captureMeta: {} }] }] }],
      },
    };
    const bytes = sceneArchiveWithDejaVu(module, manifest, fontFile);
    const archive = path.join(workDir, 'sign.orb');
    fs.writeFileSync(archive, bytes);
    const camera = { position: [0, 0, 5], rotation: [0, 0, 0, 1], yfov: Math.PI / 2 };
    const requests: [string, unknown[]][] = [
      ['listGenerators', []],
      ['generatedGeometry', ['sign']],
      ['setViewport', [200, 200, camera]],
      ['pick', [123, 102]],
    ];
    for (let tick = 0; tick < 3; tick++) requests.push(['tick', [Math.round((tick * 1e9) / 60)]], ['listGenerators', []]);
    requests.push(['generatedGeometry', ['sign']], ['pick', [123, 102]], ['pick', [100, 100]]);
    const ours = sessionLines(module, bytes, requests);
    const built = JSON.parse(ours[1]).ok;
    expect(built.capsMissing).toBe(false);
    expect(built.parts.map((p: { triangles: number }) => p.triangles > 0)).toEqual([true, true, true, true]);
    // Each tick keys a new text size, so the extrusion builds again.
    expect([4, 6, 8].map((i) => JSON.parse(ours[i + 1]).ok[0].revision)).toEqual([2, 3, 4]);
    expect(JSON.parse(ours[3]).ok.node).toBe(uid(5));
    const native = runOrbel(['session', archive], requests.map(([op, args]) => JSON.stringify({ op, args })).join('\n') + '\n');
    expect(native.status).toBe(0);
    expect(native.stdout.split('\n').filter((line) => line !== '')).toEqual(ours);
  });
});
