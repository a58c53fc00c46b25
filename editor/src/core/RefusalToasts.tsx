import { useSyncExternalStore } from 'react';
import { NOTICES_LABEL, type Notice, type RefusalNotices } from './notices';

export interface RefusalToastsProps {
  notices: RefusalNotices;
}

/** The refused edits, newest last; each closes by itself after 4 s or when dismissed. */
export function RefusalToasts({ notices }: RefusalToastsProps) {
  const list = useSyncExternalStore(
    (listener) => notices.on('change', listener),
    () => notices.notices,
  );
  return <RefusalToastList notices={list} onDismiss={(id) => notices.dismiss(id)} />;
}

export function RefusalToastList({ notices, onDismiss }: { notices: readonly Notice[]; onDismiss: (id: number) => void }) {
  if (notices.length === 0) return null;
  return (
    <section className="refusal-toasts" aria-label={NOTICES_LABEL} role="status">
      {notices.map((notice) => (
        <div key={notice.id} className="refusal-toast">
          <strong>{notice.title}</strong>
          <p>{notice.reason}</p>
          <button type="button" aria-label="Dismiss" onClick={() => onDismiss(notice.id)}>
            ×
          </button>
        </div>
      ))}
    </section>
  );
}
