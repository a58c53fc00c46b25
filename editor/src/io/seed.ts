import { isRecord, listOf, type Manifest } from '../core/manifest';

export const SEED_STATE_UUID = '00000002-0000-4000-8000-000000000002';
export const SEED_TIMELINE_UUID = '00000003-0000-4000-8000-000000000003';

function hasStateMachine(manifest: Manifest): boolean {
  const scene = isRecord(manifest.scene) ? manifest.scene : {};
  return Array.isArray(scene.stateMachines) && scene.stateMachines.length > 0;
}

/**
 * A freshly imported model plays at once: one machine `main` whose state
 * `entry` plays the model's first timeline (or first baked clip), or a new
 * empty timeline when the model has neither.
 */
export function seedStateMachine(manifest: Manifest): Manifest {
  if (hasStateMachine(manifest)) return manifest;
  const timelines = listOf(manifest, 'timelines');
  const clips = listOf(manifest, 'bakedClips');
  let next: Manifest = manifest;
  let clipRef: string;
  if (typeof timelines[0]?.id === 'string') clipRef = timelines[0].id;
  else if (typeof clips[0]?.id === 'string') clipRef = clips[0].id;
  else {
    clipRef = 'timeline_1';
    next = {
      ...next,
      timelines: [
        ...timelines,
        { id: 'timeline_1', uuid: SEED_TIMELINE_UUID, name: 'Timeline 1', fps: 30, duration: 5, loopMode: 'loop', keyedObjects: [] },
      ],
    };
  }
  const state = {
    id: 'entry',
    uuid: SEED_STATE_UUID,
    name: 'entry',
    clipRef,
    speed: 1,
    loopMode: 'loop',
    propertyValues: {},
    captureMeta: { capturedAt: '', nodeRefs: [] },
  };
  const machine = {
    id: 'main',
    name: 'Main',
    layers: [
      { id: 'layer_1', name: 'Layer 1', weight: 1, blendMode: 'override', states: [state], transitions: [], initialStateId: 'entry', rules: [] },
    ],
  };
  const scene = isRecord(next.scene) ? next.scene : {};
  return { ...next, scene: { ...scene, stateMachines: [machine] } };
}
