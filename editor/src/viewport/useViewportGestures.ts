// Pointer and wheel gestures on the viewport's canvas: orbiting, panning, dollying, click picks
// and handle drags. The viewport's state arrives as refs so the listeners are installed once.
import { useEffect, type MutableRefObject, type RefObject } from 'react';
import { SCROLL_REST_MS, scrollInputs, startPageScroll, wheelPage, type DeviceFrame, type PageScroll } from './deviceView';
import type { DisplayOptions } from './displayOptions';
import {
  dragAmount,
  dragMeasure,
  draggedValues,
  grabbedAxis,
  HANDLE_SCREEN_SHARE,
  PROPERTY_OF_MODE,
  reportStep,
  startReport,
  type Axis,
  type DraggedObject,
  type HandleMode,
} from './handleDrag';
import { dolly, orbitBasis, orbitEye, pan, rotate, WHEEL_END_DELAY_MS, type OrbitPose } from './orbitCamera';
import { isClick, isToggleGesture, pickPosition } from './picking';
import type { SceneCameraView } from './sceneCameras';
import { distance, type Vec3 } from './vec3';
import { projectToScreen, rayThrough } from './viewRays';
import type { DevicePointerKind, HandleTargets, ViewportProps } from './Viewport';

export interface HandleDrag {
  pointerId: number;
  mode: HandleMode;
  axis: Axis;
  pivot: Vec3;
  start: number;
  turn: { total: number; last: number };
  objects: DraggedObject[];
  reported: Map<string, [number, number, number]>;
}

interface Gesture {
  pointerId: number;
  button: number;
  shift: boolean;
  downX: number;
  downY: number;
  lastX: number;
  lastY: number;
  moved: boolean;
}

export interface GestureRefs {
  canvasRef: RefObject<HTMLCanvasElement | null>;
  poseRef: MutableRefObject<OrbitPose>;
  propsRef: MutableRefObject<ViewportProps>;
  displayRef: MutableRefObject<DisplayOptions>;
  sceneCameraRef: MutableRefObject<SceneCameraView | null>;
  handleDragRef: MutableRefObject<HandleDrag | null>;
  hoverAxisRef: MutableRefObject<Axis | null>;
  /** The device frame shown, or null in the editor view. */
  deviceRef: MutableRefObject<DeviceFrame | null>;
}

