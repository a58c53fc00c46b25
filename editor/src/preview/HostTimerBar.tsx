import { useCallback, useRef, useState, useSyncExternalStore, type ChangeEvent } from 'react';
import type { EditorCore } from '../core/editorCore';
import { clockText, LOAD_HINT, NO_SCRIPT, readScriptFile, scriptLength, stepsUpTo } from './hostTimer';
import type { LivePreviewService } from './service';

/**
 * "Host timer": rehearses the project's host script as the app would run it —
 * choose a position, fast-forward the preview to it, and see where the script
 * stopped early. A script is loaded from a JSON file as one undoable command.
 */
export function HostTimerBar({ core, service }: { core: EditorCore; service: LivePreviewService }) {
  const subscribe = useCallback((listener: () => void) => core.project.on('host-script', listener), [core]);
  const read = () => core.project.hostScript;
  const script = useSyncExternalStore(subscribe, read, read);
  const steps = Array.isArray(script) ? (script as unknown[]) : null;
  const length = steps ? scriptLength(steps) : 0;
  const [position, setPosition] = useState(0);
  const [note, setNote] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement | null>(null);
  const shown = Math.min(position, length);

  const load = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    const read = readScriptFile(file.name, await file.text());
    if ('error' in read) {
      setNote(read.error);
      return;
    }
    const refusal = core.dispatchRefusal('hostScript.set', { steps: read.steps });
    setNote(refusal);
    if (!refusal) setPosition(scriptLength(read.steps));
  };
  const fastForward = () => {
    if (!steps) return;
    const stopped = service.fastForward(stepsUpTo(steps, shown));
    setNote(stopped ? `Step ${stopped.step}: ${stopped.reason}` : null);
  };

  return (
    <div className="host-timer" data-testid="host-timer" role="group" aria-label="Host timer">
      <span className="host-timer__title">Host timer</span>
      {steps ? (
        <>
          <span className="host-timer__clock" data-testid="host-timer-clock">
            {clockText(shown)} / {clockText(length)}
          </span>
          <input
            type="range"
            aria-label="Host timer position"
            min={0}
            max={length}
            step={1000}
            value={shown}
            onChange={(e) => setPosition(Number(e.target.value))}
          />
          <button type="button" disabled={!service.simulator} onClick={fastForward}>
            Fast-forward to here
          </button>
        </>
      ) : (
        <span className="host-timer__empty">{NO_SCRIPT}</span>
      )}
      <button type="button" title={steps ? undefined : LOAD_HINT} onClick={() => fileInput.current?.click()}>
        Load script (JSON)…
      </button>
      <input ref={fileInput} type="file" accept=".json,application/json" hidden onChange={(e) => void load(e)} />
      {note && (
        <span className="host-timer__note" role="status">
          {note}
        </span>
      )}
    </div>
  );
}
