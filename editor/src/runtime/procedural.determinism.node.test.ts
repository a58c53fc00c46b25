// Every host builds the same bytes from the same recipe: the hashes of
// `proceduralStats`, the meshes a handle built, its bends and its extrusions
// (a text in the scene's font and two splines, filleted front and back,
// followed through a keyed text size and picked) are the same in the
// WebAssembly module and in the native tool's session.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { RuntimeHandle } from './handle';
import { loadTestModule, orbelBin, runOrbel, sceneArchive, sceneArchiveWithDejaVu, sessionLines, type TestModule } from './handle_fixtures';

let module: TestModule;
let workDir: string;

beforeAll(async () => {
  if (!fs.existsSync(orbelBin)) throw new Error(`the native tool is missing at ${orbelBin} (build it, or set ORBEL_BIN)`);
  module = await loadTestModule();
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-procedural-'));
});

afterAll(() => {
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

const recipes: Record<string, unknown>[] = [
  { type: 'sphere', radius: 0.5, segments: 24 },
  { type: 'sphere', radius: 1.25, segments: 256 },
  { type: 'sphere', radius: 0.7, segments: 5, topology: 'hemisphere' },
  { type: 'sphere', radius: 2, segments: 64, topology: 'icosahedron' },
  { type: 'sphere', radius: 2, segments: 9, topology: 'hexahedron' },
  { type: 'cube', size: [1, 0.2, 1], segments: [3, 2, 1], fillet: { enabled: true, radius: 0.3, segments: 7 } },
  { type: 'cube', size: [2, 1, 1], segments: [1, 1, 1],
    fillet: { enabled: true, radius: 0.25, segments: 6, profile: { points: [{ x: 0, y: 1, tangentOut: [0, -0.55] }, { x: 1, y: 0, tangentIn: [-0.55, 0] }] } } },
  { type: 'plane', size: [3, 1.5], segments: [17, 9], orientation: 'negX' },
  { type: 'spline', shape: { type: 'ellipse', radius: 0.5, radiusY: 0.2 }, interpolation: { mode: 'uniform', points: 11 } },
  { type: 'spline', shape: { type: 'polygon', radius: 1, sides: 7, rounding: 0.2 }, interpolation: { mode: 'subdivided', angle: 3, maxLength: 0.03 } },
  { type: 'spline', shape: { type: 'star', inner: 0.3, outer: 1, points: 12 } },
];

// The manifest sections of a 1 s clip, played from the start, keying `property` of the object at
// `target` from `from` to `to` (the clip's and the state's uuids given).
function keyedOnPlay(target: string, property: string, from: number, to: number, [clip, state]: string[]) {
  const key = (time: number, value: number) => ({ time, value: { kind: 'number', value } });
  return {
    timelines: [{
      id: 'grow', uuid: clip, duration: 1,
      keyedObjects: [{ target, channels: [{ property, valueKind: 'number', keyframes: [key(0, from), key(1, to)] }] }],
    }],
    scene: {
      stateMachines: [{ id: 'main', layers: [{ id: 'base', initialStateId: 'on', states: [{ id: 'on', uuid: state, clipRef: 'grow', captureMeta: {} }] }] }],
    },
  };
}

describe('procedural bytes are the same natively and in WebAssembly', () => {
  it('gives the same proceduralStats hashes for every recipe', () => {
    const ours = recipes.map((r) => {
      const envelope = module.proceduralCall('proceduralStats', JSON.stringify([r]));
      if (envelope.error) throw new Error(envelope.error.message);
      return `{"ok":${envelope.json}}`;
    });
    const manifest = { manifestVersion: 7, orbelRuntimeVersion: '0.72.0', scene: {} };
    const archive = path.join(workDir, 'empty.orb');
    fs.writeFileSync(archive, sceneArchive(module, manifest));
    const stdin = recipes.map((r) => JSON.stringify({ op: 'proceduralStats', args: [r] })).join('\n') + '\n';
    const native = runOrbel(['session', archive], stdin);
    expect(native.status).toBe(0);
    expect(native.stdout.split('\n').filter((line) => line !== '')).toEqual(ours);
  });

  it('hands out the same mesh bytes from a running handle', () => {
    const uid = (n: number) => `0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d${(0x3400 + n).toString(16)}`;
    const solids = recipes.filter((r) => r.type !== 'spline');
    const manifest = {
      manifestVersion: 7,
      orbelRuntimeVersion: '0.72.0',
      scene: {},
      datablocks: solids.map((r, i) => ({ uid: uid(i), procedural: r })),
    };
    const archive = path.join(workDir, 'solids.orb');
    fs.writeFileSync(archive, sceneArchive(module, manifest));
    const requests = solids.map((_r, i) => ({ op: 'parametricMesh', args: [uid(i)] }));
    const handle = RuntimeHandle.open(module, fs.readFileSync(archive));
    const ours = requests.map((q) => `{"ok":${handle.callText(q.op, q.args)}}`);
    handle.free();
    const native = runOrbel(['session', archive], requests.map((q) => JSON.stringify(q)).join('\n') + '\n');
    expect(native.stdout.split('\n').filter((line) => line !== '')).toEqual(ours);
  });

  it('builds a text in the scene\'s font and follows a keyed radius tick by tick alike', () => {
    const uid = (n: number) => `0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d${(0x3500 + n).toString(16)}`;
    const [font, title, ball] = [uid(1), uid(2), uid(3)];
    const fontFile = `assets/fonts/${font}.ttf`;
    const manifest = {
      manifestVersion: 7,
      orbelRuntimeVersion: '0.72.0',
      fonts: [{ uid: font, family: 'DejaVu Sans', style: 'Book', file: fontFile }],
      datablocks: [
        { uid: title, procedural: { type: 'text', text: 'Orbel ﬁne 漢', font, size: 0.3, tracking: 0.05, align: 'center' } },
        { uid: ball, procedural: { type: 'sphere', radius: 0.5, segments: 32 } },
      ],
      ...keyedOnPlay(`/datablocks/${ball}`, 'procedural/radius', 0.5, 1.7, [uid(4), uid(5)]),
    };
    const bytes = sceneArchiveWithDejaVu(module, manifest, fontFile);
    const archive = path.join(workDir, 'text.orb');
    fs.writeFileSync(archive, bytes);
    const tickNs = 1e9 / 60;
    const requests: { op: string; args: unknown[] }[] = [{ op: 'parametricMesh', args: [title] }];
    for (let tick = 0; tick < 4; tick++) {
      requests.push({ op: 'tick', args: [Math.round(tick * tickNs)] });
      requests.push({ op: 'parametricRevisions', args: [] });
      requests.push({ op: 'parametricMesh', args: [ball] });
    }
    const handle = RuntimeHandle.open(module, bytes);
    const ours = requests.map((q) => `{"ok":${handle.callText(q.op, q.args)}}`);
    handle.free();
    const text = JSON.parse(ours[0]).ok;
    expect(text.type).toBe('text');
    expect(text.missing).toEqual(['漢']);
    expect(text.triangles).toBeGreaterThan(100);
    // Every tick keys a new radius.
    expect(ours.filter((_line, i) => requests[i].op === 'parametricRevisions').map((line) => JSON.parse(line).ok[ball])).toEqual([2, 3, 4, 5]);
    const native = runOrbel(['session', archive], requests.map((q) => JSON.stringify(q)).join('\n') + '\n');
    expect(native.status).toBe(0);
    expect(native.stdout.split('\n').filter((line) => line !== '')).toEqual(ours);
  });
  it('bends, outlines and fits a Bend alike', () => {
    const uid = (n: number) => `0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d${(0x3700 + n).toString(16)}`;
    const bends = [
      { id: 'arch', uuid: uid(1), params: { type: 'bend', strength: 73, angle: 31, origin: 'centerS', mode: 'unlimited' } },
      { id: 'tip', uuid: uid(2), params: { type: 'bend', strength: -120, size: [0.4, 1.7, 0.9], keepLength: true, alignment: 'auto' } },
    ];
    const manifest = {
      manifestVersion: 7,
      orbelRuntimeVersion: '0.72.0',
      scene: {},
      datablocks: [{ uid: uid(3), procedural: { type: 'sphere', radius: 0.6, segments: 20 } }],
      nodes: [
        { uid: uid(4), kind: 'mesh', datablock: uid(3), translation: [0.3, 1, -2], rotation: [0.2, 0.1, 0, 0.9746794344808963], children: [1, 2] },
        { uid: uid(5), kind: 'deformer', deformer: 'arch', translation: [0, 0.2, 0] },
        { uid: uid(6), kind: 'deformer', deformer: 'tip', rotation: [0, 0, 0.5, 0.8660254037844386] },
      ],
      deformers: bends,
    };
    const archive = path.join(workDir, 'bent.orb');
    fs.writeFileSync(archive, sceneArchive(module, manifest));
    // An uneven strip of points and normals, as float bytes.
    const points = new Float32Array(90).map((_v, i) => Math.sin(i * 1.7) * 1.3);
    const base64 = (f: Float32Array) => Buffer.from(f.buffer, f.byteOffset, f.byteLength).toString('base64');
    const requests: { op: string; args: unknown[] }[] = [
      ...bends.map((b) => ({ op: 'deformerBoxOutline', args: [b] })),
      ...bends.map((b) => ({ op: 'bendDisplayMesh', args: [b, { positions: base64(points), normals: base64(points) }] })),
      { op: 'deformDisplayReach', args: [manifest, 'tip'] },
      { op: 'deformerFit', args: ['arch'] },
      { op: 'deformerFit', args: ['tip'] },
      { op: 'deformerFit', args: ['arch', 'negZ'] },
      { op: 'deformedMesh', args: [uid(4)] },
    ];
    const handle = RuntimeHandle.open(module, fs.readFileSync(archive));
    const ours = requests.map((q) => `{"ok":${handle.callText(q.op, q.args)}}`);
    handle.free();
    // The stateless helpers answer the module's own entry the same way.
    for (let i = 0; i < 4; i++) {
      const envelope = module.proceduralCall(requests[i].op, JSON.stringify(requests[i].args));
      expect(`{"ok":${envelope.json}}`).toBe(ours[i]);
    }
    expect([6, 7].map((i) => JSON.parse(ours[i]).ok.axis)).toEqual(['negX', 'negZ']);
    const native = runOrbel(['session', archive], requests.map((q) => JSON.stringify(q)).join('\n') + '\n');
    expect(native.status).toBe(0);
    expect(native.stdout.split('\n').filter((line) => line !== '')).toEqual(ours);
  });

  it('builds, rebuilds and picks an extruded text and splines alike', () => {
    const uid = (n: number) => `0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d${(0x3800 + n).toString(16)}`;
    const [font, title, star, ring] = [uid(1), uid(2), uid(3), uid(4)];
    const fontFile = `assets/fonts/${font}.ttf`;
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
      ...keyedOnPlay(`/datablocks/${title}`, 'procedural/size', 0.5, 0.9, [uid(10), uid(11)]),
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
