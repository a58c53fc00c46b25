import { describe, expect, it } from 'vitest';
import { camerasOf, lightsOf } from '../core/manifest';
import { makeCore, sampleManifest } from '../core/testRig';
import { defaultOrbitPose, newCameraPlacement } from '../viewport/orbitCamera';
import { runCreateItem } from './createMenu';

describe('the Create menu', () => {
  it('adds a camera where the orbit camera looks, selects it, and one undo takes it away', () => {
    const core = makeCore(sampleManifest());
    const pose = defaultOrbitPose();
    const before = camerasOf(core.project.manifest);
    expect(runCreateItem(core, 'create.camera', { orbitPose: pose })).toBe(true);
    const camera = camerasOf(core.project.manifest).at(-1);
    const placed = newCameraPlacement(pose);
    expect(camerasOf(core.project.manifest)).toHaveLength(before.length + 1);
    expect(camera).toMatchObject({ name: 'Camera 2', kind: 'perspective', rotationOrder: 'yxz' });
    camera!.position!.forEach((v, i) => expect(v).toBeCloseTo(placed.position[i]!, 12));
    camera!.rotation!.forEach((v, i) => expect(v).toBeCloseTo(placed.euler[i]!, 12));
    expect(core.selection.getSelection().nodeIds).toEqual([camera!.id]);
    core.undo();
    expect(camerasOf(core.project.manifest)).toEqual(before);
    core.dispose();
  });

  it('adds a camera at the origin when no viewport has shown the scene', () => {
    const core = makeCore(sampleManifest());
    runCreateItem(core, 'create.camera', { orbitPose: null });
    expect(camerasOf(core.project.manifest).at(-1)).not.toHaveProperty('position');
    core.dispose();
  });

  it.each([
    ['create.light.directional', 'directional', 'Directional Light'],
    ['create.light.point', 'point', 'Point Light'],
    ['create.light.spot', 'spot', 'Spot Light'],
  ])('%s adds a %s light and selects it', (id, lightType, name) => {
    const core = makeCore(sampleManifest());
    const before = lightsOf(core.project.manifest).length;
    runCreateItem(core, id, { orbitPose: null });
    const lights = lightsOf(core.project.manifest).slice(before);
    expect(lights.map((l) => [l.lightType, l.name])).toEqual([[lightType, name]]);
    expect(core.selection.getSelection().nodeIds).toEqual([lights[0]!.id]);
    core.dispose();
  });

  it('leaves other ids to their listeners', () => {
    const core = makeCore(sampleManifest());
    expect(runCreateItem(core, 'create.primitive.sphere', { orbitPose: null })).toBe(false);
    expect(core.history.getHistory().past).toHaveLength(0);
    core.dispose();
  });
});
