import { describe, expect, it } from 'vitest';
import {
  clipPlanes,
  defaultOrbitPose,
  dolly,
  frameScene,
  framingRadius,
  goHome,
  newCameraPlacement,
  orbitBasis,
  orbitEye,
  orbitRotation,
  pan,
  radiusLimits,
  rotate,
  sphereOfBox,
  type OrbitPose,
} from './orbitCamera';
import { distance, dot, type Vec3 } from './vec3';

const close = (a: Vec3, b: Vec3, digits = 9) => a.forEach((v, i) => expect(v).toBeCloseTo(b[i], digits));

/** Turns v by the quaternion q = [x, y, z, w]. */
function turn(q: [number, number, number, number], v: Vec3): Vec3 {
  const [x, y, z, w] = q;
  const u: Vec3 = [x, y, z];
  const uv: Vec3 = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]];
  const uuv: Vec3 = [u[1] * uv[2] - u[2] * uv[1], u[2] * uv[0] - u[0] * uv[2], u[0] * uv[1] - u[1] * uv[0]];
  return [v[0] + 2 * (w * uv[0] + uuv[0]), v[1] + 2 * (w * uv[1] + uuv[1]), v[2] + 2 * (w * uv[2] + uuv[2])];
}

describe('orbit camera pose', () => {
  it('starts at radius 5, polar π/3, azimuth π/4 with a 45° perspective from 0.1 to 1000', () => {
    const pose = defaultOrbitPose();
    expect([pose.radius, pose.polar, pose.azimuth, pose.fovDeg, pose.near, pose.far]).toEqual([5, Math.PI / 3, Math.PI / 4, 45, 0.1, 1000]);
  });

  it('puts the eye at target + radius × (sin p sin a, cos p, sin p cos a)', () => {
    const pose: OrbitPose = { ...defaultOrbitPose(), target: [1, 2, 3], radius: 2, polar: Math.PI / 2, azimuth: Math.PI / 2 };
    close(orbitEye(pose), [3, 2, 3]);
    const d = defaultOrbitPose();
    const s = Math.sin(Math.PI / 3);
    close(orbitEye(d), [5 * s * Math.SQRT1_2, 5 * 0.5, 5 * s * Math.SQRT1_2]);
  });

  it('keeps the polar angle within 1e-6 of the poles however far the drag goes', () => {
    const up = rotate(defaultOrbitPose(), 0, 10000, 800, 600);
    const down = rotate(defaultOrbitPose(), 0, -10000, 800, 600);
    expect(up.polar).toBe(1e-6);
    expect(down.polar).toBe(Math.PI - 1e-6);
    // the basis stays defined at the clamp
    expect(Number.isFinite(orbitBasis(up).up[1])).toBe(true);
  });

  it('turns by π over a full viewport width or height', () => {
    const pose = defaultOrbitPose();
    expect(rotate(pose, 800, 0, 800, 600).azimuth).toBeCloseTo(Math.PI / 4 - Math.PI, 12);
    expect(rotate(pose, 0, 60, 800, 600).polar).toBeCloseTo(Math.PI / 3 - Math.PI / 10, 12);
    expect(rotate(pose, 0, -60, 800, 600).polar).toBeCloseTo(Math.PI / 3 + Math.PI / 10, 12);
  });

  it('pans the target in the view plane by the drag fraction times the radius', () => {
    const pose: OrbitPose = { ...defaultOrbitPose(), polar: Math.PI / 2, azimuth: 0, radius: 4 };
    // looking down −Z: a drag right by half the width moves the target left by 2
    close(pan(pose, 400, 0, 800, 600).target, [-2, 0, 0]);
    // a drag down by a quarter of the height moves it up by 1
    close(pan(pose, 0, 150, 800, 600).target, [0, 1, 0]);
    const moved = pan(defaultOrbitPose(), 123, -45, 800, 600);
    const { forward } = orbitBasis(defaultOrbitPose());
    expect(dot(moved.target, forward)).toBeCloseTo(0, 12);
  });
});

