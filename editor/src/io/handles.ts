import type { BakeHandle, ImportHandle, OrbelRuntime } from '../runtime/runtime';

const importers = new WeakMap<OrbelRuntime, ImportHandle>();
const bakers = new WeakMap<OrbelRuntime, BakeHandle>();

/** The import handle of this runtime: created once and reused, as it holds nothing between imports. */
export function importHandle(runtime: OrbelRuntime): ImportHandle {
  let handle = importers.get(runtime);
  if (!handle) importers.set(runtime, (handle = runtime.createImportHandle()));
  return handle;
}

export function bakeHandle(runtime: OrbelRuntime): BakeHandle {
  let handle = bakers.get(runtime);
  if (!handle) bakers.set(runtime, (handle = runtime.createBakeHandle()));
  return handle;
}
