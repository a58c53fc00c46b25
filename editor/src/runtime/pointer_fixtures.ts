// The scene the pointer tests play, as the native tests build it: two
// overlapping boxes under a group and a floor node. With the host camera at
// (0, 0, 5) looking down −Z (90° field of view) over a 200 × 200 point view,
// x = 90 sees only the front box, x = 110 both (front first), x = 140 only the
// back one and x = 170 nothing.
import type { HostCamera } from './handle_types';
import type { NamedFile, RuntimeModule } from './types';

type Json = Record<string, unknown>;

const uid = (n: number): string => `0b8f6d0e-4d2a-4c1b-9a51-3f2e7c9d${n.toString(16).padStart(4, '0')}`;

export const GROUP = uid(0x100);
export const FRONT = uid(0x101);
export const BACK = uid(0x102);
export const FLOOR = uid(0x103);
const BOX = uid(0x1b0);
const BOX_ENTRY = `assets/datablocks/${BOX}.bin`;

export const nodePath = (id: string): string => `/node/${id}`;

export const hostCamera: HostCamera = { position: [0, 0, 5], rotation: [0, 0, 0, 1], yfov: Math.PI / 2 };

function boxBytes(): Uint8Array {
  const corners = new Float32Array([-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1]);
  const faces = new Uint16Array([
    0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4, 3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5,
  ]);
  const out = new Uint8Array(corners.byteLength + faces.byteLength);
  out.set(new Uint8Array(corners.buffer), 0);
  out.set(new Uint8Array(faces.buffer), corners.byteLength);
  return out;
}

function node(id: string, name: string, translation: number[], datablock: string | null): Json {
  return { uid: id, name, kind: datablock ? 'mesh' : 'group', translation, rotation: [0, 0, 0, 1], scale: [1, 1, 1], datablock, visible: true };
}

export class PointerSceneBuilder {
  readonly manifest: Json & { bindings: Json[]; events: Json[]; listeners: Json[] };
  private counter = 0;

  constructor() {
    this.manifest = {
      manifestVersion: 7,
      orbelRuntimeVersion: '0.72.0',
      scene: {},
      datablocks: [
        {
          uid: BOX,
          name: 'Box',
          primitives: [
            {
              topology: 'triangles',
              attributes: [
                {
                  semantic: { kind: 'position' },
                  componentType: 'f32',
                  elementType: 'vec3',
                  count: 8,
                  data: { uri: BOX_ENTRY, byteOffset: 0, byteLength: 96 },
                },
              ],
              indices: { componentType: 'u16', count: 36, data: { uri: BOX_ENTRY, byteOffset: 96, byteLength: 72 } },
            },
          ],
        },
      ],
      nodes: [
        { ...node(GROUP, 'Group', [0, 0, 0], null), children: [1, 2] },
        node(FRONT, 'Front', [0, 0, 1], BOX),
        node(BACK, 'Back', [1, 0, 0], BOX),
        node(FLOOR, 'Floor', [0, -1, 0], null),
      ],
      bindings: [],
      events: [],
      listeners: [],
    };
  }

  private uuid(): string {
    this.counter += 1;
    return uid(0x400 + this.counter);
  }

  input(id: string, kind: string, value: unknown): this {
    this.manifest.bindings.push({ id, uuid: this.uuid(), kind, default: { kind, value } });
    return this;
  }

  listen(id: string, target: string, userAction: string, action: Json, opaque = false): this {
    const record: Json = { id, uuid: this.uuid(), targetNodePath: target, userAction: { kind: userAction }, action };
    if (opaque) record.opaqueTarget = true;
    this.manifest.listeners.push(record);
    return this;
  }

  /** A listener that reports an event of its own name. */
  reports(id: string, target: string, userAction: string, opaque = false): this {
    this.manifest.events.push({ id, uuid: this.uuid(), name: id });
    return this.listen(id, target, userAction, { kind: 'reportEvent', event_id: id }, opaque);
  }

  entries(): NamedFile[] {
    const text = new TextEncoder();
    const gltf = {
      asset: { version: '2.0' },
      buffers: [{ uri: 'scene.bin', byteLength: 12 }],
      bufferViews: [{ buffer: 0, byteOffset: 0, byteLength: 12 }],
      accessors: [{ bufferView: 0, componentType: 5126, count: 1, type: 'VEC3' }],
    };
    return [
      { name: 'manifest.json', data: text.encode(JSON.stringify(this.manifest)) },
      { name: 'scene.gltf', data: text.encode(JSON.stringify(gltf)) },
      { name: 'scene.bin', data: new Uint8Array(12) },
      { name: BOX_ENTRY, data: boxBytes() },
    ];
  }

  archive(module: RuntimeModule): Uint8Array {
    const envelope = module.writeStoredArchive(this.entries());
    if (!envelope.bytes) throw new Error(`writeStoredArchive: ${envelope.error?.message ?? 'no bytes'}`);
    return envelope.bytes;
  }
}

/** The scene both the wrapper tests and the determinism tests play. */
export function pointerScene(): PointerSceneBuilder {
  return new PointerSceneBuilder()
    .reports('front', nodePath(FRONT), 'click', true)
    .reports('group', nodePath(GROUP), 'click')
    .reports('back', nodePath(BACK), 'click')
    .reports('view', '', 'click')
    .reports('front_in', nodePath(FRONT), 'pointerEnter')
    .reports('front_out', nodePath(FRONT), 'pointerExit')
    .reports('back_in', nodePath(BACK), 'pointerEnter')
    .input('spin', 'number', 0)
    .listen('spinner', '', 'drag', { kind: 'dragValue', binding_id: 'spin', axis: 'x', per_view: 1, throw: 0.25, max: 0.8 })
    .input('level', 'number', 0)
    .listen('slider', '', 'pointerMove', { kind: 'pointerValue', binding_id: 'level', axis: 'y', from: -1, to: 1 })
    .input('fx', 'number', 0)
    .input('fz', 'number', 0)
    .listen('floor', '', 'pointerMove', {
      kind: 'pointerWorld',
      bindings: { x: 'fx', z: 'fz' },
      plane: { facing: 'y', through: nodePath(FLOOR) },
    });
}
