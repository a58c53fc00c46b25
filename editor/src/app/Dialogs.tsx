import { useEffect, useSyncExternalStore } from 'react';
import type { PendingPrompt, PromptStore } from './prompts';

/** What Escape answers: the question's "no". */
function escapeAnswer(pending: PendingPrompt): () => void {
  if (pending.kind === 'close-guard') return () => pending.answer('cancel');
  if (pending.kind === 'scene-choice') return () => pending.answer(null);
  return () => pending.answer(false);
}

/** The open flow's question of the moment, as a modal dialog. */
export function PromptDialog({ prompts }: { prompts: PromptStore }) {
  const pending = useSyncExternalStore(prompts.subscribe, () => prompts.pending);
  // The question takes the keyboard: its default button has the focus and Escape says no.
  useEffect(() => {
    if (!pending) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      escapeAnswer(pending)();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [pending]);
  if (!pending) return null;
  if (pending.kind === 'close-guard') {
    return (
      <div className="dialog-backdrop">
        <div className="dialog" role="alertdialog" aria-modal="true" aria-label={pending.texts.title}>
          <h2>{pending.texts.message}</h2>
          <p>{pending.texts.detail}</p>
          <div className="dialog__buttons">
            <button type="button" onClick={() => pending.answer('dont-save')}>
              Don't Save
            </button>
            <button type="button" onClick={() => pending.answer('cancel')}>
              Cancel
            </button>
            <button type="button" className="primary" autoFocus onClick={() => pending.answer('save')}>
              Save
            </button>
          </div>
        </div>
      </div>
    );
  }
  if (pending.kind === 'large-file') {
    return (
      <div className="dialog-backdrop">
        <div className="dialog" role="dialog" aria-modal="true" aria-label={pending.title}>
          <h2>{pending.title}</h2>
          <p>{pending.message}</p>
          <div className="dialog__buttons">
            <button type="button" onClick={() => pending.answer(false)}>
              Cancel
            </button>
            <button type="button" className="primary" autoFocus onClick={() => pending.answer(true)}>
              Continue
            </button>
          </div>
        </div>
      </div>
    );
  }
  const { texts, defaultMode } = pending;
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="dialog" aria-modal="true" aria-label={texts.heading}>
        <h2>{texts.heading}</h2>
        <p>{texts.question}</p>
        <p>
          <strong>{texts.replace.label}</strong> — {texts.replace.detail}
          {texts.replace.warning && <span className="dialog__warning"> {texts.replace.warning}</span>}
        </p>
        <p>
          <strong>{texts.merge.label}</strong> — {texts.merge.detail}
        </p>
        <div className="dialog__buttons">
          <button type="button" onClick={() => pending.answer(null)}>
            {texts.cancel}
          </button>
          <button
            type="button"
            className={defaultMode === 'merge' ? 'primary' : ''}
            autoFocus={defaultMode === 'merge'}
            onClick={() => pending.answer('merge')}
          >
            {texts.confirm.merge}
          </button>
          <button
            type="button"
            className={defaultMode === 'replace' ? 'primary' : ''}
            autoFocus={defaultMode === 'replace'}
            onClick={() => pending.answer('replace')}
          >
            {texts.confirm.replace}
          </button>
        </div>
      </div>
    </div>
  );
}
