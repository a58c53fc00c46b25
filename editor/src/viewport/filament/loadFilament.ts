// Loads Filament's web build once per page. Its loader script defines a global `Filament` that
// replaces itself with the module when `Filament.init` finishes, and looks for filament.wasm beside
// its own URL, so both files are served side by side under /filament/ rather than bundled.
import type { FilamentModule } from './types';

export const FILAMENT_SCRIPT_URL = '/filament/filament.js';

let loading: Promise<FilamentModule> | null = null;

function injectScript(url: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = url;
    script.async = true;
    script.onload = () => resolve();
    script.onerror = () => reject(new Error(`${url}: the renderer could not be loaded`));
    document.head.appendChild(script);
  });
}

/** The ready module; a failed load is forgotten so the next caller tries again. */
export function loadFilament(url = FILAMENT_SCRIPT_URL): Promise<FilamentModule> {
  if (!loading) {
    loading = (async () => {
      const scope = globalThis as unknown as { Filament?: FilamentModule };
      if (!scope.Filament) await injectScript(url);
      const first = scope.Filament;
      if (!first || typeof first.init !== 'function') throw new Error(`${url}: no Filament module in the script`);
      await new Promise<void>((resolve) => first.init([], resolve));
      // init swapped the global for the finished module (engine classes included).
      return scope.Filament as FilamentModule;
    })();
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}
