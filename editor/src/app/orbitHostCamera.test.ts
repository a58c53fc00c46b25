import { describe, expect, it } from 'vitest';
import { clickInPoints, orbitHostCamera } from './orbitHostCamera';

/** v rotated by the quaternion q = [x, y, z, w]. */
function rotate([x, y, z, w]: number[], v: [number, number, number]): number[] {
  const [vx, vy, vz] = v;
  const tx = 2 * (y * vz - z * vy);
  const ty = 2 * (z * vx - x * vz);
  const tz = 2 * (x * vy - y * vx);
  return [vx + w * tx + (y * tz - z * ty), vy + w * ty + (z * tx - x * tz), vz + w * tz + (x * ty - y * tx)];
}

describe('the orbit camera as a host camera', () => {
  it.each([
    [Math.PI / 3, Math.PI / 4],
    [Math.PI / 2, 0],
    [0.2, -2.5],
    [2.9, 1.2],
  ])('at polar %s, azimuth %s it sits on its sphere and looks at the target', (polar, azimuth) => {
    const target = [1, 2, 3] as const;
    const camera = orbitHostCamera({ target, radius: 5, polar, azimuth, fovDeg: 45 });
    const offset = camera.position.map((p, i) => p - target[i]!);
    expect(Math.hypot(...offset)).toBeCloseTo(5, 9);
    // The camera looks down its −Z: +Z points from the target to the eye.
    const back = rotate(camera.rotation, [0, 0, 1]);
    back.forEach((c, i) => expect(c).toBeCloseTo(offset[i]! / 5, 9));
    // Its up stays in the plane of +Y and the view direction: no roll.
    const right = rotate(camera.rotation, [1, 0, 0]);
    expect(right[1]).toBeCloseTo(0, 9);
    expect(camera.yfov).toBeCloseTo(Math.PI / 4, 12);
  });

  it('turns a click from device pixels at the bottom into points from the top', () => {
    expect(clickInPoints(300, 100, 600, 2)).toEqual([150, 550]);
    expect(clickInPoints(10, 0, 400, 0)).toEqual([10, 400]);
  });
});
