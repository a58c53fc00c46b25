import { describe, expect, it } from 'vitest';
import { FpsMeter } from './fpsMeter';
import { previewControlTexts } from './PreviewControls';

describe('preview controls', () => {
  it.each([
    ['stopped', true, ['Play preview', false], ['Pause preview', true], [true, 'Already at baseline']],
    ['playing', true, ['Play preview', true], ['Pause preview', false], [false, null]],
    ['paused', true, ['Resume preview', false], ['Pause preview', true], [false, null]],
    ['stopped', false, ['Play preview', true], ['Pause preview', true], [true, 'Preview runtime not available']],
  ] as const)('%s (simulator %s)', (status, has, play, pause, reset) => {
    const t = previewControlTexts(status, has);
    expect([t.play.label, t.play.disabled]).toEqual(play);
    expect([t.pause.label, t.pause.disabled]).toEqual(pause);
    expect([t.reset.disabled, t.reset.title]).toEqual(reset);
  });
});

describe('the frame-rate read-out', () => {
  it('averages the last 30 rates, refreshes at most every 200 ms and goes red below 30', () => {
    const meter = new FpsMeter();
    for (let t = 0; t <= 1000; t += 20) meter.frame(t);
    expect(meter.reading(1000)).toEqual({ fps: 50, low: false });
    // Last shown at 820: the frame at 1050 refreshes it with one slow rate among 30; the one at 1100 does not.
    meter.frame(1050);
    expect(meter.reading(1050)!.fps).toBeCloseTo(49, 6);
    meter.frame(1100);
    expect(meter.reading(1100)!.fps).toBeCloseTo(49, 6);
    for (let t = 1200; t <= 3000; t += 50) meter.frame(t);
    expect(meter.reading(3000)).toEqual({ fps: 20, low: true });
  });

  it('ignores gaps over a second and disappears a second after the last frame', () => {
    const meter = new FpsMeter();
    meter.frame(0);
    meter.frame(5000);
    expect(meter.reading(5000)).toBeNull();
    meter.frame(5010);
    expect(meter.reading(5010)!.fps).toBeCloseTo(100, 6);
    expect(meter.reading(6011)).toBeNull();
  });
});
