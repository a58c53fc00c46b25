// The same scene, host script and requests give the same bytes in the
// WebAssembly module and in the native command-line tool (`orbel play`,
// `orbel session`). The native tool comes from the build folder, or from
// ORBEL_BIN when set.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { RuntimeHandle, RuntimeHandleError } from './handle';
import { compactJson, input, loadTestModule, manifestWith, mixedInputs, orbelBin, runOrbel, sceneArchive, type TestModule } from './handle_fixtures';
import type { HostStep } from './handle_types';


let module: TestModule;
let workDir: string;

beforeAll(async () => {
  if (!fs.existsSync(orbelBin)) throw new Error(`the native tool is missing at ${orbelBin} (build it, or set ORBEL_BIN)`);
  module = await loadTestModule();
  workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orbel-determinism-'));
});

afterAll(() => {
  if (workDir) fs.rmSync(workDir, { recursive: true, force: true });
});

function errorLine(e: unknown): string {
  if (!(e instanceof RuntimeHandleError)) throw e;
  return JSON.stringify({ error: { kind: e.kind, message: e.message } });
}

interface Scene {
  name: string;
  manifest: Record<string, unknown>;
}

const scenes: Scene[] = [
  { name: 'mixed', manifest: manifestWith(mixedInputs(), { events: [{ id: 'done', uuid: '6f1c1d7a-2b8e-4a57-9c0e-5d1b2a3c4d5e' }] }) },
  {
    name: 'texts',
    manifest: manifestWith([
      input('note', 'string', '', { multiline: true, maxLength: 8 }),
      input('level', 'number', 0.5, { min: -1, max: 1 }),
      input('free', 'enum', 'any'),
    ]),
  },
  {
    // A layer that crossfades between two clips on a trigger and back on a formula.
    name: 'animated',
    manifest: {
    "manifestVersion": 7,
    "orbelRuntimeVersion": "0.72.0",
    "bindings": [
      {
        "id": "go",
        "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d2a01",
        "kind": "trigger",
        "default": {
          "kind": "trigger"
        }
      },
      {
        "id": "pace",
        "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d2a02",
        "kind": "number",
        "default": {
          "kind": "number",
          "value": 0.25
        }
      }
    ],
    "nodes": [
      {
        "uid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d2b01",
        "kind": "empty"
      }
    ],
    "timelines": [
      {
        "id": "bob",
        "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d2c01",
        "duration": 1,
        "keyedObjects": [
          {
            "target": "/node/0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d2b01",
            "channels": [
              {
                "property": "translation.y",
                "valueKind": "number",
                "keyframes": [
                  {
                    "time": 0,
                    "value": {
                      "kind": "number",
                      "value": 0
                    },
                    "interpolation": "spline"
                  },
                  {
                    "time": 0.5,
                    "value": {
                      "kind": "number",
                      "value": 2
                    },
                    "interpolation": "spline"
                  },
                  {
                    "time": 1,
                    "value": {
                      "kind": "number",
                      "value": 0
                    },
                    "interpolation": "spline"
                  }
                ]
              },
              {
                "property": "rotation.y",
                "valueKind": "number",
                "keyframes": [
                  {
                    "time": 0,
                    "value": {
                      "kind": "number",
                      "value": 0
                    },
                    "interpolation": "linear"
                  },
                  {
                    "time": 1,
                    "value": {
                      "kind": "number",
                      "value": 6.283185307179586
                    },
                    "interpolation": "linear"
                  }
                ]
              }
            ]
          }
        ]
      },
      {
        "id": "slide",
        "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d2c02",
        "duration": 2,
        "keyedObjects": [
          {
            "target": "/node/0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d2b01",
            "channels": [
              {
                "property": "translation.x",
                "valueKind": "number",
                "keyframes": [
                  {
                    "time": 0,
                    "value": {
                      "kind": "number",
                      "value": -1
                    },
                    "interpolation": "linear"
                  },
                  {
                    "time": 2,
                    "value": {
                      "kind": "number",
                      "value": 3
                    },
                    "interpolation": "linear"
                  }
                ]
              }
            ]
          }
        ]
      }
    ],
    "scene": {
      "stateMachines": [
        {
          "id": "main",
          "layers": [
            {
              "id": "base",
              "states": [
                {
                  "id": "idle",
                  "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d2d01",
                  "clipRef": "bob",
                  "captureMeta": {}
                },
                {
                  "id": "moving",
                  "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d2d02",
                  "clipRef": "slide",
                  "loopMode": "oneShot",
                  "captureMeta": {}
                }
              ],
              "transitions": [
                {
                  "id": "start",
                  "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d2e01",
                  "from": "idle",
                  "to": "moving",
                  "durationMs": 250,
                  "interpolation": "cubic",
                  "when": [
                    {
                      "kind": "fired",
                      "bindingId": "go"
                    }
                  ]
                },
                {
                  "id": "back",
                  "uuid": "0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d2e02",
                  "from": "moving",
                  "to": "idle",
                  "durationMs": 100,
                  "when": [
                    {
                      "kind": "expression",
                      "ast": "bindings.pace > 0.5"
                    }
                  ]
                }
              ],
              "initialStateId": "idle"
            }
          ]
        }
      ]
    }
  },
  },
];

