// Procedural geometry against three.js generating the same shapes in Node,
// with the native figures of bench_procedural measured in the same run:
//   sphere  SphereGeometry(0.5, 64, 32)  vs a 64-meridian sphere, on the road
//           a web page takes to a drawable mesh (built in module memory and
//           read through typed views) and, as a second row, built into a
//           datablock and its blob (copied out of the module)
//   holed   ExtrudeGeometry of a rounded 2 × 2 square with a round hole,
//           depth 0.2, bevel 0.05 in 3 segments  vs the same extrusion
//   text    ExtrudeGeometry of the glyph outlines of 200 characters  vs
//           laying the text out in DejaVu Sans and extruding it
// Ratios above 1 mean Orbel is faster. Goals: natively ≥ 2×, WebAssembly ≥ 1×.
//
// Environment: ORBEL_WASM_DIR, ORBEL_BENCH_DIR, ORBEL_BENCH_SECONDS (as the
// other scripts). Times are CPU time, each the median of five samples.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { loadRuntimeModule } from './lib/module.mjs';
import { cpuSeconds, nativeMedians } from './lib/native.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const wasmDir = path.resolve(process.env.ORBEL_WASM_DIR ?? path.join(root, 'build/wasm'));
const benchDir = path.resolve(process.env.ORBEL_BENCH_DIR ?? path.join(root, 'build/bench'));
const sampleSeconds = Number(process.env.ORBEL_BENCH_SECONDS ?? '0.2');
const fontFile = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf';

function fail(message) {
  console.error(`procedural_three: ${message}`);
  process.exit(1);
}

const require = createRequire(path.join(root, 'editor/package.json'));
// The ES module build: resolving through `require` gives the CommonJS one,
// whose classes Node's import would only see under `default`.
const THREE = await import(
  pathToFileURL(path.join(path.dirname(require.resolve('three')), 'three.module.js')).href
);

// Median microseconds per call of `fn` over five samples, after a sample's
// worth of calls to warm it up (so the first row does not pay the JIT's way in).
function measure(fn) {
  const warm = cpuSeconds();
  while (cpuSeconds() - warm < sampleSeconds) fn();
  const samples = [];
  for (let s = 0; s < 5; s++) {
    let calls = 0;
    const start = cpuSeconds();
    let now = start;
    while (now - start < sampleSeconds) {
      fn();
      calls++;
      now = cpuSeconds();
    }
    samples.push(((now - start) / calls) * 1e6);
  }
  return samples.sort((a, b) => a - b)[2];
}

function call(module, op, args) {
  const envelope = module.proceduralCall(op, JSON.stringify(args));
  if (envelope.error) fail(`${op}: ${envelope.error.message}`);
  return envelope;
}

const module = await loadRuntimeModule(wasmDir, fail);
const fontBase64 = fs.readFileSync(fontFile).toString('base64');
let text = '';
while (text.length < 200) text += 'Sphinx of black quartz, judge my vow. ';
text = text.slice(0, 200);
const textRecipe = { type: 'text', text, font: '01HZX3K9Q7M2N4P6R8S0T1V3W5', maxWidth: 4.0 };
const holedRecipes = [
  { type: 'spline', shape: { type: 'rectangle', width: 2, height: 2, rounding: 0.3 } },
  { type: 'spline', shape: { type: 'ellipse', radius: 0.6 } },
];
const holedSpec = { depth: 0.2, fillet: { enabled: true, radius: 0.05, segments: 3 } };

