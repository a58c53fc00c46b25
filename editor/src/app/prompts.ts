import { Emitter } from '../core/emitter';
import type { sceneChoiceTexts } from '../io/messages';
import type { OpenMode, OpenPrompts } from '../io/openFlow';

export type CloseAnswer = 'save' | 'dont-save' | 'cancel';

export interface CloseGuardTexts {
  title: string;
  message: string;
  detail: string;
}

export type PendingPrompt =
  | { kind: 'close-guard'; texts: CloseGuardTexts; answer(choice: CloseAnswer): void }
  | { kind: 'scene-choice'; texts: ReturnType<typeof sceneChoiceTexts>; defaultMode: OpenMode; answer(mode: OpenMode | null): void }
  | { kind: 'large-file'; title: string; message: string; answer(go: boolean): void };

/**
 * The open flow's questions as state the frame renders: one question at a
 * time, answered by the dialog's buttons.
 */
export class PromptStore implements OpenPrompts {
  private current: PendingPrompt | null = null;
  private readonly events = new Emitter<{ change: [] }>();

  get pending(): PendingPrompt | null {
    return this.current;
  }

  subscribe = (listener: () => void): (() => void) => this.events.on('change', listener);

  largeFile(texts: { title: string; message: string }): Promise<boolean> {
    return new Promise((resolve) => this.ask({ kind: 'large-file', ...texts, answer: resolve }));
  }

  sceneChoice(texts: ReturnType<typeof sceneChoiceTexts>, defaultMode: OpenMode): Promise<OpenMode | null> {
    return new Promise((resolve) => this.ask({ kind: 'scene-choice', texts, defaultMode, answer: resolve }));
  }

  /** "Do you want to save the changes…": Save, Don't Save or Cancel. */
  closeGuard(texts: CloseGuardTexts): Promise<CloseAnswer> {
    return new Promise((resolve) => this.ask({ kind: 'close-guard', texts, answer: resolve }));
  }

  private ask(prompt: PendingPrompt): void {
    // A question still open is answered "no" first, so its flow ends instead of waiting forever.
    const previous = this.current;
    if (previous) {
      const no = previous.kind === 'scene-choice' ? null : previous.kind === 'close-guard' ? 'cancel' : false;
      (previous.answer as (value: unknown) => void)(no);
    }
    const settle = prompt.answer as (value: unknown) => void;
    let settled = false;
    const answer = (value: unknown) => {
      if (settled) return;
      settled = true;
      if (this.current === pending) this.current = null;
      this.events.emit('change');
      settle(value);
    };
    const pending = { ...prompt, answer } as PendingPrompt;
    this.current = pending;
    this.events.emit('change');
  }
}
