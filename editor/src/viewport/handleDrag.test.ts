import { describe, expect, it } from 'vitest';
import {
  accumulateAngle,
  dragAmount,
  dragMeasure,
  grabbedAxis,
  angleOnRing,
  distanceToSegment,
  draggedValues,
  positionOnAxis,
  reportStep,
  scaleFactor,
  startReport,
  withinGrab,
} from './handleDrag';
import type { Vec3 } from './vec3';

const ray = (origin: Vec3, direction: Vec3) => ({ origin, direction });

describe('grabbing a handle', () => {
  it('takes presses within 10 pixels of an axis', () => {
    expect(distanceToSegment([5, 8], [0, 0], [100, 0])).toBe(8);
    expect(distanceToSegment([-6, 8], [0, 0], [100, 0])).toBe(10);
    expect(withinGrab(distanceToSegment([-6, 8], [0, 0], [100, 0]))).toBe(true);
    expect(withinGrab(distanceToSegment([50, 10.5], [0, 0], [100, 0]))).toBe(false);
  });
});

describe('translate', () => {
  it('follows the pointer along the axis in the plane that best faces the camera', () => {
    // camera on +Z looking −Z at the X axis: a ray through (2, 0.7, 0) is 2 along X
    expect(positionOnAxis(ray([2, 0.7, 10], [0, 0, -1]), [0, 0, 0], [1, 0, 0], [0, 0, -1])).toBeCloseTo(2, 12);
    // a camera above at an angle still measures along the axis only
    const along = positionOnAxis(ray([3, 5, 5], [0, -1, -1]), [0, 0, 0], [1, 0, 0], [0, -Math.SQRT1_2, -Math.SQRT1_2]);
    expect(along).toBeCloseTo(3, 12);
    // looking straight down the axis gives nothing to measure
    expect(positionOnAxis(ray([0, 0, 10], [0, 0, -1]), [0, 0, 0], [0, 0, 1], [0, 0, -1])).toBeNull();
  });

  it('moves every dragged object by the same distance', () => {
    const moved = draggedValues('translate', [{ id: 'a', start: [1, 2, 3] }, { id: 'b', start: [0, 0, 0] }], 1, 0.5);
    expect(moved).toEqual([{ id: 'a', value: [1, 2.5, 3] }, { id: 'b', value: [0, 0.5, 0] }]);
  });
});

describe('scale', () => {
  it('is the ratio of the projections, never below 0.001', () => {
    expect(scaleFactor(2, 3)).toBe(1.5);
    expect(scaleFactor(2, 0.0001)).toBe(0.001);
    expect(scaleFactor(2, -5)).toBe(0.001);
    expect(scaleFactor(0, 5)).toBe(1);
  });

  it('scales one axis, or all three alike with Shift, never below 0.001 of the start', () => {
    const objects = [{ id: 'a', start: [2, 4, 6] as Vec3 }];
    expect(draggedValues('scale', objects, 0, 1.5)[0].value).toEqual([3, 4, 6]);
    expect(draggedValues('scale', objects, 0, 1.5, true)[0].value).toEqual([3, 6, 9]);
    expect(draggedValues('scale', objects, 2, 0)[0].value).toEqual([2, 4, 0.006]);
  });
});

describe('rotate', () => {
  it('reads the pointer angle around the ring and accumulates past ±π', () => {
    const a = angleOnRing(ray([1, 0, 5], [0, 0, -1]), [0, 0, 0], 2)!;
    const b = angleOnRing(ray([0, 1, 5], [0, 0, -1]), [0, 0, 0], 2)!;
    expect(a).toBeCloseTo(0, 12);
    // from +Y towards +Z is a positive turn about +X
    expect(angleOnRing(ray([5, 0, 1], [-1, 0, 0]), [0, 0, 0], 0)).toBeCloseTo(Math.PI / 2, 12);
    expect(accumulateAngle(0, a, b)).toBeCloseTo(Math.PI / 2, 12);
    expect(accumulateAngle(0, 3, -3)).toBeCloseTo(2 * Math.PI - 6, 12);
    expect(draggedValues('rotate', [{ id: 'a', start: [0.1, 0.2, 0.3] }], 2, 1)[0].value).toEqual([0.1, 0.2, 1.3]);
  });
});

