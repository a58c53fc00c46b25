import type { StatusBarView } from './frameState';

export function StatusBar({ view }: { view: StatusBarView }) {
  return (
    <footer className="status-bar" data-testid="status-bar" data-status={view.status}>
      <span className={`status-bar__dot status-bar__dot--${view.status}`} aria-hidden="true" />
      <span className="status-bar__note">{view.note}</span>
      <span className="status-bar__version" data-testid="app-version">
        {view.version}
      </span>
    </footer>
  );
}
