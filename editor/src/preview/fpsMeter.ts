/**
 * The frames-per-second read-out over the preview: the mean of the last 30
 * frame rates (frames between 0 and 1 s apart), shown at most every 200 ms,
 * gone after 1 s without frames, red below 30.
 */
export class FpsMeter {
  private rates: number[] = [];
  private lastFrameMs: number | null = null;
  private lastShownMs = -Infinity;
  private shown: number | null = null;

  frame(nowMs: number): void {
    if (this.lastFrameMs !== null) {
      const gap = nowMs - this.lastFrameMs;
      if (gap > 0 && gap <= 1000) {
        this.rates.push(1000 / gap);
        if (this.rates.length > 30) this.rates.shift();
      }
    }
    this.lastFrameMs = nowMs;
    if (this.rates.length > 0 && nowMs - this.lastShownMs >= 200) {
      this.shown = this.rates.reduce((a, b) => a + b, 0) / this.rates.length;
      this.lastShownMs = nowMs;
    }
  }

  /** The figure to show at `nowMs`, or null when there is none. */
  reading(nowMs: number): { fps: number; low: boolean } | null {
    if (this.shown === null || this.lastFrameMs === null || nowMs - this.lastFrameMs > 1000) return null;
    return { fps: this.shown, low: this.shown < 30 };
  }
}