describe('orbit camera wheel and limits', () => {
  it('moves away by 1/0.95 for one notch down and back for one notch up', () => {
    const pose = defaultOrbitPose();
    expect(dolly(pose, 100).radius).toBeCloseTo(5 / 0.95, 12);
    expect(dolly(pose, -100).radius).toBeCloseTo(5 * 0.95, 12);
    expect(dolly(dolly(pose, 100), -100).radius).toBeCloseTo(5, 12);
    expect(dolly(pose, 50).radius).toBeCloseTo(5 * Math.pow(0.95, -0.5), 12);
  });

  it.each([
    ['a small scene', 1, [0.01, 10000]],
    ['a large scene', 1000, [0.1, 100000]],
  ])('keeps the radius within the limits of %s', (_name, sceneRadius, [min, max]) => {
    const scene = { center: [0, 0, 0] as Vec3, radius: sceneRadius };
    expect(radiusLimits(scene)).toEqual([min, max]);
    const pose = frameScene(defaultOrbitPose(), scene);
    expect(dolly(pose, 1e6).radius).toBe(max);
    expect(dolly(pose, -1e6).radius).toBe(min);
  });

  it('leaves the radius unlimited before the scene bounds are known', () => {
    expect(dolly(defaultOrbitPose(), 20000).radius).toBeGreaterThan(10000);
  });

  it('shrinks near and grows far unless they are pinned', () => {
    const scene = { center: [0, 0, 0] as Vec3, radius: 600 };
    const pose: OrbitPose = { ...frameScene(defaultOrbitPose(), scene), radius: 5, target: [3, 4, 0] };
    expect(clipPlanes(pose)).toEqual({ near: 0.05, far: 2 * (5 + 5 + 600) });
    expect(clipPlanes({ ...pose, nearPinned: true, farPinned: true })).toEqual({ near: 0.1, far: 1000 });
    // a far radius leaves near at its default; a small scene leaves far at its default
    expect(clipPlanes({ ...defaultOrbitPose(), radius: 50 })).toEqual({ near: 0.1, far: 1000 });
  });
});

describe('framing', () => {
  it('puts the eye about 2.87 from the centre of a unit sphere at 45°', () => {
    expect(framingRadius(1, 45)).toBeCloseTo(2.874, 3);
    const framed = frameScene(rotate(defaultOrbitPose(), 100, 50, 800, 600), { center: [1, 2, 3], radius: 1 });
    expect(framed.radius).toBeCloseTo(1.1 / Math.sin(Math.PI / 8), 12);
    expect(distance(orbitEye(framed), [1, 2, 3])).toBeCloseTo(2.874, 3);
    expect([framed.polar, framed.azimuth]).toEqual([Math.PI / 3, Math.PI / 4]);
    expect(framed.homeTarget).toEqual([1, 2, 3]);
  });

  it('keeps the default distance for a scene without size', () => {
    const framed = frameScene(defaultOrbitPose(), sphereOfBox([1, 1, 1], [-1, -1, -1]));
    expect(framed.radius).toBe(5);
    expect(framed.scene).toBeNull();
  });

  it('goes home after gestures', () => {
    const framed = frameScene(defaultOrbitPose(), sphereOfBox([-1, -1, -1], [1, 1, 1]));
    const wandered = dolly(pan(rotate(framed, 100, 100, 800, 600), 50, 50, 800, 600), 300);
    const home = goHome(wandered);
    expect(home.radius).toBeCloseTo(framed.radius, 12);
    expect(home.target).toEqual(framed.target);
    expect(home.polar).toBe(framed.polar);
  });

  it('bounds a box by the sphere through its corners', () => {
    const s = sphereOfBox([-1, 0, -1], [1, 2, 1]);
    expect(s.center).toEqual([0, 1, 0]);
    expect(s.radius).toBeCloseTo(Math.sqrt(3), 12);
  });
});

describe('camera created from the orbit view', () => {
  it('looks along the orbit camera line of sight', () => {
    for (const pose of [defaultOrbitPose(), { ...defaultOrbitPose(), polar: 2.5, azimuth: -1.2, target: [1, 0, 2] as Vec3 }]) {
      close(turn(orbitRotation(pose), [0, 0, -1]), orbitBasis(pose).forward);
    }
  });

  it('stores the same rotation as Euler angles in "yxz" order (Qy·Qx·Qz)', () => {
    const axis = (a: Vec3, angle: number): [number, number, number, number] => [
      a[0] * Math.sin(angle / 2), a[1] * Math.sin(angle / 2), a[2] * Math.sin(angle / 2), Math.cos(angle / 2),
    ];
    for (const pose of [defaultOrbitPose(), { ...defaultOrbitPose(), polar: 2.5, azimuth: -1.2 }]) {
      const [x, y, z] = newCameraPlacement(pose).euler;
      const composed = (v: Vec3) => turn(axis([0, 1, 0], y), turn(axis([1, 0, 0], x), turn(axis([0, 0, 1], z), v)));
      for (const v of [[0, 0, -1], [0, 1, 0], [1, 0, 0]] as Vec3[]) close(composed(v), turn(orbitRotation(pose), v));
    }
  });

  it('stands in front of the eye by max(0.5, 0.3 × its distance from the origin)', () => {
    const pose = defaultOrbitPose(); // eye 5 from the origin: 1.5 ahead
    const placed = newCameraPlacement(pose);
    expect(distance(placed.position, orbitEye(pose))).toBeCloseTo(1.5, 12);
    const near: OrbitPose = { ...pose, radius: 1 }; // eye 1 from the origin: 0.5 ahead
    expect(distance(newCameraPlacement(near).position, orbitEye(near))).toBeCloseTo(0.5, 12);
  });
});
