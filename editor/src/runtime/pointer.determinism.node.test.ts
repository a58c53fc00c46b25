// Taps and drags give the same bytes in the WebAssembly module and in the
// native command-line tool: a host script through `orbel play`, and the
// pointer operations one by one through `orbel session`. The native tool comes
// from the build folder, or from ORBEL_BIN when set.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { RuntimeHandle } from './handle';
import { compactJson, loadTestModule, orbelBin, runOrbel, sessionLines as sessionLinesOf, type TestModule } from './handle_fixtures';
import type { HostStep } from './handle_types';
import { FRONT, hostCamera, nodePath, pointerScene, PointerSceneBuilder } from './pointer_fixtures';


let module: TestModule;
let workDir: string;
let archiveFile: string;

beforeAll(async () => {
  if (!fs.existsSync(orbelBin)) throw new Error(`the native tool is missing at ${orbelBin} (build it, or set ORBEL_BIN)`);
  module = await loadTestModule();
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-pointer-'));
  archiveFile = path.join(workDir, 'boxes.orb');
  fs.writeFileSync(archiveFile, pointerScene().archive(module));
});

afterAll(() => {
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

const frame = 16.6667;
const flick = (from: number, steps: number, by: number): HostStep[] =>
  Array.from({ length: steps }, (_, i) => ({ deltaMs: frame, inputs: { pointer: { phase: 'move' as const, x: from + (i + 1) * by, y: 130 } } }));

const script: HostStep[] = [
  { deltaMs: 0, inputs: { viewport: { width: 200, height: 200, camera: hostCamera } } },
  // A tap through both boxes, then one on empty space.
  { deltaMs: frame, inputs: { pointer: { phase: 'down', x: 110, y: 100 } } },
  { deltaMs: frame, inputs: { pointer: { phase: 'up', x: 113, y: 101 } } },
  { deltaMs: frame, inputs: { pointer: { phase: 'down', x: 170, y: 100 } } },
  { deltaMs: frame, inputs: { pointer: { phase: 'up', x: 170, y: 100 } } },
  // Sliding from the front box to the back one, and over the floor.
  { deltaMs: frame, inputs: { pointer: { phase: 'move', x: 90, y: 100 } } },
  { deltaMs: frame, inputs: { pointer: { phase: 'move', x: 140, y: 100 } } },
  { deltaMs: frame, inputs: { pointer: { phase: 'move', x: 120, y: 160 } } },
  // A flick to the right at two view widths a second, released while moving.
  { deltaMs: frame, inputs: { pointer: { phase: 'down', x: 20, y: 130 } } },
  ...flick(20, 9, 400 / 60),
  { deltaMs: frame, inputs: { pointer: { phase: 'up', x: 20 + 10 * (400 / 60), y: 130 } } },
  { deltaMs: frame },
  // A press that is cancelled, and a pointer event the handle refuses.
  { deltaMs: frame, inputs: { pointer: { phase: 'down', x: 90, y: 100 } } },
  { deltaMs: frame, inputs: { pointer: { phase: 'cancel', x: 90, y: 100 } } },
  { deltaMs: frame, inputs: { viewport: { width: -1, height: 200 } } },
];

const requests: [string, unknown[]][] = [
  ['pick', [1, 1]],
  ['pointer', ['down', 90, 100]],
  ['setViewport', [200, 200, hostCamera]],
  ['pick', [110, 100]],
  ['pick', [170, 100]],
  ['dragAxes', []],
  ['pointer', ['down', 90, 100]],
  ['pointer', ['move', 96, 100]],
  ['pointer', ['up', 96, 100]],
  ['tickWithDiagnostics', [0]],
  ['dispatchUserAction', ['click', nodePath(FRONT)]],
  ['dispatchUserAction', ['click', '']],
  ['tickWithDiagnostics', [16_666_667]],
  ['pointer', ['hover', 1, 1]],
  ['pointer', ['down', 1]],
  ['setViewport', [0, 200]],
  ['setViewport', [200, 200, { position: [0, 0], rotation: [0, 0, 0, 1], yfov: 1 }]],
  ['dispatchUserAction', ['tap', '']],
  ['dispatchUserAction', ['click', '/node/nobody']],
  ['getInputs', []],
];

// The scene's nodes with the front box moved: a live edit the running scene takes.
function movedNodes(change: (nodes: Record<string, unknown>[]) => void): Record<string, unknown>[] {
  const nodes = structuredClone(new PointerSceneBuilder().manifest.nodes as Record<string, unknown>[]);
  change(nodes);
  return nodes;
}

const editRequests: [string, unknown[]][] = [
  ['setViewport', [200, 200, hostCamera]],
  ['pick', [90, 100]],
  ['applyValueEdit', [JSON.stringify({ nodes: movedNodes((n) => (n[1]!.translation = [-2, 0, 1])) })]],
  ['pick', [90, 100]],
  ['pick', [100 - 200 / 3, 100]],
  ['applyValueEdit', [JSON.stringify({ nodes: movedNodes((n) => (n[1]!.visible = false)) })]],
  ['applyValueEdit', [JSON.stringify({ nodes: movedNodes((n) => n.pop()) })]],
  ['applyValueEdit', [JSON.stringify({ nodes: movedNodes((n) => (n[2]!.rotation = [0, 0, 0, 0])) })]],
  ['applyValueEdit', ['{"nodes": {}}']],
  ['pick', [100 - 200 / 3, 100]],
  ['pointer', ['down', 100 - 200 / 3, 100, 'touch']],
  ['tickWithDiagnostics', [0]],
  ['pointer', ['up', 100 - 200 / 3, 100, 'touch']],
  ['tickWithDiagnostics', [16_666_667]],
  ['pointer', ['down', 1, 1, 'stylus']],
];

/** Each request through the module's handle, answered as `orbel session` prints it. */
const sessionLines = (requests: readonly (readonly [string, unknown[]])[]) =>
  sessionLinesOf(module, fs.readFileSync(archiveFile), requests);

describe('taps and drags give the same bytes natively and in WebAssembly', () => {
  it('a host script with viewport and pointer steps', () => {
    const scriptText = JSON.stringify(script);
    const scriptFile = path.join(workDir, 'script.json');
    fs.writeFileSync(scriptFile, scriptText);
    const handle = RuntimeHandle.open(module, fs.readFileSync(archiveFile));
    const ours = handle.callText('advance', [0, scriptText]);
    handle.free();
    const result = JSON.parse(ours) as { events: { name: string }[]; stopped: { step: number } | null };
    expect(result.events.map((e) => e.name)).toEqual(
      expect.arrayContaining(['front_in', 'back_in', 'front', 'group', 'view', 'front_out']),
    );
    expect(result.stopped?.step).toBe(script.length - 1);

    const native = runOrbel(['play', archiveFile, '--script', scriptFile, '--start-ns', '0']);
    expect(compactJson(native.stdout.trimEnd())).toBe(ours);
  });

  it('the pointer operations one by one through a session', () => {
    const ours = sessionLines(requests);
    expect(ours.filter((line) => line.startsWith('{"error"'))).toHaveLength(8);

    const stdin = requests.map(([op, args]) => JSON.stringify({ op, args })).join('\n') + '\n';
    const native = runOrbel(['session', archiveFile], stdin);
    expect(native.status).toBe(0);
    expect(native.stdout.split('\n').filter((line) => line !== '')).toEqual(ours);
  });

  it('live node edits, the picks that follow them and a lifted finger, through a session', () => {
    const ours = sessionLines(editRequests);
    const answers = ours.map((line) => JSON.parse(line) as { ok?: unknown; error?: { kind: string } });
    expect(answers[1]!.ok).toMatchObject({ node: FRONT });
    expect(answers[2]!.ok).toMatchObject({ ok: true, applied: ['nodes'] });
    expect(answers[3]!.ok).toBeNull();
    expect(answers[4]!.ok).toMatchObject({ node: FRONT });
    const structural = 'a node was added, removed, re-parented, re-linked, shown / hidden or re-tagged';
    expect(answers[5]!.ok).toMatchObject({ ok: false, refusal: 'structural', slice: 'nodes', message: structural });
    expect(answers[6]!.ok).toMatchObject({ ok: false, refusal: 'structural', slice: 'nodes', message: structural });
    expect(answers[7]!.ok).toMatchObject({ ok: false, refusal: 'structural', message: 'the pose is no quaternion' });
    expect(answers[8]!.ok).toMatchObject({ ok: false, refusal: 'invalid' });
    expect(answers[9]!.ok).toMatchObject({ node: FRONT });
    expect(answers.at(-1)!.error?.kind).toBe('pointer.kind');

    const stdin = editRequests.map(([op, args]) => JSON.stringify({ op, args })).join('\n') + '\n';
    const native = runOrbel(['session', archiveFile], stdin);
    expect(native.status).toBe(0);
    expect(native.stdout.split('\n').filter((line) => line !== '')).toEqual(ours);
  });
});
