// A page with nothing but the viewport, for browser tests and for looking at the renderer alone:
//   /viewport-probe.html?glb=/path/model.glb&env=studio
// The page exposes `window.viewportProbe` so a test can switch the model and the environment.
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import type { NodePose } from '../nodePose';
import type { SceneCameraView } from '../sceneCameras';
import { DEVICE_FRAMES } from '../deviceView';
import type { Helper } from '../filament/glyphs';
import type { AxisChange, HandleMode } from '../handleDrag';
import { Viewport, type HandleDragPhase, type ViewportInspector } from '../Viewport';

/** One scene camera three metres in front of the origin, looking at it. */
const PROBE_CAMERAS: SceneCameraView[] = [
  { id: 'front', name: 'Front', kind: 'perspective', position: [0, 0, 3], rotation: [0, 0, 0, 1], fovDeg: 40, near: 0.05, far: 100 },
];

/** The probe names the first glTF node "first" so poses can address it. */
const PROBE_NODE_INDEX = new Map([['first', 0]]);

interface ProbeControls {
  setEnvironment(name: string): void;
  setRenderSettings(settings: unknown): void;
  /** Shows handles of this mode on the first node at the origin; null hides them. */
  setHandles(mode: HandleMode | null): void;
  setHelpers(helpers: Helper[]): void;
  /** Chooses the active camera ("front" or null) and the device frame ("iphone", "square" or null). */
  setCamera(id: string | null): void;
  setDevice(id: string | null): void;
  devicePointers: string[];
  scrollInputs: Array<Record<string, number>>;
  drags: Array<{ phase: HandleDragPhase; changes: AxisChange[] }>;
  inspector: ViewportInspector | null;
  /** Fetches a same-origin GLB and shows it as a new load epoch; null empties the scene. */
  loadGlb(path: string | null): Promise<void>;
  /** Node poses drawn every frame (the probe's stand-in for the live preview). */
  poses: Record<string, NodePose>;
  errors: string[];
  warnings: string[];
  shownEpochs: number[];
  frames: number;
}

declare global {
  interface Window {
    viewportProbe?: ProbeControls;
  }
}

/** Only paths on this page's own server: the probe never fetches from another origin. */
function sameOriginPath(path: string): string {
  if (!path.startsWith('/') || path.startsWith('//')) throw new Error(`glb must be a path on this server, not ${path}`);
  return path;
}

async function fetchGlb(path: string): Promise<Uint8Array> {
  const response = await fetch(sameOriginPath(path));
  if (!response.ok) throw new Error(`${path}: HTTP ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

function Probe() {
  const query = new URLSearchParams(location.search);
  const [environment, setEnvironment] = useState(query.get('env') ?? 'studio');
  const [renderSettings, setRenderSettings] = useState<unknown>(() => JSON.parse(query.get('render') ?? '{}'));
  const [camera, setCamera] = useState<string | null>(null);
  const [device, setDevice] = useState<string | null>(null);
  const [helpers, setHelpers] = useState<Helper[]>([]);
  const [handleMode, setHandleMode] = useState<HandleMode | null>(null);
  const [scene, setScene] = useState<{ glb: Uint8Array | null; epoch: number }>({ glb: null, epoch: 0 });
  const [controls] = useState<ProbeControls>(() => ({
    setEnvironment,
    setRenderSettings,
    async loadGlb(path) {
      const glb = path === null ? null : await fetchGlb(path);
      setScene((s) => ({ glb, epoch: s.epoch + 1 }));
    },
    poses: {},
    setHandles: setHandleMode,
    setHelpers,
    setCamera,
    setDevice,
    devicePointers: [],
    scrollInputs: [],
    drags: [],
    inspector: null,
    errors: [],
    warnings: [],
    shownEpochs: [],
    frames: 0,
  }));

  useEffect(() => {
    window.viewportProbe = controls;
    const first = query.get('glb');
    if (first) controls.loadGlb(first).catch((err) => controls.errors.push(String(err?.message ?? err)));
  }, []);

  return (
    <Viewport
      glb={scene.glb}
      epoch={scene.epoch}
      environment={environment}
      renderSettings={renderSettings}
      onWarning={(message) => controls.warnings.push(message)}
      onEpochShown={(epoch) => controls.shownEpochs.push(epoch)}
      nodeIndex={PROBE_NODE_INDEX}
      cameras={PROBE_CAMERAS}
      activeCamera={camera}
      onActiveCameraChange={setCamera}
      device={DEVICE_FRAMES.find((d) => d.id === device) ?? null}
      onDevicePointer={(p) => controls.devicePointers.push(p.kind)}
      onPageScroll={(_scroll, inputs) => controls.scrollInputs.push(inputs)}
      helpers={helpers}
      handles={handleMode && { mode: handleMode, pivot: [0, 0, 0], objects: [{ id: 'first', translation: [0, 0, 0], rotation: [0, 0, 0], scale: [1, 1, 1] }] }}
      onHandleDrag={(changes, phase) => controls.drags.push({ phase, changes })}
      onInspector={(inspector) => (controls.inspector = inspector)}
      onFrame={() => {
        controls.frames++;
        return controls.poses;
      }}
      onError={(message) => controls.errors.push(message)}
    />
  );
}

createRoot(document.getElementById('root')!).render(<Probe />);
