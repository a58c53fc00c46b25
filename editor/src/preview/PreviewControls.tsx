import { useCallback, useEffect, useState, useSyncExternalStore } from 'react';
import type { PreviewStatus } from '../core/preview';
import { FpsMeter } from './fpsMeter';
import type { LivePreviewService } from './service';

export function previewControlTexts(status: PreviewStatus, hasSimulator: boolean) {
  const unavailable = hasSimulator ? null : 'Preview runtime not available';
  return {
    play: { label: status === 'paused' ? 'Resume preview' : 'Play preview', disabled: !hasSimulator || status === 'playing', title: unavailable },
    pause: { label: 'Pause preview', disabled: !hasSimulator || status !== 'playing', title: unavailable },
    reset: {
      label: 'Reset preview to baseline',
      disabled: !hasSimulator || status === 'stopped',
      title: unavailable ?? (status === 'stopped' ? 'Already at baseline' : null),
    },
  };
}

/** Play, pause and reset over the viewport, with the status word and the frame rate while playing. */
export function PreviewControls({ service }: { service: LivePreviewService }) {
  const subscribe = useCallback(
    (listener: () => void) => {
      const offs = [service.on('status-changed', listener), service.on('simulator-changed', listener)];
      return () => offs.forEach((off) => off());
    },
    [service],
  );
  const status = useSyncExternalStore(subscribe, () => service.status);
  const hasSimulator = useSyncExternalStore(subscribe, () => service.simulator !== null);
  const [meter] = useState(() => new FpsMeter());
  const [reading, setReading] = useState<{ fps: number; low: boolean } | null>(null);
  useEffect(() => service.on('frame', () => meter.frame(performance.now())), [service, meter]);
  useEffect(() => {
    const timer = setInterval(() => setReading(meter.reading(performance.now())), 200);
    return () => clearInterval(timer);
  }, [meter]);
  const texts = previewControlTexts(status, hasSimulator);
  const button = (key: 'play' | 'pause' | 'reset', run: () => void) => (
    <button type="button" disabled={texts[key].disabled} title={texts[key].title ?? undefined} onClick={run}>
      {texts[key].label}
    </button>
  );
  return (
    <div className="preview-controls" data-testid="preview-controls" data-status={status}>
      {button('play', () => service.play())}
      {button('pause', () => service.pause())}
      {button('reset', () => service.reset())}
      <span className="preview-controls__status">{status}</span>
      {reading && (
        <span className={`preview-controls__fps${reading.low ? ' preview-controls__fps--low' : ''}`}>{reading.fps.toFixed(0)} fps</span>
      )}
    </div>
  );
}
