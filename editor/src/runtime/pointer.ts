// The pointer on a playing scene: the view and its camera, raw pointer events,
// picking and user actions, answered by the runtime handle's pointer
// operations. Pointer events and dispatched actions take effect in the next
// tick; refusals raise RuntimeHandleError (`pointer.phase`, `pointer.kind`,
// `pointer.position`, `pointer.viewport`, `pointer.action`, `pointer.target`).
import type { RuntimeHandle } from './handle';
import type { HostCamera } from './handle_types';

export type PointerPhase = 'down' | 'move' | 'up' | 'cancel';

/** The device behind the pointer, as a DOM PointerEvent's `pointerType` names it: a lifted finger leaves the view. */
export type PointerKind = 'mouse' | 'pen' | 'touch';

export type UserActionKind =
  | 'click'
  | 'pointerDown'
  | 'pointerUp'
  | 'pointerEnter'
  | 'pointerExit'
  | 'pointerMove'
  | 'drag'
  | 'listenForEvent';

/** A generated instance that was hit (a clone, an L-system module): its index and its frame (a 4 × 4 matrix, column-major). */
export interface InstanceHitDto {
  index: number;
  frame: number[];
}

/** The nearest hit under a point. */
export interface PointerHitDto {
  /** The uid of the node that was hit. */
  node: string;
  /** The node's path, `/node/<uid>`, as listeners name their targets. */
  key: string;
  /** The triangle hit within the node's mesh part. */
  index: number;
  instance: InstanceHitDto | null;
  /** Along the ray, in metres. */
  distance: number;
}

/** Whether some drag drive of the scene reads each axis: a web host leaves swipes along the others to the page. */
export interface DragAxes {
  x: boolean;
  y: boolean;
}

/** The pointer operations of one handle. */
export class RuntimePointer {
  constructor(private readonly handle: RuntimeHandle) {}

  /** The view's size in points and, optionally, the camera the host draws with (null: the scene's own camera). */
  setViewport(width: number, height: number, camera: HostCamera | null = null): void {
    this.handle.callText('setViewport', [width, height, camera]);
  }

  /** One pointer event, points from the view's top-left corner. */
  pointer(phase: PointerPhase, x: number, y: number, kind: PointerKind = 'mouse'): void {
    this.handle.callText('pointer', [phase, finite(x), finite(y), kind]);
  }

  /** The nearest hit under a point, or null. */
  pick(x: number, y: number): PointerHitDto | null {
    return this.handle.call<PointerHitDto | null>('pick', finite(x), finite(y));
  }

  /** Runs the listeners of one user action kind at a node path (and its ancestors, then the view); '' for the view. */
  dispatchUserAction(action: UserActionKind, targetPath = ''): void {
    this.handle.callText('dispatchUserAction', [action, targetPath]);
  }

  dragAxes(): DragAxes {
    return this.handle.call<DragAxes>('dragAxes');
  }
}

// JSON text has no way to carry NaN or an infinity; such a coordinate crosses
// as text so the handle refuses it instead of reading null.
function finite(v: number): number | string {
  return Number.isFinite(v) ? v : String(v);
}
