import type { StatusBarView } from './frameState';

export function StatusBar({ view, warning = null }: { view: StatusBarView; warning?: string | null }) {
  return (
    <footer className="status-bar" data-testid="status-bar" data-status={view.status}>
      <span className={`status-bar__dot status-bar__dot--${view.status}`} aria-hidden="true" />
      <span className="status-bar__note">{view.note}</span>
      {warning && (
        <span className="status-bar__warning" role="status">
          {warning}
        </span>
      )}
      <span className="status-bar__version" data-testid="app-version">
        {view.version}
      </span>
    </footer>
  );
}
