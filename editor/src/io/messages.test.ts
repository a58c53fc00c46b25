import { describe, expect, it } from 'vitest';
import { mergeNotes, notesOnOpening, openErrorMessage, sceneChoiceTexts } from './messages';
import { normaliseUuidV4, fnv1a64Hex } from './projectId';
import { blockedMessage, defaultFileName, exportSize, largeFileMessage, sizeClass, stem } from './sizes';

const MiB = 1024 * 1024;

describe('open error messages', () => {
  it.each([
    ['import.empty', 'imported buffer is empty', 'The file is empty.', '(import.empty)'],
    ['import.format-unknown', 'format unknown (first-bytes sniff: "hell")', 'It isn’t a scene Orbel can open. Orbel opens .glb, .gltf, .orb and .orbelproject files.', '(import.format-unknown)'],
    ['import.asset-missing', 'glTF references a file that is not embedded — export as .glb or embed the buffers and textures; not resolvable: BoxTextured0.bin',
      'It keeps some of its data in a separate file (BoxTextured0.bin), which Orbel can’t read. Export the scene as .glb — or as .gltf with embedded buffers and textures — and open that.', '(import.asset-missing)'],
    ['import.too-large', 'input exceeds hard size limit (314572800 bytes > 268435456)', 'It is larger than 256 MB, the most Orbel can open.', '(import.too-large)'],
    ['import.no-scene', 'the glTF file has no scene, so there is nothing to show', 'It has no scene, so there is nothing to show.', '(import.no-scene)'],
    ['import.unsupported-version', 'glTF version 1.0 is not supported - Orbel opens glTF 2.0', 'It is glTF 1.0; Orbel opens glTF 2.0. Export it again as glTF 2.0.', '(import.unsupported-version)'],
    ['import.unsupported-version', 'odd', 'It is glTF of another version; Orbel opens glTF 2.0. Export it again as glTF 2.0.', '(import.unsupported-version)'],
    ['import.unsupported-extension', 'the glTF file requires extensions Orbel does not read: KHR_draco_mesh_compression',
      'It is compressed or encoded in a way Orbel can’t read (KHR_draco_mesh_compression) — Draco or Meshopt meshes, quantized positions, WebP pictures. Export it from your 3D app without compression, and open that.', '(import.unsupported-extension)'],
    ['import.format-corrupt', 'GLB format corrupt: truncated chunk', 'The file looks damaged.', '(import.format-corrupt: GLB format corrupt: truncated chunk)'],
    ['import.manifest-invalid', 'this file was written by Orbel format 0.80.0; this build reads format 0.72.0 — update Orbel (x)', 'It was saved by a newer version of Orbel. Update Orbel to open it.', '(import.manifest-invalid)'],
    ['import.schema-rejected', 'this file is in an old Orbel format (manifest v6) that this version of Orbel can no longer open; it reads manifest v7',
      'It was saved by an older version of Orbel, in a format this version can no longer open.', '(import.schema-rejected: this file is in an old Orbel format (manifest v6) that this version of Orbel can no longer open; it reads manifest v7)'],
    ['import.canonical-invalid', 'missing field `uuid` at line 3 column 4', 'It isn’t a valid Orbel scene, or it is damaged.', '(import.canonical-invalid: missing field `uuid` at line 3 column 4)'],
    ['import.internal', 'Import timeout exceeded 20s — likely a hang', 'It took too long and was stopped.', '(import.internal: Import timeout exceeded 20s — likely a hang)'],
    ['import.archive-io', 'archive I/O: short read', 'Something went wrong inside Orbel.', '(import.archive-io: archive I/O: short read)'],
  ])('%s "%s"', (code, message, explanation, detail) => {
    expect(openErrorMessage('a.glb', { code, message })).toBe(`Couldn’t open “a.glb”.\n\n${explanation}\n\n${detail}`);
  });

  it('a merge failure names the merge', () => {
    expect(openErrorMessage('b.orb', { code: 'import.empty', message: '' }, 'merge')).toBe(
      'Couldn’t merge “b.orb” into the scene.\n\nThe file is empty.\n\n(import.empty)',
    );
  });
});