function writeArchive(scene: Scene): string {
  const file = path.join(workDir, `${scene.name}.orb`);
  fs.writeFileSync(file, sceneArchive(module, scene.manifest));
  return file;
}

const scripts: { name: string; scene: string; startNs: number; steps: HostStep[] }[] = [
  {
    name: 'inputs over many ticks',
    scene: 'mixed',
    startNs: 0,
    steps: [
      { deltaMs: 0, inputs: { bindings: { speed: 0.1, lit: true, spot: [1, 2.5, -3], mode: 'busy' }, triggers: ['tap'] } },
      { deltaMs: 16.6667, inputs: { bindings: { tint: [0.2, 0.4, 0.6, 0.8], turn: [0, 0.7071067811865476, 0, 0.7071067811865476] } } },
      { deltaMs: 12.5, inputs: { images: [{ kind: 'loading', input: 'photo' }] } },
      { deltaMs: 12.5, inputs: { images: [{ kind: 'loaded', input: 'photo', width: 640, height: 480 }] } },
      { deltaMs: 5000, inputs: { bindInput: { boost: { source: 'scroll-position', from: [0, 1], to: [1, 0] } } } },
      { deltaMs: 16, inputs: { scroll: { offset: 120.5, extent: 800, sceneTop: 300, sceneHeight: 400 } } },
      { deltaMs: 33, inputs: { unbindInput: ['boost'], bindings: { boost: 7.25, title: 'héllo' } } },
    ],
  },
  {
    name: 'a wait that runs out',
    scene: 'mixed',
    startNs: 123_456_789,
    steps: [{ deltaMs: 1 }, { until: 'done', maxMs: 100 }],
  },
  {
    name: 'a refused value stops the script',
    scene: 'texts',
    startNs: 1_000,
    steps: [
      { deltaMs: 16, inputs: { bindings: { note: 'a\r\nb', level: -0.3 } } },
      { deltaMs: 16, inputs: { bindings: { note: 'way too long' } } },
      { deltaMs: 16 },
    ],
  },
  {
    name: 'a state machine through its transitions',
    scene: 'animated',
    startNs: 5_000_000,
    steps: [{"deltaMs": 0}, {"deltaMs": 100}, {"deltaMs": 16.6667, "inputs": {"triggers": ["go"]}}, {"deltaMs": 50}, {"deltaMs": 300}, {"deltaMs": 16, "inputs": {"bindings": {"pace": 0.75}}}, {"deltaMs": 60}, {"deltaMs": 500}],
  },
];