export function useViewportGestures({ canvasRef, poseRef, propsRef, displayRef, sceneCameraRef, handleDragRef, hoverAxisRef, deviceRef }: GestureRefs): void {
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    // In the device view the pointer belongs to the scene, as it would on the device.
    let devicePointer: number | null = null;
    let scroll: PageScroll | null = null;
    let restTimer: ReturnType<typeof setTimeout> | null = null;
    const toDevice = (kind: DevicePointerKind, e: PointerEvent): boolean => {
      if (!deviceRef.current) return false;
      if (kind === 'down') {
        if (devicePointer !== null) return true;
        devicePointer = e.pointerId;
        canvas.setPointerCapture?.(e.pointerId);
      } else if (e.pointerId !== devicePointer) {
        return true;
      }
      if (kind === 'up' || kind === 'cancel') {
        devicePointer = null;
        canvas.releasePointerCapture?.(e.pointerId);
      }
      const rect = canvas.getBoundingClientRect();
      propsRef.current.onDevicePointer?.({ kind, x: e.clientX - rect.left, y: e.clientY - rect.top, width: rect.width, height: rect.height });
      return true;
    };
    const scrollDevicePage = (deltaY: number) => {
      const now = performance.now();
      if (!scroll || scroll.screenHeight !== canvas.clientHeight) scroll = startPageScroll(canvas.clientHeight);
      scroll = wheelPage(scroll, deltaY, now);
      const scrolled = scroll;
      propsRef.current.onPageScroll?.(scrolled, scrollInputs(scrolled, now));
      if (restTimer) clearTimeout(restTimer);
      restTimer = setTimeout(() => propsRef.current.onPageScroll?.(scrolled, scrollInputs(scrolled, performance.now())), SCROLL_REST_MS);
    };
    let gesture: Gesture | null = null;
    let wheelTimer: ReturnType<typeof setTimeout> | null = null;
    const settled = () => propsRef.current.onPoseChange?.(poseRef.current);

    /** The pointer in CSS pixels from the canvas's top-left corner. */
    const local = (e: PointerEvent): [number, number] => {
      const rect = canvas.getBoundingClientRect();
      return [e.clientX - rect.left, e.clientY - rect.top];
    };
    const axisUnder = (e: PointerEvent): Axis | null => {
      const shown = sceneCameraRef.current ? null : shownHandles(propsRef.current.handles, displayRef.current);
      if (!shown) return null;
      const pose = poseRef.current;
      const { clientWidth: w, clientHeight: h } = canvas;
      const size = distance(orbitEye(pose), shown.pivot) * HANDLE_SCREEN_SHARE;
      return grabbedAxis(shown.mode, shown.pivot, size, (p) => projectToScreen(pose, w, h, p), local(e));
    };
    const measure = (drag: Pick<HandleDrag, 'mode' | 'axis' | 'pivot'>, e: PointerEvent) => {
      const [x, y] = local(e);
      const pose = poseRef.current;
      return dragMeasure(drag.mode, drag.axis, rayThrough(pose, canvas.clientWidth, canvas.clientHeight, x, y), drag.pivot, orbitBasis(pose).forward);
    };
    const startHandleDrag = (e: PointerEvent): boolean => {
      const shown = sceneCameraRef.current ? null : shownHandles(propsRef.current.handles, displayRef.current);
      const axis = e.button === 0 ? axisUnder(e) : null;
      if (!shown || axis === null) return false;
      const first = measure({ mode: shown.mode, axis, pivot: shown.pivot }, e);
      if (first === null) return false;
      const property = PROPERTY_OF_MODE[shown.mode];
      const objects = shown.objects.map((o) => ({ id: o.id, start: o[property] }));
      handleDragRef.current = {
        pointerId: e.pointerId,
        mode: shown.mode,
        axis,
        pivot: shown.pivot,
        start: first,
        turn: { total: 0, last: first },
        objects,
        reported: startReport(objects),
      };
      canvas.setPointerCapture?.(e.pointerId);
      propsRef.current.onHandleDrag?.([], 'start');
      return true;
    };

    const onDown = (e: PointerEvent) => {
      if (toDevice('down', e)) return;
      if (gesture || handleDragRef.current) return;
      if (startHandleDrag(e)) return;
      gesture = { pointerId: e.pointerId, button: e.button, shift: e.shiftKey, downX: e.clientX, downY: e.clientY, lastX: e.clientX, lastY: e.clientY, moved: false };
      canvas.setPointerCapture?.(e.pointerId);
    };
    const onMove = (e: PointerEvent) => {
      if (toDevice('move', e)) return;
      const drag = handleDragRef.current;
      if (drag && e.pointerId === drag.pointerId) {
        const now = measure(drag, e);
        if (now === null) return;
        const amount = dragAmount(drag.mode, drag.start, now, drag.turn);
        const changes = reportStep(drag.mode, drag.reported, draggedValues(drag.mode, drag.objects, drag.axis, amount, e.shiftKey));
        if (changes.length) propsRef.current.onHandleDrag?.(changes, 'move');
        return;
      }
      if (!gesture) {
        hoverAxisRef.current = axisUnder(e);
        return;
      }
      if (e.pointerId !== gesture.pointerId) return;
      const dx = e.clientX - gesture.lastX;
      const dy = e.clientY - gesture.lastY;
      gesture.lastX = e.clientX;
      gesture.lastY = e.clientY;
      if (!gesture.moved && isClick({ x: gesture.downX, y: gesture.downY }, { x: e.clientX, y: e.clientY })) return;
      gesture.moved = true;
      if (sceneCameraRef.current) return; // a scene camera stays where the scene puts it
      const { clientWidth: w, clientHeight: h } = canvas;
      const panning = gesture.button === 1 || gesture.button === 2 || (gesture.button === 0 && gesture.shift);
      poseRef.current = panning ? pan(poseRef.current, dx, dy, w, h) : rotate(poseRef.current, dx, dy, w, h);
    };
    const endHandleDrag = (e: PointerEvent): boolean => {
      const drag = handleDragRef.current;
      if (!drag || e.pointerId !== drag.pointerId) return false;
      handleDragRef.current = null;
      canvas.releasePointerCapture?.(e.pointerId);
      propsRef.current.onHandleDrag?.([], 'end');
      return true;
    };
    const onUp = (e: PointerEvent) => {
      if (toDevice('up', e)) return;
      if (endHandleDrag(e)) return;
      if (!gesture || e.pointerId !== gesture.pointerId) return;
      const ended = gesture;
      gesture = null;
      canvas.releasePointerCapture?.(e.pointerId);
      const click = !ended.moved && isClick({ x: ended.downX, y: ended.downY }, { x: e.clientX, y: e.clientY });
      if (click && ended.button === 0) {
        const at = pickPosition({ x: e.clientX, y: e.clientY }, canvas.getBoundingClientRect(), globalThis.devicePixelRatio || 1);
        propsRef.current.onPick?.({ ...at, toggle: isToggleGesture(e) });
      } else if (ended.moved) {
        settled();
      }
    };
    const onCancel = (e: PointerEvent) => {
      if (toDevice('cancel', e)) return;
      endHandleDrag(e);
      if (gesture && e.pointerId === gesture.pointerId) gesture = null;
    };
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      // lines and pages count as 100-pixel notches
      const deltaY = e.deltaMode === 0 ? e.deltaY : e.deltaY * 100;
      if (deviceRef.current) return scrollDevicePage(deltaY);
      if (sceneCameraRef.current) return;
      poseRef.current = dolly(poseRef.current, deltaY);
      if (wheelTimer) clearTimeout(wheelTimer);
      wheelTimer = setTimeout(() => {
        wheelTimer = null;
        settled();
      }, WHEEL_END_DELAY_MS);
    };
    const onContextMenu = (e: Event) => e.preventDefault();
    canvas.addEventListener('pointerdown', onDown);
    canvas.addEventListener('pointermove', onMove);
    canvas.addEventListener('pointerup', onUp);
    canvas.addEventListener('pointercancel', onCancel);
    canvas.addEventListener('wheel', onWheel, { passive: false });
    canvas.addEventListener('contextmenu', onContextMenu);
    return () => {
      if (wheelTimer) clearTimeout(wheelTimer);
      if (restTimer) clearTimeout(restTimer);
      canvas.removeEventListener('pointerdown', onDown);
      canvas.removeEventListener('pointermove', onMove);
      canvas.removeEventListener('pointerup', onUp);
      canvas.removeEventListener('pointercancel', onCancel);
      canvas.removeEventListener('wheel', onWheel);
      canvas.removeEventListener('contextmenu', onContextMenu);
    };
  }, []);
}

/** The handles to draw, if any: some are asked for, something is selected and the Gizmo is on. */
export function shownHandles(handles: HandleTargets | null | undefined, display: DisplayOptions): HandleTargets | null {
  return handles && handles.objects.length > 0 && display.gizmo ? handles : null;
}
