import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { RefusalToastList } from '../core/RefusalToasts';
import { mergeNotes, notesOnOpening } from './messages';
import { MergeNotesPanel, OpenNotesPanel } from './OpenNotes';

describe('notes and notices as shown', () => {
  it('the open notes list each distinct warning and the count of the rest', () => {
    const notes = notesOnOpening(
      'DamagedHelmet.glb',
      Array.from({ length: 8 }, (_, i) => ({ code: 'material-map-dropped', message: `Material “m” (#0): map ${i}` })),
    )!;
    const html = renderToStaticMarkup(<OpenNotesPanel notes={notes} onDismiss={() => {}} />);
    expect(html).toContain('Notes on opening “DamagedHelmet.glb”:');
    expect(html.match(/<li>/g)).toHaveLength(6);
    expect(html).toContain('…and 2 more (see the console).');
    expect(html).toContain('Dismiss');
  });

  it('the merge notes end with the advice to replace', () => {
    const html = renderToStaticMarkup(<MergeNotesPanel notes={mergeNotes('a.glb', ['1 field'])!} onDismiss={() => {}} />);
    expect(html).toContain('<li>1 field</li>');
    expect(html).toContain('To keep all of it, open the file with Replace instead.');
  });

  it('refusals show under "Refused edit" with their title and reason; none shows nothing', () => {
    const html = renderToStaticMarkup(
      <RefusalToastList notices={[{ id: 1, title: "Couldn't remove node", reason: "no node 'x'" }]} onDismiss={() => {}} />,
    );
    expect(html).toContain('aria-label="Refused edit"');
    expect(html).toContain('<strong>Couldn&#x27;t remove node</strong>');
    expect(renderToStaticMarkup(<RefusalToastList notices={[]} onDismiss={() => {}} />)).toBe('');
  });
});
