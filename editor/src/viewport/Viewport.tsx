// The viewport: a canvas drawn by Filament with the orbit camera, the scene's GLB of the current load
// epoch and a lighting environment. Everything renderer-side lives in ./filament; the maths in the
// modules beside this file.
import { useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { scrollBarText, fitDevice, startPageScroll, type DeviceFrame, type PageScroll } from './deviceView';
import { DisplayMenu } from './DisplayMenu';
import { readDisplayOptions, writeDisplayOptions, type DisplayOptions } from './displayOptions';
import { fetchViewportMaterials } from './filament/decorations';
import { EnvironmentCache, environmentBytes, environmentKey, type CustomEnvironment } from './filament/environment';
import type { Helper } from './filament/glyphs';
import { loadFilament } from './filament/loadFilament';
import type { FilamentModule } from './filament/types';
import { ViewportRenderer, type LoadedAsset } from './filament/viewportRenderer';
import { drawnNodes, nodePolygonCounts, parseGlb, subtreeNodes } from './glb';
import { GLYPH_SCREEN_SHARE } from './glyphMesh';
import { HANDLE_SCREEN_SHARE, type Axis, type AxisChange, type HandleMode } from './handleDrag';
import type { NodePose } from './nodePose';
import { defaultOrbitPose, frameScene, orbitEye, type OrbitPose } from './orbitCamera';
import { polygonReadout, sumCounts, type PolygonCount } from './polygonReadout';
import { ACTIVE_CAMERA_LABEL, activeCameraOptions, activeSceneCamera, type SceneCameraView } from './sceneCameras';
import { shownHandles, useViewportGestures, type HandleDrag } from './useViewportGestures';
import { distance, type Vec3 } from './vec3';
import { projectToScreen } from './viewRays';
import './viewport.css';

/** Shared by every viewport of the page: each preset is fetched once. */
export const environmentCache = new EnvironmentCache();

export interface ViewportPick {
  /** Device pixels from the canvas's left edge. */
  x: number;
  /** Device pixels from the canvas's bottom edge. */
  y: number;
  /** Shift, Ctrl or Cmd was held: toggle the hit in the selection. */
  toggle: boolean;
}

/** What the transform handles act on: the selected objects with their transforms when a drag starts. */
export interface HandleTargets {
  mode: HandleMode;
  pivot: Vec3;
  objects: ReadonlyArray<{ id: string; translation: Vec3; rotation: Vec3; scale: Vec3 }>;
}

export type HandleDragPhase = 'start' | 'move' | 'end';
export type DevicePointerKind = 'down' | 'move' | 'up' | 'cancel';

export interface ViewportProps {
  /** The viewport GLB of the current load epoch; null draws an empty scene. */
  glb: Uint8Array | null;
  /** The load epoch the GLB belongs to: the asset is replaced when it changes. */
  epoch: number;
  /** Node id → glTF node index of that epoch, for the node-to-entity map. */
  nodeIndex?: ReadonlyMap<string, number>;
  /** A preset name (studio, indoor, outdoor, overcast, sunset or night) or the scene's own environment. */
  environment: string | CustomEnvironment;
  /** The manifest's render settings; null or absent draws with the defaults. */
  renderSettings?: unknown;
  /** The pose to start from (the workspace keeps one per viewport); else the default pose. */
  initialPose?: OrbitPose;
  /** Changing this number frames the scene again. */
  frameRequest?: number;
  /** The selected node ids, for the polygon read-out. */
  selection?: readonly string[];
  /**
   * A device frame to show the scene in (it needs an active scene camera; without one the editor
   * view stays). The pointer then goes to `onDevicePointer` and the wheel scrolls the rehearsed page.
   */
  device?: DeviceFrame | null;
  onDevicePointer?(pointer: { kind: DevicePointerKind; x: number; y: number; width: number; height: number }): void;
  /** The rehearsed page scrolled: its state and the values of the "scroll-position" and "scroll-speed" host inputs. */
  onPageScroll?(scroll: PageScroll, inputs: { 'scroll-position': number; 'scroll-speed': number }): void;
  /** Lights, cameras, effectors and fields, drawn as glyphs with the Helpers display option on. */
  helpers?: readonly Helper[];
  /** The scene's cameras, offered in the "Active camera" list. */
  cameras?: readonly SceneCameraView[];
  /** The camera looked through (a scene camera id, or null for the orbit camera); uncontrolled when absent. */
  activeCamera?: string | null;
  onActiveCameraChange?(id: string | null): void;
  /** The transform handles to draw (with the Gizmo display option on); null or absent draws none. */
  handles?: HandleTargets | null;
  /**
   * A handle drag: 'start', then each step's changes per object and axis (changes of at most 1e-6
   * are held back), then 'end'; the orbit camera stays still meanwhile.
   */
  onHandleDrag?(changes: AxisChange[], phase: HandleDragPhase): void;
  /** A click (not a drag) on the canvas, to be picked through the runtime. */
  onPick?(pick: ViewportPick): void;
  /** The epoch whose asset is now drawn, and its node-to-entity map. */
  onEpochShown?(epoch: number, asset: LoadedAsset): void;
  /**
   * Called once per displayed frame before drawing, with the frame's clock in milliseconds; the node
   * poses it returns (node id → pose, e.g. the live preview's overrides) are drawn in this frame.
   */
  onFrame?(timeMs: number): Readonly<Record<string, NodePose>> | void;
  /** The orbit camera settled after a drag or wheel. */
  onPoseChange?(pose: OrbitPose): void;
  onError?(message: string): void;
  /** Something was left out but the scene still draws (e.g. a render setting this build lacks). */
  onWarning?(message: string): void;
  /** Hands over a way to see the scene as the canvas does (for tests and tools that point at things). */
  onInspector?(inspector: ViewportInspector): void;
}

export interface ViewportInspector {
  /** Where a world point lands on the canvas, in CSS pixels from its top-left corner. */
  projectToCanvas(point: Vec3): [number, number] | null;
  pose(): OrbitPose;
  /** The scene camera the viewport looks through, or null for the orbit camera. */
  sceneCamera(): SceneCameraView | null;
}

type ViewportState = 'starting' | 'loading' | 'ready' | 'error' | 'lost';


export function Viewport(props: ViewportProps) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const rendererRef = useRef<ViewportRenderer | null>(null);
  const poseRef = useRef<OrbitPose>(props.initialPose ?? defaultOrbitPose());
  const framedRef = useRef(props.initialPose !== undefined);
  const propsRef = useRef(props);
  propsRef.current = props;
  const [engineGeneration, setEngineGeneration] = useState(0);
  const [state, setState] = useState<ViewportState>('starting');
  const [message, setMessage] = useState<string | null>(null);
  const [shownEpoch, setShownEpoch] = useState<number | null>(null);
  const [filament, setFilament] = useState<FilamentModule | null>(null);
  const [shownEnvironment, setShownEnvironment] = useState<string | null>(null);
  const [decorations, setDecorations] = useState('');
  const [display, setDisplay] = useState<DisplayOptions>(() => readDisplayOptions(safeLocalStorage()));
  const displayRef = useRef(display);
  displayRef.current = display;
  const hoverAxisRef = useRef<Axis | null>(null);
  const [ownActiveCamera, setOwnActiveCamera] = useState<string | null>(null);
  const chosenCamera = props.activeCamera !== undefined ? props.activeCamera : ownActiveCamera;
  const sceneCamera = activeSceneCamera(props.cameras ?? [], chosenCamera);
  const sceneCameraRef = useRef(sceneCamera);
  sceneCameraRef.current = sceneCamera;
  const chooseCamera = (id: string | null) => {
    setOwnActiveCamera(id);
    propsRef.current.onActiveCameraChange?.(id);
  };
  const handleDragRef = useRef<HandleDrag | null>(null);
  const device = sceneCamera ? (props.device ?? null) : null;
  const deviceRef = useRef(device);
  deviceRef.current = device;
  const frameRef = useRef<HTMLDivElement>(null);
  const [frameSize, setFrameSize] = useState({ width: 0, height: 0 });
  const [pageScroll, setPageScroll] = useState<PageScroll | null>(null);
  useEffect(() => {
    const box = frameRef.current;
    if (!box) return;
    const observer = new ResizeObserver(() => setFrameSize({ width: box.clientWidth, height: box.clientHeight }));
    observer.observe(box);
    return () => observer.disconnect();
  }, []);
  const deviceBox = device ? fitDevice(device, frameSize.width, frameSize.height) : null;

  const fail = (text: string) => {
    setState('error');
    setMessage(text);
    console.error(`[viewport] ${text}`);
    propsRef.current.onError?.(text);
  };

  // The renderer module, once per page.
  useEffect(() => {
    let cancelled = false;
    loadFilament().then(
      (module) => !cancelled && setFilament(() => module),
      (err: unknown) => !cancelled && fail(String((err as Error)?.message ?? err)),
    );
    return () => {
      cancelled = true;
    };
  }, []);

  // The engine: one per drawing context, made again after a lost context comes back.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!filament || !canvas) return;
    let renderer: ViewportRenderer;
    try {
      renderer = new ViewportRenderer(filament, canvas);
    } catch (err) {
      fail(String((err as Error)?.message ?? err));
      return;
    }
    renderer.resize();
    rendererRef.current = renderer;
    setState('loading');
    setShownEnvironment(null);
    setDecorations('');
    let frame = 0;
    let frameFailure: string | null = null;
    const draw = (time: number) => {
      frame = requestAnimationFrame(draw);
      try {
        drawFrame(time);
      } catch (err) {
        // Reported once, not on every frame; the loop keeps going so a passing fault heals.
        const text = `Couldn't draw a frame: ${String((err as Error)?.message ?? err)}`;
        if (text !== frameFailure) {
          frameFailure = text;
          console.error(`[viewport] ${text}`);
          propsRef.current.onError?.(text);
        }
      }
    };
    const drawFrame = (time: number) => {
      const poses = propsRef.current.onFrame?.(time);
      if (poses) renderer.setNodePoses(poses);
      // Handles follow the orbit camera's projection, so they show only while looking through it.
      const shown = sceneCameraRef.current ? null : shownHandles(propsRef.current.handles, displayRef.current);
      const pose = poseRef.current;
      const drag = handleDragRef.current;
      renderer.setHandles(
        shown && {
          mode: shown.mode,
          pivot: shown.pivot,
          size: distance(orbitEye(pose), shown.pivot) * HANDLE_SCREEN_SHARE,
          highlight: drag?.axis ?? hoverAxisRef.current,
        },
      );
      const eye = orbitEye(pose);
      const helpers = displayRef.current.helpers ? (propsRef.current.helpers ?? []) : [];
      renderer.setHelpers(helpers, (p) => distance(eye, p) * GLYPH_SCREEN_SHARE);
      renderer.render(pose, sceneCameraRef.current);
    };
    frame = requestAnimationFrame(draw);
    fetchViewportMaterials()
      .then((packages) => {
        if (rendererRef.current !== renderer) return;
        renderer.setMaterials(packages);
        setDecorations(renderer.materialNames().join(' '));
      })
      .catch((err: unknown) => {
        // The scene still draws without its decorations.
        const text = `Couldn't load the viewport's materials: ${String((err as Error)?.message ?? err)}`;
        console.warn(`[viewport] ${text}`);
        propsRef.current.onWarning?.(text);
      });
    const observer = new ResizeObserver(() => renderer.resize());
    observer.observe(canvas);
    const onLost = (e: Event) => {
      e.preventDefault(); // lets the browser restore the context
      cancelAnimationFrame(frame);
      // Freed now, while GL calls on the lost context are quietly ignored; after the restore the old
      // objects would no longer belong to the context.
      if (rendererRef.current === renderer) rendererRef.current = null;
      renderer.dispose();
      setState('lost');
    };
    const onRestored = () => setEngineGeneration((g) => g + 1);
    canvas.addEventListener('webglcontextlost', onLost);
    canvas.addEventListener('webglcontextrestored', onRestored);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      canvas.removeEventListener('webglcontextlost', onLost);
      canvas.removeEventListener('webglcontextrestored', onRestored);
      if (rendererRef.current === renderer) rendererRef.current = null;
      renderer.dispose();
    };
  }, [filament, engineGeneration]);

  // The main asset of the load epoch.
  useEffect(() => {
    const renderer = rendererRef.current;
    if (!renderer) return;
    let current = true;
    setState('loading');
    const { glb, nodeIndex } = propsRef.current;
    renderer.setAsset(glb, nodeIndex).then(
      (asset) => {
        if (!current || !asset) return;
        if (!framedRef.current || asset.bounds.radius === 0) {
          poseRef.current = frameScene(poseRef.current, asset.bounds);
          framedRef.current = asset.bounds.radius > 0;
        } else {
          // keep the designer's view, but take the new scene's size for the limits
          poseRef.current = { ...poseRef.current, scene: asset.bounds };
        }
        setShownEpoch(props.epoch);
        setState('ready');
        propsRef.current.onEpochShown?.(props.epoch, asset);
      },
      (err: unknown) => current && fail(`Couldn't show the scene: ${String((err as Error)?.message ?? err)}`),
    );
    return () => {
      current = false;
    };
  }, [engineGeneration, filament, props.epoch]);

  // The lighting environment.
  const environmentName = environmentKey(props.environment);
  useEffect(() => {
    const renderer = rendererRef.current;
    if (!renderer) return;
    let current = true;
    const warn = (text: string) => {
      console.warn(`[viewport] ${text}`);
      propsRef.current.onWarning?.(text);
    };
    environmentBytes(propsRef.current.environment, environmentCache).then(
      (bytes) => {
        if (!current || rendererRef.current !== renderer) return;
        try {
          renderer.setEnvironment(bytes);
          setShownEnvironment(environmentName);
        } catch (err) {
          warn(`Couldn't use the lighting environment "${environmentName}": ${String((err as Error)?.message ?? err)}`);
        }
      },
      (err: unknown) => {
        if (current) warn(`Couldn't load the lighting environment: ${String((err as Error)?.message ?? err)}; skipped`);
      },
    );
    return () => {
      current = false;
    };
  }, [engineGeneration, filament, environmentName]);

  // The render settings, applied when their content changes.
  const renderSettingsText = JSON.stringify(props.renderSettings ?? null);
  useEffect(() => {
    const renderer = rendererRef.current;
    if (!renderer) return;
    for (const warning of renderer.setRenderSettings(JSON.parse(renderSettingsText))) {
      console.warn(`[viewport] ${warning}`);
      propsRef.current.onWarning?.(warning);
    }
  }, [engineGeneration, filament, renderSettingsText]);

  // What the viewport draws.
  useEffect(() => {
    const renderer = rendererRef.current;
    if (!renderer) return;
    renderer.setGridVisible(display.grid);
    renderer.setClay(!display.materials);
  }, [engineGeneration, filament, display.grid, display.materials]);
  const changeDisplay = (options: DisplayOptions) => {
    setDisplay(options);
    writeDisplayOptions(safeLocalStorage(), options);
  };

  // Triangle and vertex counts of the GLB, for the read-out.
  const counts = useMemo(() => polygonCounts(props.glb), [props.glb]);
  const readout = useMemo(() => {
    if (!display.polygons || !counts) return null;
    const selected = props.selection?.length ? selectedCounts(counts, props.selection, props.nodeIndex) : null;
    return polygonReadout(counts.scene, selected);
  }, [display.polygons, counts, props.selection, props.nodeIndex]);

  // Framing on request.
  useEffect(() => {
    if (props.frameRequest === undefined) return;
    const scene = poseRef.current.scene;
    if (scene) poseRef.current = frameScene(poseRef.current, scene);
  }, [props.frameRequest]);

  useEffect(() => {
    propsRef.current.onInspector?.({
      projectToCanvas: (point) => {
        const canvas = canvasRef.current;
        return canvas ? projectToScreen(poseRef.current, canvas.clientWidth, canvas.clientHeight, point) : null;
      },
      pose: () => poseRef.current,
      sceneCamera: () => sceneCameraRef.current,
    });
  }, []);

  useViewportGestures({
    canvasRef,
    poseRef,
    propsRef: propsWithScroll(propsRef, setPageScroll),
    displayRef,
    sceneCameraRef,
    handleDragRef,
    hoverAxisRef,
    deviceRef,
  });

  return (
    <div
      ref={frameRef}
      className="viewport"
      data-testid="viewport"
      data-state={state}
      data-epoch={shownEpoch ?? ''}
      data-environment={shownEnvironment ?? ''}
      data-materials={decorations}
    >
      <canvas
        ref={canvasRef}
        className={`viewport__canvas${deviceBox ? ' viewport__canvas--device' : ''}`}
        data-testid="viewport-canvas"
        style={deviceBox ? { left: deviceBox.x, top: deviceBox.y, width: deviceBox.width, height: deviceBox.height } : undefined}
      />
      {device && (
        <div className="viewport__page-bar" data-testid="viewport-page-bar">
          {scrollBarText(pageScroll ?? startPageScroll(deviceBox?.height ?? 1))}
        </div>
      )}
      {readout && (
        <div className="viewport__readout" data-testid="viewport-readout">
          {readout.map((line) => (
            <div key={line}>{line}</div>
          ))}
        </div>
      )}
      <div className="viewport__toolbar">
        {(props.cameras?.length ?? 0) > 0 && (
          <select
            className="viewport__camera"
            aria-label={ACTIVE_CAMERA_LABEL}
            title={ACTIVE_CAMERA_LABEL}
            value={sceneCamera?.id ?? ''}
            onChange={(e) => chooseCamera(e.target.value || null)}
          >
            {activeCameraOptions(props.cameras ?? []).map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        )}
        <DisplayMenu options={display} onChange={changeDisplay} disabled={device !== null} />
      </div>
      {state === 'lost' && <div className="viewport__note">The drawing context was lost — waiting for it to come back</div>}
      {state === 'error' && message && <div className="viewport__note viewport__note--error">{message}</div>}
    </div>
  );
}

