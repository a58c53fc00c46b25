/** Start-up state of the application frame, kept apart from React so it can be tested alone. */
export type RuntimeStatus =
  | { kind: 'starting' }
  | { kind: 'ready' }
  | { kind: 'failed'; message: string };

export const START_TEXT_STARTING = 'Starting…';
export const START_TEXT_READY =
  'Drop a .glb, .gltf, .orb or .orbelproject file here — or use File → Open';

export interface StatusBarView {
  status: 'loading' | 'ready' | 'error';
  note: string;
  version: string;
}

export function statusBarView(runtime: RuntimeStatus, appVersion: string | null): StatusBarView {
  const version = appVersion ? `v${appVersion}` : '';
  switch (runtime.kind) {
    case 'starting':
      return { status: 'loading', note: START_TEXT_STARTING, version };
    case 'ready':
      return { status: 'ready', note: 'Ready', version };
    case 'failed':
      return { status: 'error', note: 'Failed to open scene', version };
  }
}

export function describeError(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  return JSON.stringify(err) ?? String(err);
}
