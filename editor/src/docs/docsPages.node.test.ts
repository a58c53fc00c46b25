// The built-in documentation's manifest page: its example is a scene the real runtime
// module reads and plays as the page says, and its table names the manifest's real keys.
import fs from 'node:fs';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { RuntimeHandle } from '../runtime/handle';
import { loadTestModule, sceneArchive, type TestModule } from '../runtime/handle_fixtures';
import { RuntimePointer } from '../runtime/pointer';
import { OrbelRuntime } from '../runtime/runtime';

const docsDir = path.resolve(__dirname, '../../public/docs');
const page = fs.readFileSync(path.join(docsDir, 'index.html'), 'utf8');
const schema = JSON.parse(fs.readFileSync(path.join(docsDir, 'schema/manifest.v1.json'), 'utf8')) as {
  $defs: { Manifest: { properties: Record<string, unknown>; required: string[] } };
};

const ENTITIES: Record<string, string> = { '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#39;': "'", '&amp;': '&' };
const unescape = (text: string) => text.replace(/&(lt|gt|quot|#39|amp);/g, (e) => ENTITIES[e]);

/** One article of the page by its page name; fails the test when it is missing. */
function article(name: string): string {
  const match = page.match(new RegExp(`<article data-page="${name}"[^>]*>([\\s\\S]*?)</article>`));
  if (!match) throw new Error(`the documentation has no page "${name}"`);
  return match[1];
}

function exampleText(): string {
  const match = article('manifest').match(/<pre id="manifest-example">([\s\S]*?)<\/pre>/);
  if (!match) throw new Error('the manifest page has no example');
  return unescape(match[1]);
}

let module: TestModule;
let runtime: OrbelRuntime;
beforeAll(async () => {
  module = await loadTestModule();
  runtime = new OrbelRuntime(module);
});

// Manifests are read here as loose JSON: the test walks into them by the names the page uses.
type Json = Record<string, any>;
const example = (): Json => JSON.parse(exampleText()) as Json;

describe('the manifest page', () => {
  it('is linked from the page list like the others, and every link finds its page', () => {
    const links = [...page.matchAll(/<nav[\s\S]*?<\/nav>/g)][0][0].match(/href="#\/([a-z0-9-]+)"/g) ?? [];
    const names = links.map((l) => l.slice('href="#/'.length, -1));
    expect(names).toContain('manifest');
    for (const name of names) expect(() => article(name)).not.toThrow();
  });

  it('names exactly the manifest’s top-level keys in its table of sections', () => {
    const section = article('manifest').match(/<h2 id="sections">[\s\S]*?<\/table>/)![0];
    const named = [...section.matchAll(/<tr><td>((?:<code>[^<]+<\/code>(?:, )?)+)<\/td>/g)].flatMap((row) =>
      [...row[1].matchAll(/<code>([^<]+)<\/code>/g)].map((m) => m[1]),
    );
    expect(new Set(named).size).toBe(named.length);
    expect([...named].sort()).toEqual(Object.keys(schema.$defs.Manifest.properties).sort());
  });

  it('gives an example the editor’s validator reads without a problem, with the current stamps', () => {
    const text = exampleText();
    expect(runtime.validateManifest(text)).toBeNull();
    const manifest = example();
    expect(manifest).toMatchObject({ $schema: '/schema/manifest/v1.json', manifestVersion: 7, orbelRuntimeVersion: '0.72.0' });
    for (const key of schema.$defs.Manifest.required) expect(manifest).toHaveProperty(key);
    // Left-out defaults come back filled in.
    const parsed = runtime.parseManifest(text).manifest as Json;
    expect(parsed.scene.stateMachines[0].layers[0].states[0]).toMatchObject({ speed: 1, loopMode: 'loop', clipRef: null });
  });

  it('keeps its word on keys the reader does not know', () => {
    const misspelt = (edit: (m: Json) => void) => {
      const m = example();
      edit(m);
      return JSON.stringify(m, null, 2);
    };
    // A closed record (a state) stops the file and names the key.
    const inState = misspelt((m) => {
      const state = m.scene.stateMachines[0].layers[0].states[1];
      state.loop = state.loopMode;
      delete state.loopMode;
    });
    expect(runtime.validateManifest(inState)).toEqual([
      { path: expect.stringMatching(/^line \d+, column \d+$/), message: expect.stringMatching(/^unknown field `loop`, expected one of `id`, `uuid`, `name`, `clipRef`, /) },
    ]);
    // A lenient record (a light) drops it; the open top level keeps it.
    const lenient = misspelt((m) => {
      m.lights[0].intensty = 5;
      m.timeline = [];
    });
    expect(runtime.validateManifest(lenient)).toBeNull();
    const { manifest: parsed, warnings } = runtime.parseManifest(lenient) as { manifest: Json; warnings: string[] };
    expect(parsed.lights[0]).not.toHaveProperty('intensty');
    expect(parsed.timeline).toEqual([]);
    expect(warnings).toEqual([]);
  });

  describe('its example plays as the page tells', () => {
    const FRAME_NS = 16_666_667;
    function open(enabled = true) {
      const handle = RuntimeHandle.open(module, sceneArchive(module, example()));
      if (!enabled) handle.setBinding('enabled', false);
      let ns = 0;
      const frames: { events: string[]; states: string[] }[] = [];
      const tick = (count = 1) => {
        for (let i = 0; i < count; i++) {
          const r = handle.tickWithDiagnostics(ns);
          ns += FRAME_NS;
          frames.push({ events: r.events.map((e) => e.name), states: r.stateChanges.map((c) => `${c.from}→${c.to}`) });
        }
      };
      return { handle, tick, frames };
    }
    const all = (frames: { events: string[]; states: string[] }[], key: 'events' | 'states') => frames.flatMap((f) => f[key]);

    it('a click on the box spins it once, and the app hears "spun" about a second later', () => {
      const { handle, tick, frames } = open();
      const pointer = new RuntimePointer(handle);
      // The front camera looks at the box through the middle of the view.
      pointer.setViewport(800, 600);
      tick();
      expect(pointer.pick(400, 300)?.key).toBe(`/node/${example().nodes[0].uid}`);
      pointer.pointer('down', 400, 300);
      pointer.pointer('up', 400, 300);
      tick(2);
      expect(all(frames, 'states')).toEqual(['idle→spinning']);
      tick(58);
      expect(all(frames, 'events')).toEqual([]);
      tick(10);
      expect(all(frames, 'states')).toEqual(['idle→spinning', 'spinning→idle']);
      expect(all(frames, 'events')).toEqual(['spun']);
      handle.free();
    });

    it('the tap input does the same, and nothing while "enabled" is off', () => {
      for (const enabled of [true, false]) {
        const { handle, tick, frames } = open(enabled);
        tick();
        handle.trigger('tap');
        tick(90);
        expect(all(frames, 'events')).toEqual(enabled ? ['spun'] : []);
        expect(all(frames, 'states')).toEqual(enabled ? ['idle→spinning', 'spinning→idle'] : []);
        handle.free();
      }
    });
  });
});