// three.js shapes: the same rounded square and hole, and the glyph outlines
// of the text (as our layout places them) turned into shapes with holes.
function roundedSquare() {
  const s = new THREE.Shape();
  const h = 1, r = 0.3;
  s.moveTo(-h + r, -h);
  s.lineTo(h - r, -h);
  s.absarc(h - r, -h + r, r, -Math.PI / 2, 0, false);
  s.lineTo(h, h - r);
  s.absarc(h - r, h - r, r, 0, Math.PI / 2, false);
  s.lineTo(-h + r, h);
  s.absarc(-h + r, h - r, r, Math.PI / 2, Math.PI, false);
  s.lineTo(-h, -h + r);
  s.absarc(-h + r, -h + r, r, Math.PI, 1.5 * Math.PI, false);
  const hole = new THREE.Path();
  hole.absarc(0, 0, 0.6, 0, Math.PI * 2, true);
  s.holes.push(hole);
  return s;
}
const outline = JSON.parse(call(module, 'contourOutline', [textRecipe, fontBase64]).json);
const glyphPath = new THREE.ShapePath();
{
  const p = outline.positions;
  const idx = outline.indices;
  let loopStart = -1;
  for (let k = 0; k < idx.length; k += 2) {
    const a = idx[k], b = idx[k + 1];
    if (loopStart < 0) {
      loopStart = a;
      glyphPath.moveTo(p[3 * a], p[3 * a + 1]);
    }
    if (b === loopStart) loopStart = -1;
    else glyphPath.lineTo(p[3 * b], p[3 * b + 1]);
  }
}
const glyphShapes = glyphPath.toShapes(false);

const sphereRecipe = { type: 'sphere', radius: 0.5, segments: 64 };
let viewed = 0;
const rows = [
  {
    name: 'sphere 64 × 32 (typed views)',
    native: 'BM_ProceduralSphere64x32Typed',
    three: () => new THREE.SphereGeometry(0.5, 64, 32).dispose(),
    wasm: () => {
      const mesh = module.proceduralMeshTyped(JSON.stringify(sphereRecipe));
      if (mesh.error) fail(`proceduralMeshTyped: ${mesh.error.message}`);
      viewed += mesh.positions.length + mesh.normals.length + mesh.uvs.length + mesh.indices.length;
    },
  },
  {
    name: 'sphere 64 × 32 (datablock blob)',
    native: 'BM_ProceduralSphere64x32',
    three: () => new THREE.SphereGeometry(0.5, 64, 32).dispose(),
    wasm: () => call(module, 'buildProceduralDatablock', [sphereRecipe, '0190a6c2-7d4e-7a1b-9c3d-5e6f7a8b9c0d', 'Ball']),
  },
  {
    name: 'extruded, bevelled, with a hole',
    native: 'BM_ProceduralExtrudeHoledBevelled',
    three: () =>
      new THREE.ExtrudeGeometry(roundedSquare(), {
        depth: 0.2, bevelEnabled: true, bevelThickness: 0.05, bevelSize: 0.05, bevelSegments: 3, curveSegments: 9,
      }).dispose(),
    wasm: () => call(module, 'extrudeContours', [holedSpec, holedRecipes]),
  },
  {
    name: '200 characters extruded',
    native: 'BM_ProceduralText200Extruded',
    three: () => new THREE.ExtrudeGeometry(glyphShapes, { depth: 0.02, bevelEnabled: false, curveSegments: 1 }).dispose(),
    wasm: () => call(module, 'extrudeContours', [{}, [textRecipe], fontBase64]),
  },
];

const native = nativeMedians(path.join(benchDir, 'bench_procedural'), rows.map((r) => r.native), sampleSeconds, fail);
console.log('workload                          three.js µs   wasm µs  native µs   three/wasm  three/native');
for (const r of rows) {
  const three = measure(r.three);
  const wasm = measure(r.wasm);
  const nat = native[r.native];
  console.log(
    `${r.name.padEnd(32)} ${three.toFixed(1).padStart(11)} ${wasm.toFixed(1).padStart(9)} ${nat.toFixed(1).padStart(10)}` +
      ` ${(three / wasm).toFixed(2).padStart(11)}× ${(three / nat).toFixed(2).padStart(12)}×`,
  );
}
// The views were read on every call (and a sphere has vertices).
if (viewed === 0) fail('the typed sphere came back empty');
