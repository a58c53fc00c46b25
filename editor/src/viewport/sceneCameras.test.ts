import { describe, expect, it } from 'vitest';
import { activeCameraOptions, activeSceneCamera, usableClip, type SceneCameraView } from './sceneCameras';

const camera = (id: string, name: string, kind = 'perspective'): SceneCameraView => ({
  id, name, kind, position: [0, 0, 5], rotation: [0, 0, 0, 1], fovDeg: 40, near: 0.1, far: 100,
});

describe('active camera list', () => {
  it('offers the orbit camera first, then each scene camera as "<name> (<kind>)"', () => {
    expect(activeCameraOptions([camera('c1', 'Hero'), camera('c2', 'Top', 'orthographic')])).toEqual([
      { value: '', label: 'Orbit Camera' },
      { value: 'c1', label: 'Hero (perspective)' },
      { value: 'c2', label: 'Top (orthographic)' },
    ]);
  });

  it('looks through the chosen camera while it exists, else the orbit camera', () => {
    const cams = [camera('c1', 'Hero')];
    expect(activeSceneCamera(cams, 'c1')?.name).toBe('Hero');
    expect(activeSceneCamera(cams, 'gone')).toBeNull();
    expect(activeSceneCamera(cams, null)).toBeNull();
  });

  it.each([
    [{ near: 0.5, far: 50 }, { near: 0.5, far: 50 }],
    [{ near: 0, far: 50 }, { near: 0.1, far: 50 }],
    [{ near: 2, far: 1 }, { near: 2, far: 20000 }],
    [{ near: Number.NaN, far: Number.POSITIVE_INFINITY }, { near: 0.1, far: 1000 }],
  ])('keeps clip planes usable: %o → %o', (given, usable) => {
    expect(usableClip(given)).toEqual(usable);
  });
});
