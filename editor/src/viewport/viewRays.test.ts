import { describe, expect, it } from 'vitest';
import { defaultOrbitPose, orbitBasis, orbitEye, type OrbitPose } from './orbitCamera';
import { projectToScreen, rayThrough } from './viewRays';
import { add, scale } from './vec3';

describe('screen and scene', () => {
  const pose: OrbitPose = { ...defaultOrbitPose(), target: [1, 0.5, -2] };

  it('puts the target at the centre of the canvas and hides what is behind the eye', () => {
    const at = projectToScreen(pose, 800, 600, pose.target)!;
    expect(at[0]).toBeCloseTo(400, 9);
    expect(at[1]).toBeCloseTo(300, 9);
    expect(projectToScreen(pose, 800, 600, add(orbitEye(pose), scale(orbitBasis(pose).forward, -1)))).toBeNull();
  });

  it('puts the top edge of the field of view at the top of the canvas', () => {
    const { forward, up } = orbitBasis(pose);
    const edge = add(orbitEye(pose), add(forward, scale(up, Math.tan(Math.PI / 8))));
    expect(projectToScreen(pose, 800, 600, edge)![1]).toBeCloseTo(0, 9);
  });

  it.each([
    [400, 300],
    [0, 0],
    [799, 17],
    [123, 456],
  ])('casts a ray through (%d, %d) that projects back to it', (x, y) => {
    const ray = rayThrough(pose, 800, 600, x, y);
    const back = projectToScreen(pose, 800, 600, add(ray.origin, scale(ray.direction, 7)))!;
    expect(back[0]).toBeCloseTo(x, 6);
    expect(back[1]).toBeCloseTo(y, 6);
  });
});
