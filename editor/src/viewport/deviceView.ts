// The device view: the scene framed as a device shows it, with the rehearsed host page it sits on.

export interface DeviceFrame {
  id: string;
  label: string;
  /** Screen size in device pixels. */
  width: number;
  height: number;
  pixelsPerPoint: number;
}

export const EDITOR_VIEW_LABEL = 'Editor view';
export const DEVICE_VIEW_NEEDS = 'Needs an active scene camera and the Direct render path';

export const DEVICE_FRAMES: readonly DeviceFrame[] = [
  { id: 'iphone', label: 'Device: iPhone', width: 1206, height: 2622, pixelsPerPoint: 3 },
  { id: 'square', label: 'Device: square', width: 1080, height: 1080, pixelsPerPoint: 3 },
];

/** The chooser works only with an active scene camera on the direct render path; else it says why not. */
export function deviceChooserState(hasActiveSceneCamera: boolean, directRenderPath: boolean): { enabled: boolean; title: string | null } {
  return hasActiveSceneCamera && directRenderPath ? { enabled: true, title: null } : { enabled: false, title: DEVICE_VIEW_NEEDS };
}

/** The largest box of the device's shape that fits the viewport, centred (CSS pixels). */
export function fitDevice(frame: DeviceFrame, viewWidth: number, viewHeight: number): { x: number; y: number; width: number; height: number } {
  const scale = Math.min(viewWidth / frame.width, viewHeight / frame.height);
  const width = frame.width * scale;
  const height = frame.height * scale;
  return { x: (viewWidth - width) / 2, y: (viewHeight - height) / 2, width, height };
}

/** The rehearsed host page is ten screens tall, so it scrolls through nine. */
export const PAGE_SCREENS = 10;
export const MAX_SCROLL_SPEED = 2;
/** Scrolling that stops for this long has no speed any more. */
export const SCROLL_REST_MS = 250;

export interface PageScroll {
  /** Pixels scrolled from the top, 0 to 9 × the screen height. */
  offset: number;
  screenHeight: number;
  /** Screens a second, 0 to 2. */
  speed: number;
  lastWheelMs: number | null;
}

export function startPageScroll(screenHeight: number): PageScroll {
  return { offset: 0, screenHeight: Math.max(1, screenHeight), speed: 0, lastWheelMs: null };
}

export function maxScroll(scroll: Pick<PageScroll, 'screenHeight'>): number {
  return (PAGE_SCREENS - 1) * scroll.screenHeight;
}

/** A wheel step scrolls the page (kept within it) and measures the speed since the last step. */
export function wheelPage(scroll: PageScroll, deltaY: number, nowMs: number): PageScroll {
  const offset = Math.min(maxScroll(scroll), Math.max(0, scroll.offset + deltaY));
  const moved = Math.abs(offset - scroll.offset) / scroll.screenHeight;
  const seconds = scroll.lastWheelMs === null ? 1 / 60 : Math.max(1 / 60, (nowMs - scroll.lastWheelMs) / 1000);
  return { ...scroll, offset, speed: Math.min(MAX_SCROLL_SPEED, moved / seconds), lastWheelMs: nowMs };
}

/** The values the host inputs bound to "scroll-position" (0 to 1) and "scroll-speed" (0 to 2) read. */
export function scrollInputs(scroll: PageScroll, nowMs: number): { 'scroll-position': number; 'scroll-speed': number } {
  const resting = scroll.lastWheelMs === null || nowMs - scroll.lastWheelMs >= SCROLL_REST_MS;
  return { 'scroll-position': scroll.offset / maxScroll(scroll), 'scroll-speed': resting ? 0 : scroll.speed };
}

/** The bar at the page's edge. */
export function scrollBarText(scroll: PageScroll): string {
  return `Page scrolled ${Math.round(scroll.offset)} of ${Math.round(maxScroll(scroll))} px — the wheel scrolls it`;
}
