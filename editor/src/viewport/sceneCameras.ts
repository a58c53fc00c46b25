// Looking through a scene camera instead of the orbit camera: the "Active camera" list.
import { ORBIT_CAMERA_LABEL } from './orbitCamera';
import type { Vec3 } from './vec3';

export const ACTIVE_CAMERA_LABEL = 'Active camera';

/** A scene camera as the viewport draws through it. */
export interface SceneCameraView {
  id: string;
  name: string;
  /** "perspective" or "orthographic" as the manifest says; shown in the list. */
  kind: string;
  position: Vec3;
  /** Quaternion [x, y, z, w]; the camera looks down its −Z. */
  rotation: readonly [number, number, number, number];
  /** Vertical field of view in degrees. */
  fovDeg: number;
  near: number;
  far: number;
}

/** "<name> (<kind>)" */
export function cameraOptionLabel(camera: Pick<SceneCameraView, 'name' | 'kind'>): string {
  return `${camera.name} (${camera.kind})`;
}

/** The list's entries: the orbit camera first (value ""), then each scene camera. */
export function activeCameraOptions(cameras: readonly SceneCameraView[]): Array<{ value: string; label: string }> {
  return [{ value: '', label: ORBIT_CAMERA_LABEL }, ...cameras.map((c) => ({ value: c.id, label: cameraOptionLabel(c) }))];
}

/** The camera to look through: the chosen one while it exists, else the orbit camera (null). */
export function activeSceneCamera(cameras: readonly SceneCameraView[], chosen: string | null | undefined): SceneCameraView | null {
  return chosen ? (cameras.find((c) => c.id === chosen) ?? null) : null;
}

/** Near and far a renderer can use: near above zero, far beyond near. */
export function usableClip(camera: Pick<SceneCameraView, 'near' | 'far'>): { near: number; far: number } {
  const near = Number.isFinite(camera.near) && camera.near > 0 ? camera.near : 0.1;
  const far = Number.isFinite(camera.far) && camera.far > near ? camera.far : Math.max(near * 10000, 1000);
  return { near, far };
}
