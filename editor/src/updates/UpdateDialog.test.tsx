import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import type { UpdateCheckResult } from '../shell/diagnostics';
import { byteText, progressText, UpdateDialogView, type UpdateDialogActions } from './UpdateDialog';
import type { UpdateDialogState } from './updateFlow';

const release: Extract<UpdateCheckResult, { status: 'available' }> = {
  status: 'available',
  version: '0.14.0',
  current: '0.13.0',
  notes: 'Faster opening.\nFewer crashes.',
  notes_url: 'https://example.invalid/notes',
  pub_date: '2026-12-01',
  install: 'self_update',
};

const none = () => {};
const actions: UpdateDialogActions = { install: none, notes: none, skip: none, download: none, close: none };
const render = (state: UpdateDialogState) => renderToStaticMarkup(<UpdateDialogView state={state} actions={actions} />);
const buttons = (html: string) => [...html.matchAll(/<button[^>]*>([^<]*)<\/button>/g)].map((m) => m[1]);

describe('the update dialog as shown', () => {
  it('shows nothing while closed', () => {
    expect(render({ kind: 'closed' })).toBe('');
  });

  it('says it is checking, with a way out', () => {
    const html = render({ kind: 'checking' });
    expect(html).toContain('<h2>Checking for updates…</h2>');
    expect(html).toContain('<progress');
    expect(buttons(html)).toEqual(['Cancel']);
  });

  it('names the version that is up to date', () => {
    const html = render({ kind: 'up-to-date', current: '0.13.0' });
    expect(html).toContain('<h2>Orbel Editor is up to date</h2>');
    expect(html).toContain('Version 0.13.0 is the newest version.');
    expect(buttons(html)).toEqual(['OK']);
  });

  it('offers an available version with its notes, date and every choice', () => {
    const html = render({ kind: 'available', release });
    expect(html).toContain('<h2>Orbel Editor 0.14.0 is available</h2>');
    expect(html).toContain('You have version 0.13.0. Released 2026-12-01.');
    expect(html).toContain('Faster opening.\nFewer crashes.');
    expect(buttons(html)).toEqual(['Release Notes', 'Skip This Version', 'Later', 'Install']);
  });

  it('leaves out the notes button and text when the release has none', () => {
    const html = render({ kind: 'available', release: { ...release, notes: null, notes_url: null, pub_date: null } });
    expect(html).toContain('You have version 0.13.0.</p>');
    expect(html).not.toContain('<pre');
    expect(buttons(html)).toEqual(['Skip This Version', 'Later', 'Install']);
  });

  it('shows the download as it comes, without buttons', () => {
    const known = render({ kind: 'installing', release, received: 2_500_000, total: 10_000_000 });
    expect(known).toContain('<h2>Installing Orbel Editor 0.14.0</h2>');
    expect(known).toContain('value="2500000" max="10000000"');
    expect(known).toContain('Downloading… 2.5 MB of 10.0 MB (25%)');
    expect(buttons(known)).toEqual([]);
    const unknown = render({ kind: 'installing', release, received: 640_000, total: null });
    expect(unknown).not.toContain('value=');
    expect(unknown).toContain('Downloading… 640 KB');
  });

  it.each([
    ['check', 'offline', 'Could not reach the update server. Check your internet connection and try again.', 'Couldn’t check for updates', ['Close']],
    ['check', 'not_offered', 'Updates are not published for this computer yet. New versions are at https://example.invalid/download.', 'Couldn’t check for updates', ['Open Download Page', 'Close']],
    ['install', 'download_only', 'This copy runs without installing, so it cannot update itself. Download the new version.', 'Couldn’t install the update', ['Open Download Page', 'Close']],
    ['install', 'signature', 'The downloaded update did not pass the signature check, so it was not installed. Try again later, or download Orbel from https://example.invalid.', 'Couldn’t install the update', ['Close']],
    ['open', 'no_update', 'This release has no notes page.', 'Couldn’t open the page', ['Close']],
  ] as const)('a %s failure "%s" shows the sentence exactly', (during, error, message, heading, offered) => {
    const html = render({ kind: 'failed', during, error: { error, message } });
    expect(html).toContain('role="alertdialog"');
    expect(html).toContain(`<h2>${heading}</h2>`);
    expect(html).toContain(`<p>${message}</p>`);
    expect(buttons(html)).toEqual(offered);
  });
});

describe('progress text', () => {
  it.each([
    [0, null, 'Downloading… 0 bytes'],
    [999, null, 'Downloading… 999 bytes'],
    [1500, 3000, 'Downloading… 2 KB of 3 KB (50%)'],
    [12_345_678, 20_000_000, 'Downloading… 12.3 MB of 20.0 MB (61%)'],
    // A server that sends more than it announced never shows more than all of it.
    [30_000_000, 20_000_000, 'Downloading… 20.0 MB of 20.0 MB (100%)'],
  ])('%i of %s reads %s', (received, total, text) => {
    expect(progressText(received, total)).toBe(text);
  });

  it('names one byte in the singular', () => {
    expect(byteText(1)).toBe('1 byte');
  });
});