const sessions: { name: string; scene: string; requests: [string, unknown[]][] }[] = [
  {
    name: 'frames and inputs',
    scene: 'mixed',
    requests: [
      ['listBindings', []],
      ['setChangedOnly', [true]],
      ['tickWithDiagnostics', [0]],
      ['setBinding', ['speed', 0.3333333333333333]],
      ['setBinding', ['speed', 2]],
      ['tick', [16_666_667]],
      ['getInputs', []],
      ['setInputs', [{ speed: 2, tap: true, nope: 1, lit: true }, { strict: false }]],
      ['setInputs', [{ speed: 0.5, tap: true }, { strict: true }]],
      ['trigger', ['speed']],
      ['bindInput', ['boost', 'scroll-speed']],
      ['scroll', [0, 1000, 0, 500]],
      ['tickWithDiagnostics', [25_000_000]],
      ['scroll', [500, 1000, 0, 500]],
      ['tickWithDiagnostics', [80_000_000]],
      ['boundInputs', []],
      ['getInputs', []],
      ['setImage', ['photo', 4096, 100]],
      ['setImage', ['photo', 2048, 2048]],
      ['imageInput', ['photo']],
      ['applyValueEdit', ['{"bindings": []}']],
      ['sceneTime', []],
      ['reset', [1e9]],
      ['tickWithDiagnostics', [1e9]],
      ['noSuchOperation', []],
      ['dispose', []],
      ['sceneTime', []],
    ],
  },
  {
    name: 'texts and ranges',
    scene: 'texts',
    requests: [
      ['setBinding', ['note', 'a\r\nb']],
      ['setBinding', ['note', '😀😀😀😀😀😀😀😀😀']],
      ['setBinding', ['level', -1.0000001]],
      ['setBinding', ['free', 'anything_goes']],
      ['tick', [0]],
      ['getInputs', []],
      ['advance', [16_666_667, '[{"deltaMs": 20, "inputs": {"bindings": {"level": 1}}}]']],
      ['getInputs', []],
    ],
  },
  {
    name: 'layers, queries and timelines',
    scene: 'animated',
    requests: [
      ['setChangedOnly', [true]],
      ['tickWithDiagnostics', [0]],
      ['currentState', []],
      ['trigger', ['go']],
      ['tickWithDiagnostics', [16_666_667]],
      ['tickWithDiagnostics', [150_000_000]],
      ['layerCount', []],
      ['layerId', [0]],
      ['layerCurrentState', [0]],
      ['layerCurrentState', [3]],
      ['evaluateTimelineAt', ['bob', 0.25]],
      ['keyframesInWindow', ['slide', 0, 0, 2]],
      ['evaluateTimelineAt', ['nope', 0]],
      ['setBinding', ['pace', 0.9]],
      ['tickWithDiagnostics', [300_000_000]],
      ['reset', [400_000_000]],
      ['tickWithDiagnostics', [400_000_000]],
      ['currentState', []],
    ],
  },
];

describe('the module and the native tool give the same bytes', () => {
  it.each(scripts)('host script: $name', ({ scene, startNs, steps }) => {
    const archive = writeArchive(scenes.find((s) => s.name === scene)!);
    const scriptText = JSON.stringify(steps);
    const scriptFile = path.join(workDir, 'script.json');
    fs.writeFileSync(scriptFile, scriptText);

    const handle = RuntimeHandle.open(module, fs.readFileSync(archive));
    const ours = handle.callText('advance', [startNs, scriptText]);
    handle.free();
    expect(JSON.parse(ours).ticks).toBeGreaterThan(0);

    const native = runOrbel(['play', archive, '--script', scriptFile, '--start-ns', String(startNs)]);
    expect(compactJson(native.stdout.trimEnd())).toBe(ours);
    expect(native.status).toBe(JSON.parse(ours).stopped === null ? 0 : 1);
  });

  it.each(sessions)('session: $name', ({ scene, requests }) => {
    const archive = writeArchive(scenes.find((s) => s.name === scene)!);
    const handle = RuntimeHandle.open(module, fs.readFileSync(archive));
    const ours = requests.map(([op, args]) => {
      try {
        return `{"ok":${handle.callText(op, args)}}`;
      } catch (e) {
        return errorLine(e);
      }
    });
    handle.free();

    const stdin = requests.map(([op, args]) => JSON.stringify({ op, args })).join('\n') + '\n';
    const native = runOrbel(['session', archive], stdin);
    expect(native.status).toBe(0);
    expect(native.stdout.split('\n').filter((line) => line !== '')).toEqual(ours);
  });

  it('a scene that does not load is refused with the same record', () => {
    const bad = path.join(workDir, 'bad.orb');
    fs.writeFileSync(bad, sceneArchive(module, manifestWith([input('speed', 'number', 0, { min: 3, max: 1 })])));
    let ours = '';
    try {
      RuntimeHandle.open(module, fs.readFileSync(bad));
    } catch (e) {
      ours = errorLine(e);
    }
    expect(ours).toMatch(/"kind":"load.binding"/);
    const native = runOrbel(['session', bad], '');
    expect(native.status).not.toBe(0);
    expect(native.stdout.trimEnd()).toBe(ours);
  });
});

