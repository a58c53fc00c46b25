// The catalogue, bindings graph and audio wrappers against the real
// WebAssembly module: the stateless helpers on a manifest, and a running
// scene whose lights follow an input through a remap and a fed sine through a
// sound probe.
import { beforeAll, describe, expect, it } from 'vitest';
import { AudioOps, HandleAudio } from './audio';
import { BindingsGraphOps, HandleGraph } from './bindings';
import { BEAT_PATH, LEVEL_PATH, sine, soundGraph, soundScene } from './bindings_fixtures';
import { HandleCatalogue, PropertyCatalogueOps } from './catalogue';
import { OrbelError } from './errors';
import { RuntimeHandle } from './handle';
import { CatalogueCache, SceneCatalogue } from './sceneCatalogue';
import { loadTestModule, sceneArchive, type TestModule } from './handle_fixtures';

let module: TestModule;

beforeAll(async () => {
  module = await loadTestModule();
});

function refusal(run: () => unknown): { kind: string; message: string } {
  try {
    run();
  } catch (e) {
    if (!(e instanceof OrbelError)) throw e;
    return { kind: e.kind, message: e.message };
  }
  throw new Error('expected a refusal');
}

function valueAt(mutations: { pointer: string; value: unknown }[], pointer: string): unknown {
  return mutations.find((m) => m.pointer === pointer)?.value;
}

describe('stateless helpers on a manifest', () => {
  it('the catalogue lists the lights with their bases and units', () => {
    const ops = new PropertyCatalogueOps(module);
    const manifest = soundScene();
    const entry = ops.propertyAt(manifest, LEVEL_PATH);
    expect(entry).toMatchObject({ base: 5, unit: 'cd' });
    expect(ops.propertyBases(manifest, [LEVEL_PATH, BEAT_PATH, '/lights/none/intensity'])).toEqual([5, 0, null]);
    expect(ops.propertyCatalogue(manifest).map((e) => e.key)).toContain(entry!.key);
    expect(ops.sections().length).toBeGreaterThan(0);
    expect(ops.propertyKinds().find((k) => k.key === entry!.key)?.label).toBe(entry!.label);
  });

  it('the graph helpers give ports, wire checks and problems', () => {
    const ops = new BindingsGraphOps(module);
    const manifest = soundScene();
    expect(ops.graphProblems(manifest)).toEqual([]);
    const ports = ops.graphNodePorts(manifest);
    expect(ports.map!.outputs.map((p) => p.name)).toContain('out');
    expect(ports.lamp!.inputs.find((p) => p.name === 'intensity')?.linked).toBe(true);
    expect(ops.graphKindProblem('number', 'number')).toBeNull();
    expect(ops.graphKindProblem('string', 'vec3')?.reason).toBe('A text does not go into this node: it works with a vector.');

    const looped = soundGraph() as { nodes: Record<string, { links?: Record<string, unknown> }> };
    looped.nodes.level = { type: 'formula', inputs: { expression: 'x' }, links: { x: { node: 'map', port: 'out' } } } as never;
    looped.nodes.map!.links = { value: { node: 'level', port: 'out' } };
    const problems = ops.graphProblems(soundScene(looped));
    expect(problems.find((p) => p.cycle !== null)?.message).toMatch(/^This loop cannot run: (level → map → level|map → level → map)\. A value cannot depend on itself\.$/);
  });

  it('audio variables are found where the graph reads them and renamed there', () => {
    const ops = new AudioOps(module);
    const manifest = soundScene();
    expect(ops.audioVariableReferences(manifest, 'audio.music.tone')).toEqual(['bindingsGraph.nodes.kick']);
    const renamed = ops.renameAudioVariable(manifest, 'audio.music.tone', 'audio.song.tone') as {
      bindingsGraph: { nodes: { kick: { inputs: Record<string, string> } } };
    };
    expect(renamed.bindingsGraph.nodes.kick.inputs).toMatchObject({ sound: 'song', probe: 'tone' });
  });

  it('the display store analyses a song outside a running scene', () => {
    const ops = new AudioOps(module);
    ops.displayAudioBegin('display', 48_000, 1, 'track');
    ops.displayAudioAppend('display', 0, sine(1000, 0.25));
    ops.displayAudioEnd('display');
    const spectrum = ops.soundSpectrum('display', 0.1);
    expect(spectrum?.channels).toHaveLength(1);
    expect(spectrum!.channels[0]).toHaveLength(512);
    // 1 kHz at 48 kHz over 512 bins of 46.875 Hz: the loudest bin is the 21st or its neighbour.
    const bins = spectrum!.channels[0]!;
    expect(Math.abs(bins.indexOf(Math.max(...bins)) - 1000 / 46.875)).toBeLessThanOrEqual(1);
    const probes = ops.soundProbeValues({ probes: [{ id: 'tone', lowHz: 500, highHz: 2000 }, { id: 'bass', lowHz: 20, highHz: 200 }] }, 'display', 0.1);
    expect(probes.tone).toBeGreaterThan(0.9);
    expect(probes.bass).toBeLessThan(0.1);
    expect(ops.displayAudioDrop('display')).toBe(true);
    expect(ops.displayAudioDrop('display')).toBe(false);
  });
});

