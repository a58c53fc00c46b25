import { START_TEXT_READY, START_TEXT_STARTING, type RuntimeStatus } from './frameState';

export interface StartScreenProps {
  runtime: RuntimeStatus;
  onCreateEmpty: () => void;
  /** Why the file named at start did not open. */
  error?: string | null;
}

export function StartScreen({ runtime, onCreateEmpty, error = null }: StartScreenProps) {
  if (runtime.kind === 'failed') {
    return (
      <main className="start-screen start-screen--failed" data-testid="start-screen">
        <h1>Failed to open scene</h1>
        <p className="start-screen__note">
          The scene runtime could not start: {runtime.message}
        </p>
      </main>
    );
  }
  const ready = runtime.kind === 'ready';
  return (
    <main className="start-screen" data-testid="start-screen" data-ready={ready}>
      {error && (
        <p className="start-screen__error" role="alert" data-testid="start-error">
          {error}
        </p>
      )}
      <p className="start-screen__text">{ready ? START_TEXT_READY : START_TEXT_STARTING}</p>
      <button type="button" disabled={!ready} onClick={onCreateEmpty}>
        Create empty scene
      </button>
    </main>
  );
}