describe('typed frames carry the values of the native frame text', () => {
  // Frames read as typed values in the module and as text from the native tool,
  // with the host's requests in between taking effect on both.
  const requests: [string, unknown[]][] = [
    ['setChangedOnly', [true]],
    ['tickWithDiagnostics', [0]],
    ['tickWithDiagnostics', [16_666_667]],
    ['trigger', ['go']],
    ['tickWithDiagnostics', [33_333_334]],
    ['tickWithDiagnostics', [150_000_000]],
    ['tickWithDiagnostics', [150_000_001]],
    ['setBinding', ['pace', 0.9]],
    ['tickWithDiagnostics', [300_000_000]],
    ['requestFullFrame', []],
    ['tickWithDiagnostics', [316_666_667]],
    ['setChangedOnly', [false]],
    ['tickWithDiagnostics', [333_333_334]],
    ['reset', [400_000_000]],
    ['tickWithDiagnostics', [400_000_000]],
    ['tickWithDiagnostics', [1_400_000_000]],
  ];

  it('frame by frame, through a crossfade, a full frame and a reset', () => {
    const archive = writeArchive(scenes.find((s) => s.name === 'animated')!);
    const stdin = requests.map(([op, args]) => JSON.stringify({ op, args })).join('\n') + '\n';
    const native = runOrbel(['session', archive], stdin);
    expect(native.status).toBe(0);
    const lines = native.stdout.split('\n').filter((line) => line !== '');
    expect(lines).toHaveLength(requests.length);

    const handle = RuntimeHandle.open(module, fs.readFileSync(archive));
    let frames = 0;
    let values = 0;
    const revisions = new Set<number>();
    requests.forEach(([op, args], i) => {
      const expected = JSON.parse(lines[i]) as { ok: unknown };
      if (op !== 'tickWithDiagnostics') {
        expect(`{"ok":${handle.callText(op, args)}}`).toBe(lines[i]);
        return;
      }
      const frame = handle.typedFrame(args[0] as number);
      expect(frame.toResult()).toEqual(expected.ok);
      frames += 1;
      values += frame.count;
      revisions.add(frame.revision);
    });
    handle.free();
    expect(frames).toBe(10);
    expect(values).toBeGreaterThan(0);
    // The reset starts the slot table again.
    expect(revisions.size).toBeGreaterThan(1);
  });

  it('the views are made again after the module memory grows', () => {
    const archive = fs.readFileSync(writeArchive(scenes.find((s) => s.name === 'animated')!));
    const typed = RuntimeHandle.open(module, archive);
    const text = RuntimeHandle.open(module, archive);
    const first = typed.typedFrame(16_666_667);
    const header = first.header;
    text.tickWithDiagnostics(16_666_667);
    // A large allocation in the module grows its memory and detaches every view made before.
    const before = (module as unknown as { HEAPU8: Uint8Array }).HEAPU8.buffer;
    module.writeStoredArchive([{ name: 'big.bin', data: new Uint8Array(64 << 20) }]);
    expect((module as unknown as { HEAPU8: Uint8Array }).HEAPU8.buffer).not.toBe(before);
    expect(header.length).toBe(0);
    typed.requestFullFrame();
    text.requestFullFrame();
    const again = typed.typedFrame(50_000_000);
    expect(again.header.length).toBeGreaterThan(0);
    expect(again.toResult()).toEqual(text.tickWithDiagnostics(50_000_000));
    expect(again.count).toBeGreaterThan(0);
    typed.free();
    text.free();
  });
});
