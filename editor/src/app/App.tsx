import { useEffect, useState } from 'react';
import { invoke } from '../shell/bridge';
import { startRuntime } from '../runtime/runtime';
import { describeError, statusBarView, type RuntimeStatus } from './frameState';
import { StartScreen } from './StartScreen';
import { StatusBar } from './StatusBar';

export function App() {
  const [runtime, setRuntime] = useState<RuntimeStatus>({ kind: 'starting' });
  const [appVersion, setAppVersion] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    startRuntime().then(
      () => live && setRuntime({ kind: 'ready' }),
      (err) => {
        console.error('[app] runtime start-up failed', err);
        if (live) setRuntime({ kind: 'failed', message: describeError(err) });
      },
    );
    invoke<string>('get_app_version').then(
      (v) => live && setAppVersion(v),
      (err) => console.error('[app] get_app_version failed', err),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="app-frame">
      <StartScreen
        runtime={runtime}
        onCreateEmpty={() => setNotice('Opening scenes is not available in this build yet.')}
      />
      {notice && (
        <div className="notice" role="status">
          {notice}
        </div>
      )}
      <StatusBar view={statusBarView(runtime, appVersion)} />
    </div>
  );
}
