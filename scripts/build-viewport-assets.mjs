#!/usr/bin/env node
// Builds what the editor's viewport serves beside its bundle:
//   editor/public/ibl/<preset>_ibl.ktx, <preset>_skybox.ktx  lighting environments baked by cmgen
//   editor/public/materials/<name>.filamat                    the viewport's own materials, by matc
//   editor/public/filament/filament.js, filament.wasm         the renderer's web build, side by side
//                                                             (its loader looks for the .wasm beside the .js)
// Work whose outputs are newer than its inputs is skipped, so an incremental build costs nothing.
//   node scripts/build-viewport-assets.mjs [--force]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const editor = path.join(root, 'editor');
const publicDir = path.join(editor, 'public');
const force = process.argv.includes('--force');
const requireFromEditor = createRequire(path.join(editor, 'package.json'));

// Each preset bakes one CC0 map of @pmndrs/assets, chosen for its light:
//   studio   "studio"     softboxes in a white room, even neutral light
//   indoor   "apartment"  a furnished room lit warm through windows
//   outdoor  "park"       blue sky with the sun, green ground
//   overcast "city"       a grey sky with no sun disc (brightest texel about 11, so soft shadows)
//   sunset   "sunset"     low orange sun
//   night    "night"      dark sky with a few lamps
const ENVIRONMENT_PRESETS = {
  studio: 'studio',
  indoor: 'apartment',
  outdoor: 'park',
  overcast: 'city',
  sunset: 'sunset',
  night: 'night',
};

const MATERIALS = ['overlay', 'handle', 'grid', 'clay'];

function log(message) {
  console.log(`[viewport-assets] ${message}`);
}

/** True when every output exists and is newer than every input. */
function upToDate(inputs, outputs) {
  if (force) return false;
  let newestInput = 0;
  for (const input of inputs) newestInput = Math.max(newestInput, fs.statSync(input).mtimeMs);
  return outputs.every((output) => fs.existsSync(output) && fs.statSync(output).mtimeMs >= newestInput);
}

/** Runs a tool with an argument list (no shell); a failure stops the build with the tool's own words. */
function run(tool, args) {
  const result = spawnSync(tool, args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
  if (result.error) throw new Error(`${tool}: ${result.error.message}`);
  if (result.status !== 0) {
    const said = `${result.stderr ?? ''}${result.stdout ?? ''}`.trim().split('\n').slice(-8).join('\n');
    throw new Error(`${tool} ${args.join(' ')} exited with ${result.status}\n${said}`);
  }
}

/** The EXR bytes of a `data:application/exr;base64,…` module of @pmndrs/assets. */
async function exrBytes(modulePath) {
  const { default: dataUrl } = await import(pathToFileURL(modulePath).href);
  const comma = typeof dataUrl === 'string' ? dataUrl.indexOf(',') : -1;
  if (comma < 0 || !dataUrl.startsWith('data:')) throw new Error(`${modulePath}: not a base64 data URL`);
  return new Uint8Array(Buffer.from(dataUrl.slice(comma + 1), 'base64'));
}

async function bakeEnvironments() {
  const outDir = path.join(publicDir, 'ibl');
  fs.mkdirSync(outDir, { recursive: true });
  const hdrify = await import(pathToFileURL(requireFromEditor.resolve('hdrify')).href);
  const assetsDir = path.dirname(requireFromEditor.resolve('@pmndrs/assets/package.json'));
  const script = fileURLToPath(import.meta.url);
  for (const [preset, map] of Object.entries(ENVIRONMENT_PRESETS)) {
    const source = path.join(assetsDir, 'hdri', `${map}.exr.js`);
    const targets = {
      ibl: path.join(outDir, `${preset}_ibl.ktx`),
      skybox: path.join(outDir, `${preset}_skybox.ktx`),
    };
    if (upToDate([source, script], Object.values(targets))) continue;
    log(`baking ${preset} from ${map}.exr …`);
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-ibl-'));
    try {
      // cmgen cannot read these maps' EXR compression, so it gets Radiance .hdr instead.
      const image = hdrify.readExr(await exrBytes(source));
      const hdrPath = path.join(work, `${preset}.hdr`);
      fs.writeFileSync(hdrPath, hdrify.writeHdr(image));
      // cmgen names its outputs after the deploy folder: <folder>/<folder>_ibl.ktx and _skybox.ktx.
      const deploy = path.join(work, preset);
      run('cmgen', ['--quiet', '--format=ktx', '--size=256', `--deploy=${deploy}`, hdrPath]);
      for (const [kind, target] of Object.entries(targets)) {
        const written = path.join(deploy, `${preset}_${kind}.ktx`);
        if (!fs.existsSync(written)) throw new Error(`cmgen wrote no ${path.basename(written)} for ${preset}`);
        // Copy then rename inside the output folder, so a served file is never half written.
        const partial = `${target}.partial`;
        fs.copyFileSync(written, partial);
        fs.renameSync(partial, target);
      }
      log(`  ${preset}: ${Object.values(targets).map((t) => `${path.basename(t)} ${fs.statSync(t).size} B`).join(', ')}`);
    } finally {
      fs.rmSync(work, { recursive: true, force: true });
    }
  }
}

function compileMaterials() {
  const outDir = path.join(publicDir, 'materials');
  fs.mkdirSync(outDir, { recursive: true });
  for (const name of MATERIALS) {
    const source = path.join(editor, 'viewport-materials', `${name}.mat`);
    const target = path.join(outDir, `${name}.filamat`);
    if (upToDate([source], [target])) continue;
    log(`compiling ${name}.mat`);
    // The web build runs OpenGL ES 3.0 shaders (WebGL2): the mobile family of the OpenGL backend.
    const partial = `${target}.partial`;
    run('matc', ['--platform', 'mobile', '--api', 'opengl', '--output', partial, source]);
    fs.renameSync(partial, target);
  }
}

function copyRenderer() {
  const outDir = path.join(publicDir, 'filament');
  fs.mkdirSync(outDir, { recursive: true });
  const packageDir = path.dirname(requireFromEditor.resolve('filament/package.json'));
  for (const file of ['filament.js', 'filament.wasm']) {
    const source = path.join(packageDir, file);
    const target = path.join(outDir, file);
    if (upToDate([source], [target])) continue;
    log(`copying ${file}`);
    fs.copyFileSync(source, target);
  }
}

async function main() {
  await bakeEnvironments();
  compileMaterials();
  copyRenderer();
  log('ready');
}

main().catch((err) => {
  console.error(`[viewport-assets] ${err.message ?? err}`);
  process.exit(1);
});
