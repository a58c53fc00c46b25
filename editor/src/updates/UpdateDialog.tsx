import { useEffect, useSyncExternalStore, type ReactNode } from 'react';
import { DOWNLOAD_PAGE_CODES, type UpdateDialogState, type UpdateFlow } from './updateFlow';
import './updates.css';

/** What the dialog's buttons do; the flow's own methods in the app. */
export interface UpdateDialogActions {
  install(): void;
  notes(): void;
  skip(): void;
  download(): void;
  close(): void;
}

const FAILED_HEADING = {
  check: 'Couldn’t check for updates',
  install: 'Couldn’t install the update',
  open: 'Couldn’t open the page',
} as const;

/** A byte count as people read it: "840 KB", "12.4 MB". */
export function byteText(bytes: number): string {
  if (bytes < 1000) return bytes === 1 ? '1 byte' : `${bytes} bytes`;
  if (bytes < 1_000_000) return `${Math.round(bytes / 1000)} KB`;
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

/** The line under the progress bar: how much has come, and of how much when the server said. */
export function progressText(received: number, total: number | null): string {
  if (total === null) return `Downloading… ${byteText(received)}`;
  const percent = Math.min(100, Math.floor((received / total) * 100));
  return `Downloading… ${byteText(Math.min(received, total))} of ${byteText(total)} (${percent}%)`;
}

/** The dialog for one state, without any store: what the render tests look at. */
export function UpdateDialogView({ state, actions }: { state: UpdateDialogState; actions: UpdateDialogActions }) {
  if (state.kind === 'closed') return null;
  let label: string;
  let body: ReactNode;
  let buttons: ReactNode;
  switch (state.kind) {
    case 'checking':
      label = 'Checking for updates…';
      body = <progress className="update-dialog__progress" aria-label="Checking" />;
      buttons = (
        <button type="button" onClick={actions.close}>
          Cancel
        </button>
      );
      break;
    case 'up-to-date':
      label = 'Orbel Editor is up to date';
      body = <p>Version {state.current} is the newest version.</p>;
      buttons = (
        <button type="button" className="primary" autoFocus onClick={actions.close}>
          OK
        </button>
      );
      break;
    case 'available': {
      const { release } = state;
      label = `Orbel Editor ${release.version} is available`;
      body = (
        <>
          <p>
            You have version {release.current}.{release.pub_date ? ` Released ${release.pub_date}.` : ''}
          </p>
          {release.notes && <pre className="update-dialog__notes">{release.notes}</pre>}
        </>
      );
      buttons = (
        <>
          {release.notes_url && (
            <button type="button" className="update-dialog__left" onClick={actions.notes}>
              Release Notes
            </button>
          )}
          <button type="button" onClick={actions.skip}>
            Skip This Version
          </button>
          <button type="button" onClick={actions.close}>
            Later
          </button>
          <button type="button" className="primary" autoFocus onClick={actions.install}>
            Install
          </button>
        </>
      );
      break;
    }
    case 'installing':
      label = `Installing Orbel Editor ${state.release.version}`;
      body = (
        <>
          <progress
            className="update-dialog__progress"
            aria-label="Download"
            {...(state.total !== null ? { value: Math.min(state.received, state.total), max: state.total } : {})}
          />
          <p>{progressText(state.received, state.total)}</p>
          <p className="update-dialog__hint">Orbel Editor closes to finish the installation once the download is checked.</p>
        </>
      );
      buttons = null;
      break;
    case 'failed':
      label = FAILED_HEADING[state.during];
      // The shell's sentence, exactly as it came.
      body = <p>{state.error.message}</p>;
      buttons = (
        <>
          {DOWNLOAD_PAGE_CODES.has(state.error.error) && (
            <button type="button" onClick={actions.download}>
              Open Download Page
            </button>
          )}
          <button type="button" className="primary" autoFocus onClick={actions.close}>
            Close
          </button>
        </>
      );
      break;
  }
  return (
    <div className="dialog-backdrop">
      <div
        className="dialog update-dialog"
        role={state.kind === 'failed' ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-label={label}
        data-state={state.kind}
      >
        <h2>{label}</h2>
        {body}
        <div className="dialog__buttons">{buttons}</div>
      </div>
    </div>
  );
}

/** The update dialog of the running editor; Escape closes it unless an install is under way. */
export function UpdateDialog({ flow }: { flow: UpdateFlow }) {
  const state = useSyncExternalStore(flow.subscribe, () => flow.state);
  useEffect(() => {
    if (state.kind === 'closed' || state.kind === 'installing') return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      flow.close();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [flow, state.kind]);
  const actions: UpdateDialogActions = {
    install: () => void flow.install(),
    notes: () => void flow.openNotes(),
    skip: () => flow.skipThisVersion(),
    download: () => void flow.openDownloadPage(),
    close: () => flow.close(),
  };
  return <UpdateDialogView state={state} actions={actions} />;
}