describe('reporting a drag step', () => {
  it('reports each object and axis that changed, with the change and the new value', () => {
    const objects = [{ id: 'a', start: [1, 1, 1] as Vec3 }, { id: 'b', start: [2, 2, 2] as Vec3 }];
    const last = startReport(objects);
    const step = reportStep('scale', last, draggedValues('scale', objects, 0, 2, true));
    expect(step).toEqual([
      { id: 'a', property: 'scale', axis: 0, change: 1, value: 2 },
      { id: 'a', property: 'scale', axis: 1, change: 1, value: 2 },
      { id: 'a', property: 'scale', axis: 2, change: 1, value: 2 },
      { id: 'b', property: 'scale', axis: 0, change: 2, value: 4 },
      { id: 'b', property: 'scale', axis: 1, change: 2, value: 4 },
      { id: 'b', property: 'scale', axis: 2, change: 2, value: 4 },
    ]);
  });

  it('holds back changes of at most 1e-6 until they add up', () => {
    const objects = [{ id: 'a', start: [0, 0, 0] as Vec3 }];
    const last = startReport(objects);
    expect(reportStep('translate', last, draggedValues('translate', objects, 0, 1e-6))).toEqual([]);
    expect(reportStep('translate', last, draggedValues('translate', objects, 0, 0.9e-6))).toEqual([]);
    const later = reportStep('translate', last, draggedValues('translate', objects, 0, 3e-6));
    expect(later).toHaveLength(1);
    expect(later[0].change).toBeCloseTo(3e-6, 15);
    expect(later[0].property).toBe('translation');
  });
});

describe('finding the grabbed handle', () => {
  // a flat projection for the test: x right, y up on the canvas, 100 px a metre, origin at (200, 200)
  const project = (p: Vec3): [number, number] => [200 + p[0] * 100, 200 - p[1] * 100];

  it('takes the axis whose shaft passes within 10 pixels', () => {
    expect(grabbedAxis('translate', [0, 0, 0], 1, project, [250, 205])).toBe(0);
    expect(grabbedAxis('translate', [0, 0, 0], 1, project, [206, 150])).toBe(1);
    expect(grabbedAxis('scale', [0, 0, 0], 1, project, [250, 215])).toBeNull();
  });

  it('takes a rotation ring by its rim', () => {
    // the Z ring lies in the XY plane: its rim passes through (1, 0, 0) → (300, 200)
    expect(grabbedAxis('rotate', [0, 0, 0], 1, project, [305, 197])).toBe(2);
    expect(grabbedAxis('rotate', [0, 0, 0], 1, project, [250, 150])).toBeNull();
  });
});

describe('drag amounts', () => {
  it('are a distance, a factor or a running angle', () => {
    expect(dragAmount('translate', 1, 3.5, { total: 0, last: 0 })).toBe(2.5);
    expect(dragAmount('scale', 2, 3, { total: 0, last: 0 })).toBe(1.5);
    const turn = { total: 0, last: 3 };
    expect(dragAmount('rotate', 3, -3, turn)).toBeCloseTo(2 * Math.PI - 6, 12);
    expect(dragAmount('rotate', 3, -2.5, turn)).toBeCloseTo(2 * Math.PI - 5.5, 12);
  });

  it('measure along the axis or round the ring', () => {
    const r = ray([2, 0.5, 5], [0, 0, -1]);
    expect(dragMeasure('translate', 0, r, [0, 0, 0], [0, 0, -1])).toBeCloseTo(2, 12);
    expect(dragMeasure('rotate', 2, ray([0, 1, 5], [0, 0, -1]), [0, 0, 0], [0, 0, -1])).toBeCloseTo(Math.PI / 2, 12);
  });
});
