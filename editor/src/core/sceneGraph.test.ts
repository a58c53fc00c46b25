import { describe, expect, it } from 'vitest';
import { canonicalNodesFromMap, eulerXyzToQuat, nodeMapFromCanonical, quatToEulerXyz, subtreeIds } from './sceneGraph';
import { CHILD, OTHER, ROOT, sampleManifest } from './testRig';

describe('rotations', () => {
  it.each([
    [[0, 0, 0]],
    [[0.3, -1.2, 2.5]],
    [[Math.PI / 2, 0.1, 0.2]],
    [[-0.7, 0.4, -3]],
  ] as [[number, number, number]][])('Euler %o survives a trip through a quaternion', (euler) => {
    const back = quatToEulerXyz(eulerXyzToQuat(euler));
    expect(eulerXyzToQuat(back).map((n) => Math.abs(n))).toEqual(
      eulerXyzToQuat(euler).map((n) => expect.closeTo(Math.abs(n), 12) as unknown as number),
    );
  });

  it('composes X first: a quarter turn about X then Y', () => {
    const q = eulerXyzToQuat([Math.PI / 2, Math.PI / 2, 0]);
    const s = Math.SQRT1_2;
    // qx · qy
    const expected = [s * s, s * s, s * s, s * s];
    q.forEach((v, i) => expect(v).toBeCloseTo(expected[i]!, 12));
  });
});

describe('canonical node list and the editor node map', () => {
  it('round-trips names, hierarchy, transforms and hosted records', () => {
    const list = [
      { uid: 'a', name: 'A', kind: 'group', translation: [1, 2, 3], rotation: [0, 0, 0, 1], scale: [1, 1, 1], children: [1], visible: true },
      { uid: 'b', kind: 'mesh', translation: [0, 0, 0], rotation: eulerXyzToQuat([0.1, 0.2, 0.3]), scale: [2, 2, 2], datablock: 'd', visible: false },
    ];
    const map = nodeMapFromCanonical(list);
    expect(map.b).toMatchObject({ id: 'b', name: '', parent: 'a', datablock: 'd', visible: false, scale: [2, 2, 2] });
    map.b!.rotation.forEach((v, i) => expect(v).toBeCloseTo([0.1, 0.2, 0.3][i]!, 12));
    const back = canonicalNodesFromMap(map);
    expect(back[0]).toEqual({ uid: 'a', name: 'A', kind: 'group', translation: [1, 2, 3], rotation: [0, 0, 0, 1], scale: [1, 1, 1], children: [1], visible: true });
    expect(back[1]).toMatchObject({ uid: 'b', kind: 'mesh', datablock: 'd', visible: false });
    expect(back[1]).not.toHaveProperty('name');
  });

  it('a node whose parent is missing becomes a root', () => {
    const map = nodeMapFromCanonical([{ uid: 'x', kind: 'group' }]);
    map.x!.parent = 'gone';
    expect(canonicalNodesFromMap(map)[0]).not.toHaveProperty('children');
  });

  it('subtreeIds walks every descendant', () => {
    expect(subtreeIds(sampleManifest(), [ROOT])).toEqual(new Set([ROOT, CHILD]));
    expect(subtreeIds(sampleManifest(), [OTHER, 'unknown'])).toEqual(new Set([OTHER]));
  });
});
