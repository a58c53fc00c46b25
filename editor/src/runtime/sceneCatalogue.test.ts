// The editor's catalogue cache against a stand-in module that records the
// calls it gets: which catalogue a request uses, the changes an update sends,
// the fallback when an update is refused and the least recently used one
// giving way.
import { describe, expect, it } from 'vitest';
import type { BindingsModule } from './catalogue';
import { CatalogueCache, catalogueChanges } from './sceneCatalogue';

const SECTIONS = ['nodes', 'lights', 'renderSettings', 'cameras'];

class FakeModule implements BindingsModule {
  calls: [string, unknown[]][] = [];
  refuseUpdates = false;
  private next = 1;

  bindingsCall(op: string, argsJson: string) {
    const args = JSON.parse(argsJson) as unknown[];
    if (op !== 'catalogueSections') this.calls.push([op, args]);
    switch (op) {
      case 'catalogueSections':
        return { json: JSON.stringify(SECTIONS) };
      case 'sceneCatalogueNew':
        return { json: String(this.next++) };
      case 'sceneCatalogueUpdate':
        return this.refuseUpdates
          ? { error: { kind: 'catalogue.refused', message: 'SceneCatalogue.update: manifest parse: bad' } }
          : { json: '"rebuilt"' };
      case 'sceneCatalogueBases':
        return { json: JSON.stringify((args[1] as string[]).map(() => 1)) };
      default:
        return { json: 'true' };
    }
  }
  ops(): string[] {
    return this.calls.map(([op]) => op);
  }
}

const light = (id: string, intensity: number) => ({ id, lightType: 'point', intensity });

describe('catalogueChanges', () => {
  const lights = [light('a', 1), light('b', 2)];
  const render = { bloom: { strength: 0.2 }, fog: { density: 0.1 } };
  const from = { lights, renderSettings: render, cameras: [] };

  it.each([
    ['nothing moved', from, []],
    ['a section is gone', { lights, renderSettings: render }, [{ section: 'cameras' }]],
    ['one element of a list', { ...from, lights: [lights[0], light('b', 5)] }, [{ section: 'lights', at: 1, value: light('b', 5) }]],
    ['a list of another length', { ...from, lights: [lights[0]] }, [{ section: 'lights', value: [lights[0]] }]],
    [
      'one key of a record',
      { ...from, renderSettings: { ...render, fog: { density: 0.3 } } },
      [{ section: 'renderSettings', key: 'fog', value: { density: 0.3 } }],
    ],
    [
      'a record with other keys',
      { ...from, renderSettings: { bloom: render.bloom } },
      [{ section: 'renderSettings', value: { bloom: render.bloom } }],
    ],
    [
      'a record with its keys in another order',
      { ...from, renderSettings: { fog: render.fog, bloom: render.bloom } },
      [{ section: 'renderSettings', value: { fog: render.fog, bloom: render.bloom } }],
    ],
    ['a new section', { ...from, nodes: [] }, [{ section: 'nodes', value: [] }]],
  ])('%s', (_name, to, expected) => {
    expect(catalogueChanges(from, to)).toEqual(expected);
  });
});

describe('CatalogueCache', () => {
  const lights = [light('a', 1), light('b', 2)];
  const scene = { lights, renderSettings: {}, timelines: [{ id: 't' }] };

  it('the same sections reuse their catalogue; sections it does not read never cross', () => {
    const module = new FakeModule();
    const cache = new CatalogueCache(module);
    cache.bases(scene, ['/lights/a/intensity']);
    cache.bases({ ...scene, timelines: [] }, ['/lights/b/intensity']);
    expect(module.ops()).toEqual(['sceneCatalogueNew', 'sceneCatalogueBases', 'sceneCatalogueBases']);
    expect(module.calls[0]![1]).toEqual([{ lights, renderSettings: {} }]);
    expect(cache.size).toBe(1);
  });

  it('an edited scene updates the catalogue sharing the most sections with only what moved', () => {
    const module = new FakeModule();
    const cache = new CatalogueCache(module);
    const cameras = [{ id: 'cam' }];
    cache.bases(scene, []);
    cache.bases({ cameras }, []); // shares nothing: a second catalogue
    const edited = { ...scene, lights: [lights[0], light('b', 9)] };
    cache.bases(edited, []);
    expect(module.ops()).toEqual([
      'sceneCatalogueNew', 'sceneCatalogueBases',
      'sceneCatalogueNew', 'sceneCatalogueBases',
      'sceneCatalogueUpdate', 'sceneCatalogueBases',
    ]);
    expect(module.calls[4]![1]).toEqual([1, [{ section: 'lights', at: 1, value: light('b', 9) }]]);
    // The updated catalogue now answers for the edited scene without another update.
    cache.bases(edited, []);
    expect(module.ops().at(-1)).toBe('sceneCatalogueBases');
    expect(module.calls.at(-1)![1]![0]).toBe(1);
  });

  it('a refused update rebuilds that catalogue from the snapshot', () => {
    const module = new FakeModule();
    const cache = new CatalogueCache(module);
    cache.bases(scene, []);
    module.refuseUpdates = true;
    cache.bases({ ...scene, lights: [light('a', 3), lights[1]] }, []);
    expect(module.ops()).toEqual([
      'sceneCatalogueNew', 'sceneCatalogueBases',
      'sceneCatalogueUpdate', 'sceneCatalogueFree', 'sceneCatalogueNew', 'sceneCatalogueBases',
    ]);
    expect(module.calls[3]![1]).toEqual([1]);
    expect(module.calls[5]![1]![0]).toBe(2);
    expect(cache.size).toBe(1);
  });

  it('a snapshot that builds neither way leaves no catalogue kept for it', () => {
    const module = new FakeModule();
    const cache = new CatalogueCache(module);
    cache.bases(scene, []);
    module.refuseUpdates = true;
    const original = module.bindingsCall.bind(module);
    module.bindingsCall = (op, argsJson) =>
      op === 'sceneCatalogueNew' && module.calls.length > 2
        ? (module.calls.push([op, JSON.parse(argsJson) as unknown[]]),
          { error: { kind: 'catalogue.refused', message: 'SceneCatalogue: manifest parse: bad' } })
        : original(op, argsJson);
    expect(() => cache.bases({ ...scene, lights: [light('a', 3), lights[1]] }, [])).toThrow('SceneCatalogue: manifest parse: bad');
    expect(cache.size).toBe(0);
    expect(module.ops()).toEqual(['sceneCatalogueNew', 'sceneCatalogueBases', 'sceneCatalogueUpdate', 'sceneCatalogueFree', 'sceneCatalogueNew']);
  });

  it('keeps three and frees the least recently used for a fourth', () => {
    const module = new FakeModule();
    const cache = new CatalogueCache(module);
    const scenes = [1, 2, 3, 4].map((n) => ({ lights: [light(`l${n}`, n)] }));
    cache.bases(scenes[0]!, []);
    cache.bases(scenes[1]!, []);
    cache.bases(scenes[2]!, []);
    cache.bases(scenes[0]!, []); // the first is used again: the second is now the oldest
    cache.bases(scenes[3]!, []);
    expect(cache.size).toBe(3);
    expect(module.calls.filter(([op]) => op === 'sceneCatalogueFree').map(([, args]) => args)).toEqual([[2]]);
    cache.dispose();
    expect(module.calls.filter(([op]) => op === 'sceneCatalogueFree').map(([, args]) => args[0])).toEqual([2, 1, 3, 4]);
    expect(cache.size).toBe(0);
  });
});
