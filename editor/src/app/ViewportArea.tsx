import { useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { useEditorCore, useEditorCoreState, useManifest, useSelection } from '../core/EditorCoreProvider';
import { camerasOf, isRecord, nodesOf, type EditorNode, type Vec3 } from '../core/manifest';
import { eulerXyzToQuat } from '../core/sceneGraph';
import { HostTimerBar } from '../preview/HostTimerBar';
import { PreviewControls } from '../preview/PreviewControls';
import { LivePreviewService } from '../preview/service';
import type { CustomEnvironment } from '../viewport/filament/environment';
import type { AxisChange, HandleMode } from '../viewport/handleDrag';
import type { NodePose } from '../viewport/nodePose';
import type { SceneCameraView } from '../viewport/sceneCameras';
import type { OrbitPose } from '../viewport/orbitCamera';
import { Viewport, type HandleTargets, type ViewportInspector, type ViewportPick } from '../viewport/Viewport';
import { transformEdits } from './handleEdits';
import { clickInPoints, orbitHostCamera, sceneHostCamera } from './orbitHostCamera';
import type { WorkspaceManager } from './workspaceLayout';

const VIEWPORT_ID = 'main';

function poseOf(node: EditorNode): NodePose {
  return { position: node.position, rotation: eulerXyzToQuat(node.rotation), scale: node.scale, visible: node.visible !== false };
}

function sameTransform(a: EditorNode, b: EditorNode): boolean {
  const eq = (x: readonly number[], y: readonly number[]) => x.every((v, i) => v === y[i]);
  return eq(a.position, b.position) && eq(a.rotation, b.rotation) && eq(a.scale, b.scale) && (a.visible !== false) === (b.visible !== false);
}

/**
 * The viewport wired to the open project: the load epoch's GLB, the scene's
 * environment and render settings, the live preview stepped once per drawn
 * frame, picking through the runtime, and handle drags written as transform
 * commands.
 */
export function ViewportArea({
  workspace,
  orbitPose,
}: {
  workspace: WorkspaceManager;
  /** Filled with a reader of the orbit camera as it is now, for the Create menu's camera. */
  orbitPose?: MutableRefObject<() => OrbitPose | null>;
}) {
  const core = useEditorCore();
  const manifest = useManifest();
  const epoch = useEditorCoreState((c) => c.sceneGlbEpoch);
  const selection = useSelection();
  const service = core.preview instanceof LivePreviewService ? core.preview : null;
  const [mode, setMode] = useState<HandleMode>('translate');
  const containerRef = useRef<HTMLDivElement | null>(null);
  const inspectorRef = useRef<ViewportInspector | null>(null);
  const pending = useRef(new Map<string, NodePose>());
  const lastFrameMs = useRef<number | null>(null);
  const assets = core.assets.get(epoch);

  useEffect(() => {
    if (!orbitPose) return;
    orbitPose.current = () => inspectorRef.current?.pose() ?? null;
    return () => {
      orbitPose.current = () => null;
    };
  }, [orbitPose]);

  // What moves reaches the renderer on its next frame: preview frames and edits of transforms.
  useEffect(() => {
    if (!service) return;
    return service.on('frame', (frame) => {
      for (const [id, t] of Object.entries(frame.overrides)) pending.current.set(id, t);
    });
  }, [service]);
  useEffect(
    () =>
      core.project.on('change', (previous, current) => {
        const before = nodesOf(previous);
        for (const node of Object.values(nodesOf(current))) {
          const old = before[node.id];
          if (old && !sameTransform(old, node)) pending.current.set(node.id, poseOf(node));
        }
      }),
    [core],
  );

  const scene = isRecord(manifest.scene) ? manifest.scene : {};
  const environment = useMemo<string | CustomEnvironment>(() => {
    const env = isRecord(scene.environment) ? scene.environment : null;
    if (env?.type === 'custom' && typeof env.uid === 'string') {
      return {
        uid: env.uid,
        ibl: assets?.datablockBlobs.get(`assets/ibl/${env.uid}_ibl.ktx`) ?? null,
        skybox: assets?.datablockBlobs.get(`assets/ibl/${env.uid}_skybox.ktx`) ?? null,
      };
    }
    // A scene without an environment is drawn in the neutral studio light, so an imported model is not black.
    return env?.type === 'preset' && typeof env.name === 'string' ? env.name : 'studio';
  }, [scene.environment, assets]);

  const nodes = nodesOf(manifest);
  const selected = selection.nodeIds.filter((id) => nodes[id]);
  const handles: HandleTargets | null =
    selected.length === 0
      ? null
      : {
          mode,
          pivot: nodes[selection.primaryNodeId ?? selected[0]!]?.position ?? [0, 0, 0],
          objects: selected.map((id) => ({ id, translation: nodes[id]!.position, rotation: nodes[id]!.rotation, scale: nodes[id]!.scale })),
        };

  // Each step lands as transform edits; inside one drag they merge into one undo entry.
  const onHandleDrag = (changes: AxisChange[]) => {
    for (const edit of transformEdits(changes, nodesOf(core.project.manifest))) core.dispatch('transform.set', { ...edit });
  };

  const onPick = (pick: ViewportPick) => {
    const sim = service?.simulator;
    const box = containerRef.current;
    const pose = inspectorRef.current?.pose();
    if (!sim || !box || !pose) return;
    const [x, y] = clickInPoints(pick.x, pick.y, box.clientHeight, window.devicePixelRatio || 1);
    // Rays start from the camera the viewport draws with: the orbit camera, or the scene camera looked through.
    const seen = inspectorRef.current?.sceneCamera() ?? null;
    const camera = seen ? sceneHostCamera(seen) : orbitHostCamera(pose);
    const hit = sim.pickAt(box.clientWidth, box.clientHeight, camera, x, y);
    if (hit === undefined) return;
    if (!hit) {
      if (!pick.toggle) core.dispatch('selection.set', { nodeIds: [] });
      return;
    }
    const current = core.selection.getSelection().nodeIds;
    const nodeIds = pick.toggle
      ? current.includes(hit.node)
        ? current.filter((id) => id !== hit.node)
        : [...current, hit.node]
      : [hit.node];
    core.dispatch('selection.set', { nodeIds });
    sim.passThrough('dispatchUserAction', 'click', `/node/${hit.node}`);
  };

  const onFrame = (timeMs: number) => {
    const last = lastFrameMs.current;
    lastFrameMs.current = timeMs;
    if (service && last !== null) service.stepFrame(Math.min(0.25, Math.max(0, (timeMs - last) / 1000)));
    if (pending.current.size === 0) return;
    const poses = Object.fromEntries(pending.current);
    pending.current.clear();
    return poses;
  };

  const cameras: SceneCameraView[] = camerasOf(manifest).map((c) => ({
    id: c.id,
    name: typeof c.name === 'string' && c.name !== '' ? c.name : c.id,
    kind: c.kind ?? 'perspective',
    position: (c.position ?? [0, 0, 0]) as Vec3,
    rotation: eulerXyzToQuat((c.rotation ?? [0, 0, 0]) as Vec3),
    fovDeg: ((typeof c.yfov === 'number' ? c.yfov : 0.8) * 180) / Math.PI,
    near: typeof c.znear === 'number' ? c.znear : 0.1,
    far: typeof c.zfar === 'number' ? c.zfar : 1000,
  }));

  return (
    <div className="viewport-area" ref={containerRef} data-testid="viewport-area">
      <Viewport
        glb={assets?.sceneGlb ?? null}
        epoch={epoch}
        nodeIndex={assets?.sceneNodeIndex}
        environment={environment}
        renderSettings={manifest.renderSettings ?? null}
        initialPose={(workspace.cameraPose(VIEWPORT_ID) as OrbitPose | null) ?? undefined}
        selection={selected}
        cameras={cameras}
        handles={handles}
        onHandleDrag={onHandleDrag}
        onPick={onPick}
        onEpochShown={(shown) => {
          // The new GLB carries the document's transforms; preview frames after it draw on top.
          pending.current.clear();
          service?.sceneShown(shown);
        }}
        onFrame={onFrame}
        onInspector={(inspector) => {
          inspectorRef.current = inspector;
        }}
        onPoseChange={(pose) => workspace.setCameraPose(VIEWPORT_ID, pose)}
      />
      <div className="viewport-area__tools">
        {(['translate', 'rotate', 'scale'] as const).map((m) => (
          <button key={m} type="button" aria-pressed={mode === m} onClick={() => setMode(m)}>
            {m[0]!.toUpperCase() + m.slice(1)}
          </button>
        ))}
        {service && <PreviewControls service={service} />}
      </div>
      {service && <HostTimerBar core={core} service={service} />}
    </div>
  );
}
