import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { makeCore, sampleManifest } from '../core/testRig';
import { HostTimerBar } from './HostTimerBar';
import { clockText, LOAD_HINT, NO_SCRIPT, readScriptFile, scriptLength, stepsUpTo } from './hostTimer';
import { LivePreviewService } from './service';

const tick = (deltaMs: number) => ({ deltaMs });
const wait = (until: string) => ({ until, maxMs: 5000 });

describe('host timer', () => {
  it('measures a script by its ticks; waits and negative ticks add nothing', () => {
    expect(scriptLength([])).toBe(0);
    expect(scriptLength([tick(1000), wait('opened'), tick(-500), tick(250.5), { deltaMs: Number.NaN }])).toBe(1250.5);
  });

  it.each([
    ['a leading wait, then no tick that has not ended', 999, 1],
    ['a tick that ends at the position', 1000, 2],
    ['just short of the second tick', 1999.99, 2],
    ['within 1e-6 ms of the position, and the wait reached there', 1999.9999995, 4],
    ['past the end, everything', 1e9, 5],
  ])('fast-forward takes the steps up to the position: %s', (_what, position, count) => {
    const steps = [wait('ready'), tick(1000), tick(1000), wait('opened'), tick(500)];
    expect(stepsUpTo(steps, position)).toEqual(steps.slice(0, count));
  });

  it.each([
    [0, '0:00'],
    [1499, '0:01'],
    [59_600, '1:00'],
    [65_000, '1:05'],
    [3_600_000, '60:00'],
  ])('shows %d ms as %s', (ms, text) => expect(clockText(ms)).toBe(text));

  it.each([
    ['app.json', '[{"deltaMs":16}]', { steps: [{ deltaMs: 16 }] }],
    ['app.json', '{"steps":[]}', { error: 'app.json: expected a list of steps' }],
    ['app.json', '"tick"', { error: 'app.json: expected a list of steps' }],
  ])('reads %s %s', (name, text, expected) => expect(readScriptFile(name, text)).toEqual(expected));

  it('names the file with a parse error', () => {
    const read = readScriptFile('broken.json', '[{"deltaMs":');
    expect('error' in read && read.error.startsWith('broken.json: ')).toBe(true);
  });

  it('the bar says when the project has no script, else shows the position and the length', () => {
    const core = makeCore(sampleManifest());
    const service = new LivePreviewService();
    const empty = renderToStaticMarkup(<HostTimerBar core={core} service={service} />);
    expect(empty).toContain('Host timer');
    expect(empty).toContain(NO_SCRIPT);
    expect(empty).toContain(`title="${LOAD_HINT}"`);
    core.dispatch('hostScript.set', { steps: [tick(60_000), tick(5_000)] });
    const loaded = renderToStaticMarkup(<HostTimerBar core={core} service={service} />);
    expect(loaded).toContain('0:00 / 1:05');
    expect(loaded).toContain('Fast-forward to here');
    expect(loaded).not.toContain(NO_SCRIPT);
    core.dispose();
  });
});