describe('a running scene', () => {
  it('an input drives a light through the graph and a fed sine drives the other', () => {
    const handle = RuntimeHandle.open(module, sceneArchive(module, soundScene()));
    const graph = new HandleGraph(handle);
    const audio = new HandleAudio(handle);
    const catalogue = new HandleCatalogue(handle);

    expect(valueAt(handle.tick(0), LEVEL_PATH)).toBe(500);
    handle.setBinding('level', 0.25);
    handle.tick(16_666_667);
    expect(catalogue.readProperty(LEVEL_PATH)).toBe(250);
    expect(graph.graphValues().map!.out).toBe(250);

    audio.beginAudio('music', 48_000, 1, 'track');
    audio.appendAudio('music', 0, sine(1000, 1));
    audio.endAudio('music');
    audio.setAudioTime('music', 0.5, 1);
    const loud = handle.tick(33_333_333);
    expect(audio.audioValues()['audio.music.tone']).toBeCloseTo(1, 1);
    expect(valueAt(loud, BEAT_PATH) as number).toBeCloseTo(10, 0);
    expect(audio.soundSpectrum('music', 0.5)?.channels).toHaveLength(1);

    // Muted: the probe falls to nothing at once (no decay on "tone").
    audio.setAudioTime('music', 0.5, 0);
    expect(valueAt(handle.tick(50_000_000), BEAT_PATH)).toBe(0);

    expect(refusal(() => audio.setAudioTime('drums', 0, 1)).kind).toBe('audio.input');
    expect(refusal(() => audio.beginAudio('music', 48_000, 1, 'file' as never)).kind).toBe('audio.kind');
    expect(audio.resetAudio('music')).toBe(true);
    handle.free();
  });

  it('evaluating the graph at rest writes nothing and moves nothing', () => {
    const handle = RuntimeHandle.open(module, sceneArchive(module, soundScene()));
    const graph = new HandleGraph(handle);
    handle.tick(0);
    const atRest = graph.evaluateGraph([[LEVEL_PATH, 7]]);
    expect(atRest.writes.find((w) => w.pointer === LEVEL_PATH)?.value).toBe(500);
    expect(refusal(() => graph.evaluateGraph([['/lights/nope', 1]])).message).toBe(
      "the graph at rest left out the shown key on '/lights/nope': not a property value",
    );
    expect(new HandleCatalogue(handle).readProperty(LEVEL_PATH)).toBe(500);
    handle.free();
  });
});

describe('the incremental catalogue in the module', () => {
  it('is built from the sections, follows updates and refuses bad ones keeping what it held', () => {
    const sections = { lights: soundScene().lights as Record<string, unknown>[] };
    const cat = SceneCatalogue.create(module, sections);
    expect(cat.bases([LEVEL_PATH, BEAT_PATH, '/lights/none/intensity'])).toEqual([5, 0, null]);
    expect(cat.entryAt(LEVEL_PATH)).toMatchObject({ unit: 'cd', unset: false });

    const brighter = { ...sections.lights[0], intensity: 40 };
    expect(cat.update([{ section: 'lights', at: 0, value: brighter }])).toBe('rebuilt');
    expect(cat.bases([LEVEL_PATH])).toEqual([40]);
    expect(cat.update([])).toBe('unchanged');

    expect(refusal(() => cat.update([{ section: 'lights', at: 5, value: brighter }]))).toEqual({
      kind: 'catalogue.refused',
      message: 'SceneCatalogue.update: change 0: at must be an index below 2',
    });
    const bad = refusal(() => cat.update([{ section: 'lights', at: 0, value: { ...brighter, intensity: 'bright' } }]));
    expect(bad.message).toMatch(/^SceneCatalogue\.update: manifest parse: /);
    expect(cat.bases([LEVEL_PATH])).toEqual([40]);
    expect(refusal(() => SceneCatalogue.create(module, { lights: [{ id: 'x', intensity: 'bright' }] })).message).toMatch(
      /^SceneCatalogue: manifest parse: /,
    );

    cat.free();
    expect(() => cat.bases([LEVEL_PATH])).toThrow('SceneCatalogue used after free()');
    expect(refusal(() => callFreed(module)).message).toBe(
      'sceneCatalogueBases: argument 1 names no SceneCatalogue (never made, or freed)',
    );
  });

  it('a cache answers an edited scene through an update of its kept catalogue', () => {
    const cache = new CatalogueCache(module);
    const scene = soundScene();
    expect(cache.bases(scene, [LEVEL_PATH])).toEqual([5]);
    const lights = scene.lights as Record<string, unknown>[];
    const edited = { ...scene, lights: [{ ...lights[0], intensity: 12 }, lights[1]] };
    expect(cache.bases(edited, [LEVEL_PATH, BEAT_PATH])).toEqual([12, 0]);
    expect(cache.entryAt(edited, BEAT_PATH)?.unset).toBe(false);
    expect(cache.size).toBe(1);
    cache.dispose();
  });
});

// A catalogue number no one holds any more.
function callFreed(m: TestModule): unknown {
  const envelope = m.bindingsCall('sceneCatalogueBases', JSON.stringify([999_999, []]));
  if (envelope.error) throw new OrbelError(envelope.error);
  return envelope.json;
}
