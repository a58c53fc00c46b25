import type { MergeNotes, OpenNotes } from './messages';

/** "Notes on opening …": what the file brought that Orbel could not take in. */
export function OpenNotesPanel({ notes, onDismiss }: { notes: OpenNotes; onDismiss: () => void }) {
  return (
    <section className="open-notes" role="status">
      <p>{notes.heading}</p>
      <ul>
        {notes.lines.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      {notes.more && <p>{notes.more}</p>}
      <button type="button" onClick={onDismiss}>
        Dismiss
      </button>
    </section>
  );
}

/** "Merged — some of … was left out:" and what was. */
export function MergeNotesPanel({ notes, onDismiss }: { notes: MergeNotes; onDismiss: () => void }) {
  return (
    <section className="merge-notes" role="status">
      <p>{notes.heading}</p>
      <ul>
        {notes.lines.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      <p>{notes.footer}</p>
      <button type="button" onClick={onDismiss}>
        Dismiss
      </button>
    </section>
  );
}
