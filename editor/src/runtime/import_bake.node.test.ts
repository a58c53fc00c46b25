// The importer and the baker through the real WebAssembly module: every glTF
// they write passes the Khronos validator with no error, counts survive import
// then bake, the module writes the same bytes as the native tool, and refusals
// arrive as OrbelError records.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { validateBytes, type ValidationReport } from 'gltf-validator';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { modelBytes as model, modelsDir, nodeRuntimeSource } from '../testing/nodeRuntime';
import { orbelBin } from './handle_fixtures';
import { loadRuntime, OrbelError, type OrbelRuntime } from './runtime';
import type { BakeHandle, ImportHandle } from './import_bake';


const source = nodeRuntimeSource();

function errorsOf(report: ValidationReport): string[] {
  return report.issues.messages.filter((m) => m.severity === 0).map((m) => `${m.code} ${m.pointer ?? ''}: ${m.message}`);
}

/** Validates a glTF JSON text whose external files are entries of `files`. */
async function validateGltf(text: Uint8Array, files: Map<string, Uint8Array>, uri = 'scene.gltf') {
  return validateBytes(text, {
    uri,
    format: 'gltf',
    maxIssues: 50,
    externalResourceFunction: async (ref: string) => {
      const data = files.get(decodeURIComponent(ref));
      if (!data) throw new Error(`not in the archive: ${ref}`);
      return data;
    },
  });
}

let runtime: OrbelRuntime;
let importer: ImportHandle;
let baker: BakeHandle;

beforeAll(async () => {
  runtime = await loadRuntime(source);
  importer = runtime.createImportHandle();
  baker = runtime.createBakeHandle();
});
afterAll(() => {
  importer.dispose();
  baker.dispose();
});

const importable = ['DamagedHelmet.glb', 'chr_knight.glb', 'ShapeCollection.glb', 'TwoCubes.glb', 'Box.glb',
  'BoxVertexColors.glb', 'BoxEmbedded.gltf', 'many-cubes.gltf'];

