import type { OrbelRuntime } from '../runtime/runtime';
import { ProjectDocument } from './document';
import type { Manifest } from './manifest';
import { ProjectRandom } from './random';
import { nodeMapFromCanonical } from './sceneGraph';

export const STRUCTURAL_VERSION = 7;
export const UNTITLED = 'Untitled';

/**
 * A new, empty project made through the runtime core's schema (so defaults
 * and stamps are the core's), with a fresh UUID and the name "Untitled".
 */
export function createEmptyProject(runtime: OrbelRuntime, random?: ProjectRandom): ProjectDocument {
  const draft = { manifestVersion: STRUCTURAL_VERSION, orbelRuntimeVersion: runtime.formatVersion(), scene: {} };
  let parsed: Manifest;
  try {
    parsed = runtime.parseManifest(JSON.stringify(draft)).manifest;
  } catch (err) {
    const message = err instanceof Error ? err.message : String(err);
    throw new Error(`EditorCoreProvider: failed to create empty project — ${message}`);
  }
  const source = random ?? new ProjectRandom(() => parsed);
  const nodes = Array.isArray(parsed.nodes) ? nodeMapFromCanonical(parsed.nodes) : {};
  return new ProjectDocument({ ...parsed, nodes, id: source.uuid(), name: UNTITLED });
}