/** Local storage, or null where the page may not use it. */
function safeLocalStorage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

interface GlbCounts {
  scene: PolygonCount;
  json: ReturnType<typeof parseGlb>['json'];
  byNode: PolygonCount[];
}

function polygonCounts(glb: Uint8Array | null): GlbCounts | null {
  if (!glb) return { scene: { triangles: 0, vertices: 0 }, json: {}, byNode: [] };
  try {
    const { json } = parseGlb(glb);
    const byNode = nodePolygonCounts(json);
    return { scene: sumCounts(drawnNodes(json).map((i) => byNode[i])), json, byNode };
  } catch {
    return null; // the renderer reports an unreadable GLB itself
  }
}

/** The selected nodes with everything under them, each counted once. */
function selectedCounts(counts: GlbCounts, selection: readonly string[], nodeIndex: ReadonlyMap<string, number> | undefined): PolygonCount {
  const roots = selection.map((id) => nodeIndex?.get(id)).filter((i): i is number => i !== undefined);
  return sumCounts(subtreeNodes(counts.json, roots).map((i) => counts.byNode[i]));
}


/** The props as the gestures see them, with page scrolls also kept for the scroll bar. */
function propsWithScroll(
  propsRef: MutableRefObject<ViewportProps>,
  setPageScroll: (scroll: PageScroll) => void,
): MutableRefObject<ViewportProps> {
  return {
    get current() {
      const props = propsRef.current;
      return {
        ...props,
        onPageScroll(scroll, inputs) {
          setPageScroll(scroll);
          props.onPageScroll?.(scroll, inputs);
        },
      };
    },
    set current(value: ViewportProps) {
      propsRef.current = value;
    },
  };
}
