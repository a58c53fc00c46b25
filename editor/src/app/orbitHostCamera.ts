import type { HostCamera } from '../runtime/handle_types';
import type { SceneCameraView } from '../viewport/sceneCameras';

export interface OrbitView {
  target: readonly [number, number, number];
  radius: number;
  polar: number;
  azimuth: number;
  fovDeg: number;
}

/**
 * The orbit camera as the runtime's host camera, so picking casts the same
 * rays the viewport draws: the eye on its sphere, turned by the azimuth about
 * +Y and tilted by the polar angle, looking at the target along −Z.
 */
export function orbitHostCamera(view: OrbitView): HostCamera {
  const { target, radius, polar, azimuth } = view;
  const s = Math.sin(polar);
  const position: [number, number, number] = [
    target[0] + radius * s * Math.sin(azimuth),
    target[1] + radius * Math.cos(polar),
    target[2] + radius * s * Math.cos(azimuth),
  ];
  const pitch = polar - Math.PI / 2;
  const [sy, cy] = [Math.sin(azimuth / 2), Math.cos(azimuth / 2)];
  const [sx, cx] = [Math.sin(pitch / 2), Math.cos(pitch / 2)];
  // Ry(azimuth) · Rx(pitch) as [x, y, z, w].
  const rotation = [cy * sx, sy * cx, -sy * sx, cy * cx];
  return { position, rotation, yfov: (view.fovDeg * Math.PI) / 180 };
}

/** A scene camera the viewport looks through, as the runtime's host camera. */
export function sceneHostCamera(camera: SceneCameraView): HostCamera {
  const [x, y, z, w] = camera.rotation;
  return { position: [camera.position[0], camera.position[1], camera.position[2]], rotation: [x, y, z, w], yfov: (camera.fovDeg * Math.PI) / 180 };
}

/** A click in device pixels from the canvas's bottom-left, as points from its top-left. */
export function clickInPoints(x: number, y: number, cssHeight: number, devicePixelRatio: number): [number, number] {
  const ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  return [x / ratio, cssHeight - y / ratio];
}