describe('import and bake in WebAssembly', () => {
  it.each(importable)('%s imports, bakes and validates with no error', async (name) => {
    const bytes = model(name);
    const source = JSON.parse(
      name.endsWith('.gltf') ? new TextDecoder().decode(bytes) : glbJson(bytes),
    ) as Record<string, unknown[] | undefined>;
    const count = (key: string) => (source[key] ?? []).length;

    const result = importer.import(bytes, { projectName: 'Model', seed: 11 });
    expect(result.sourceFormat).toBe(name.endsWith('.glb') ? 'glb' : 'gltf');
    expect(result.metadata.projectName).toBe('Model');
    expect(result.metadata.nodes).toHaveLength(count('nodes'));

    const files = new Map(runtime.readStoredArchive(result.orbBytes).map((f) => [f.name, f.data]));
    expect([...files.keys()].slice(0, 3)).toEqual(['manifest.json', 'scene.gltf', 'scene.bin']);
    const archiveReport = await validateGltf(files.get('scene.gltf')!, files);
    expect(errorsOf(archiveReport)).toEqual([]);
    const viewportReport = await validateBytes(result.sceneGlb, { format: 'glb', maxIssues: 50 });
    expect(errorsOf(viewportReport)).toEqual([]);

    const manifest = result.canonicalManifest as Record<string, unknown[]>;
    expect(runtime.validateManifest(JSON.stringify(manifest))).toBeNull();
    expect(manifest.nodes).toHaveLength(count('nodes'));
    expect(manifest.materialOverrides).toHaveLength(count('materials'));
    expect(manifest.images).toHaveLength(count('images'));

    const assets = new Map([...files].filter(([k]) => k.startsWith('assets/')));
    const baked = baker.bake(manifest, assets);
    const gltf = JSON.parse(new TextDecoder().decode(baked.gltfBytes)) as Record<string, unknown[] | undefined>;
    expect(baked.nodeMap).toHaveLength(count('nodes'));
    expect(gltf.meshes ?? []).toHaveLength(count('meshes'));
    expect(gltf.materials ?? []).toHaveLength(count('materials'));
    expect(gltf.images ?? []).toHaveLength(count('images'));
    const bakedReport = await validateGltf(baked.gltfBytes, new Map([...assets, ['scene.bin', baked.bin]]));
    expect(errorsOf(bakedReport)).toEqual([]);
  });

  it('an imported archive imports again as the same scene', () => {
    const first = importer.import(model('ShapeCollection.glb'), { seed: 5 });
    const again = importer.import(first.orbBytes, { seed: 5 });
    expect(again.sourceFormat).toBe('orb');
    expect(again.metadata.projectName).toBe('Orbel Project');
    // Compared as the reader sees them: the archive path writes the manifest it
    // read, with every default filled in.
    const pick = (m: unknown) => {
      const { nodes, datablocks, materialOverrides, images, textures, samplers } = runtime.parseManifest(
        JSON.stringify(m),
      ).manifest as Record<string, unknown>;
      return { nodes, datablocks, materialOverrides, images, textures, samplers };
    };
    expect(pick(again.canonicalManifest)).toEqual(pick(first.canonicalManifest));
    expect(again.metadata.nodes.map((n) => n.id)).toEqual(first.metadata.nodes.map((n) => n.id));
  });

  it('writes the same bytes as the native tool for the same seed', () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-import-'));
    try {
      const out = path.join(dir, 'cubes.orb');
      const run = spawnSync(orbelBin, ['import', path.join(modelsDir, 'TwoCubes.glb'), out, '--seed', '99'], {
        encoding: 'utf8',
      });
      expect(run.status, run.stderr).toBe(0);
      const wasm = importer.import(model('TwoCubes.glb'), { seed: 99 });
      expect(Buffer.from(wasm.orbBytes).equals(fs.readFileSync(out))).toBe(true);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('the command line imports and bakes a folder any viewer opens whole', async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-bake-'));
    try {
      const orb = path.join(dir, 'helmet.orb');
      const out = path.join(dir, 'out');
      for (const args of [['import', path.join(modelsDir, 'DamagedHelmet.glb'), orb], ['bake', orb, out]]) {
        const run = spawnSync(orbelBin, args, { encoding: 'utf8' });
        expect(run.status, run.stdout + run.stderr).toBe(0);
      }
      const report = await validateBytes(new Uint8Array(fs.readFileSync(path.join(out, 'scene.gltf'))), {
        uri: 'scene.gltf',
        format: 'gltf',
        externalResourceFunction: async (ref: string) => new Uint8Array(fs.readFileSync(path.join(out, decodeURIComponent(ref)))),
      });
      expect(errorsOf(report)).toEqual([]);
      expect(fs.readdirSync(path.join(out, 'assets/textures'))).toHaveLength(5);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  it('diagnostics report the phases in order', () => {
    const result = importer.importWithDiagnostics(model('Box.glb'));
    expect(result.phases).toHaveLength(3);
    expect(result.totalMs).toBeGreaterThanOrEqual(0);
  });

  it.each([
    ['BoxMeshopt.glb', 'import.unsupported-extension'],
    ['DenseSphere.glb', 'import.unsupported-extension'],
    ['BoxTextured/BoxTextured.gltf', 'import.asset-missing'],
  ])('%s is refused with %s', (name, kind) => {
    expect(() => importer.import(model(name))).toThrow(expect.objectContaining({ kind }) as unknown as Error);
  });

  it('refuses empty input and malformed bake arguments with their records', () => {
    expect(() => importer.import(new Uint8Array())).toThrow(
      expect.objectContaining({ kind: 'import.empty', message: 'imported buffer is empty' }) as unknown as Error,
    );
    const manifest = importer.import(model('Box.glb'), { seed: 1 }).canonicalManifest;
    const cases: [unknown, string][] = [
      [[], 'assets must be an object of { uri: Uint8Array }'],
      [null, 'assets must be an object of { uri: Uint8Array }'],
      [{ 'assets/x.bin': [1, 2] }, 'asset blob `assets/x.bin` must be a Uint8Array'],
      [new Map([[7, new Uint8Array()]]), 'asset blob key must be a string uri'],
    ];
    for (const [assets, message] of cases) {
      let caught: unknown;
      try {
        baker.bake(manifest, assets as Map<string, Uint8Array>);
      } catch (e) {
        caught = e;
      }
      expect(caught).toBeInstanceOf(OrbelError);
      expect((caught as OrbelError).toRecord()).toEqual({ kind: 'bake.assets-invalid', message });
    }
  });
});

/** The JSON chunk of a GLB, as text. */
function glbJson(bytes: Uint8Array): string {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const length = view.getUint32(12, true);
  return new TextDecoder().decode(bytes.subarray(20, 20 + length));
}
