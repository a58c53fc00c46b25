import { describe, expect, it } from 'vitest';
import { renderToStaticMarkup } from 'react-dom/server';
import { StartScreen } from './StartScreen';
import { START_TEXT_READY, START_TEXT_STARTING, statusBarView, describeError } from './frameState';

describe('start screen', () => {
  it.each([
    [{ kind: 'starting' } as const, START_TEXT_STARTING, true],
    [{ kind: 'ready' } as const, START_TEXT_READY, false],
  ])('shows the %o text with the button disabled=%s', (runtime, text, disabled) => {
    const html = renderToStaticMarkup(<StartScreen runtime={runtime} onCreateEmpty={() => {}} />);
    expect(html).toContain(text);
    expect(html.includes('disabled=""')).toBe(disabled);
  });

  it('names the runtime failure and its message', () => {
    const html = renderToStaticMarkup(
      <StartScreen runtime={{ kind: 'failed', message: 'wasm missing' }} onCreateEmpty={() => {}} />,
    );
    expect(html).toContain('Failed to open scene');
    expect(html).toContain('The scene runtime could not start: wasm missing');
    expect(html).not.toContain('Create empty scene');
  });
});

describe('status bar', () => {
  it.each([
    [{ kind: 'starting' } as const, '0.13.0', { status: 'loading', note: 'Starting…', version: 'v0.13.0' }],
    [{ kind: 'ready' } as const, '0.13.0', { status: 'ready', note: 'Ready', version: 'v0.13.0' }],
    [{ kind: 'failed', message: 'x' } as const, null, { status: 'error', note: 'Failed to open scene', version: '' }],
  ])('maps %o', (runtime, version, expected) => {
    expect(statusBarView(runtime, version)).toEqual(expected);
  });
});

describe('describeError', () => {
  it.each([
    [new Error('boom'), 'boom'],
    ['read_text_file(/x): denied', 'read_text_file(/x): denied'],
    [{ kind: 'load.archive', message: 'bad' }, '{"kind":"load.archive","message":"bad"}'],
  ])('%o → %s', (err, text) => expect(describeError(err)).toBe(text));
});