describe('notes', () => {
  it('lists distinct warnings, at most six, and counts the rest', () => {
    const warnings = Array.from({ length: 9 }, (_, i) => ({ code: 'texture-dropped', message: `m${i % 8}` }));
    expect(notesOnOpening('x.glb', warnings)).toEqual({
      heading: 'Notes on opening “x.glb”:',
      lines: ['m0', 'm1', 'm2', 'm3', 'm4', 'm5'],
      more: '…and 2 more (see the console).',
    });
    expect(notesOnOpening('x.glb', [])).toBeNull();
    expect(notesOnOpening('x.glb', [{ code: 'a', message: 'one' }])?.more).toBeNull();
  });

  it('merge notes name what was left out', () => {
    expect(mergeNotes('m.glb', ['2 generators'])).toEqual({
      heading: 'Merged — some of “m.glb” was left out:',
      lines: ['2 generators'],
      footer: 'To keep all of it, open the file with Replace instead.',
    });
    expect(mergeNotes('m.glb', [])).toBeNull();
  });

  it('the scene choice warns about unsaved changes only when the project is dirty', () => {
    expect(sceneChoiceTexts('a.glb', 'merge', false)).toMatchObject({ heading: 'Import “a.glb”', replace: { warning: null } });
    expect(sceneChoiceTexts('a.glb', 'replace', true)).toMatchObject({
      heading: 'Open “a.glb”',
      replace: { warning: 'Unsaved changes to the current scene will be lost.' },
    });
  });
});

describe('sizes and names', () => {
  it.each([
    [0, 'ok'],
    [64 * MiB, 'ok'],
    [64 * MiB + 1, 'warning'],
    [100 * MiB, 'warning'],
    [256 * MiB, 'warning'],
    [256 * MiB + 1, 'blocked'],
    [300 * MiB, 'blocked'],
  ])('%i bytes are %s', (bytes, kind) => expect(sizeClass(bytes)).toBe(kind));

  it('states sizes in MiB with one decimal', () => {
    expect(blockedMessage(300 * MiB)).toBe(
      'This file (300.0 MB) exceeds the maximum supported size (256.0 MB). Please reduce the file in your DCC tool.',
    );
    expect(largeFileMessage('big.glb', 100.24 * MiB)).toBe(
      'big.glb is 100.2 MB. Large files may cause slow performance or high memory usage. The maximum supported size is 256.0 MB.',
    );
  });

  it.each([
    [1023, '1023 bytes'],
    [1500, '1 KB'],
    [1024, '1 KB'],
    [3000000, '2.9 MB'],
  ])('an export of %i bytes reads %s', (bytes, text) => expect(exportSize(bytes)).toBe(text));

  it.each([
    ['My Scene!', '.orb', 'scene.orb', 'My_Scene.orb'],
    ['!!!', '.orb', 'scene.orb', 'scene.orb'],
    ['  Helmet v2.1 ', '.orbelproject', 'Untitled.orbelproject', 'Helmet_v2.1.orbelproject'],
    [undefined, '.orbelproject', 'Untitled.orbelproject', 'Untitled.orbelproject'],
  ])('the manifest name %o proposes %s', (name, ext, fallback, file) => expect(defaultFileName(name, ext, fallback)).toBe(file));

  it.each([
    ['/models/DamagedHelmet.glb', 'DamagedHelmet'],
    ['C:\\scenes\\a.b.orb', 'a.b'],
    ['.hidden', '.hidden'],
    ['plain', 'plain'],
  ])('the project name of %s is %s', (path, name) => expect(stem(path)).toBe(name));
});

describe('project ids', () => {
  it.each([
    ['3F2504E0-4F89-41D3-9A0C-0305E82C3301', '3f2504e0-4f89-41d3-9a0c-0305e82c3301'],
    ['3f2504e0-4f89-11d3-9a0c-0305e82c3301', '3f2504e0-4f89-41d3-9a0c-0305e82c3301'],
    ['3f2504e0-4f89-11d3-1a0c-0305e82c3301', '3f2504e0-4f89-41d3-8a0c-0305e82c3301'],
  ])('%s becomes %s', (id, uuid) => expect(normaliseUuidV4(id)).toBe(uuid));

  it('other texts hash into a version 4 UUID, the same every time', () => {
    const id = normaliseUuidV4('project-7');
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-8[0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(normaliseUuidV4('project-7')).toBe(id);
    expect(id.replace(/-/g, '').slice(0, 12)).toBe(fnv1a64Hex('project-7').slice(0, 12));
  });

  it('FNV-1a 64 of known texts', () => {
    expect(fnv1a64Hex('')).toBe('cbf29ce484222325');
    expect(fnv1a64Hex('a')).toBe('af63dc4c8601ec8c');
  });
});
