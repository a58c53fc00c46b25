import { describe, expect, it } from 'vitest';
import { DEVICE_FRAMES, deviceChooserState, fitDevice, scrollBarText, scrollInputs, startPageScroll, wheelPage } from './deviceView';

describe('device view', () => {
  it('offers the iPhone at 1206 × 2622 pixels and 3 pixels a point, and a square', () => {
    expect(DEVICE_FRAMES.map((d) => d.label)).toEqual(['Device: iPhone', 'Device: square']);
    expect(DEVICE_FRAMES[0]).toMatchObject({ width: 1206, height: 2622, pixelsPerPoint: 3 });
  });

  it.each([
    [true, true, { enabled: true, title: null }],
    [false, true, { enabled: false, title: 'Needs an active scene camera and the Direct render path' }],
    [true, false, { enabled: false, title: 'Needs an active scene camera and the Direct render path' }],
  ])('chooser with a scene camera %s and the direct path %s', (camera, direct, state) => {
    expect(deviceChooserState(camera, direct)).toEqual(state);
  });

  it('fits the device into the viewport, centred, keeping its shape', () => {
    const box = fitDevice(DEVICE_FRAMES[0], 800, 600);
    expect(box.height).toBe(600);
    expect(box.width / box.height).toBeCloseTo(1206 / 2622, 12);
    expect(box.x).toBeCloseTo((800 - box.width) / 2, 12);
  });
});

describe('rehearsed page scroll', () => {
  it('scrolls within nine screens and says so on the bar', () => {
    let s = startPageScroll(800);
    expect(scrollBarText(s)).toBe('Page scrolled 0 of 7200 px — the wheel scrolls it');
    s = wheelPage(s, -100, 0);
    expect(s.offset).toBe(0);
    s = wheelPage(s, 100000, 100);
    expect(s.offset).toBe(7200);
    expect(scrollBarText(s)).toBe('Page scrolled 7200 of 7200 px — the wheel scrolls it');
    expect(scrollInputs(s, 100)['scroll-position']).toBe(1);
  });

  it('feeds a speed in screens a second, at most 2, and 0 once the wheel rests', () => {
    let s = startPageScroll(1000);
    s = wheelPage(s, 100, 1000);
    s = wheelPage(s, 200, 1200); // 0.2 screens in 0.2 s
    expect(scrollInputs(s, 1200)['scroll-speed']).toBeCloseTo(1, 12);
    expect(scrollInputs(s, 1449)['scroll-speed']).toBeCloseTo(1, 12);
    expect(scrollInputs(s, 1450)['scroll-speed']).toBe(0);
    s = wheelPage(s, 3000, 1500); // 3 screens in 0.3 s
    expect(scrollInputs(s, 1500)['scroll-speed']).toBe(2);
    expect(scrollInputs(s, 1500)['scroll-position']).toBeCloseTo(3300 / 9000, 12);
  });
});
