import { describe, expect, it } from 'vitest';
import type { EditorNode } from '../core/manifest';
import { transformEdits } from './handleEdits';

const node = (id: string): EditorNode => ({ id, name: id, kind: 'mesh', position: [1, 2, 3], rotation: [0.1, 0.2, 0.3], scale: [1, 1, 1] });

describe('handle drag steps as transform edits', () => {
  it('one edit per object with whole vectors of only the touched parts; gone objects are skipped', () => {
    const nodes = { a: node('a'), b: node('b') };
    const edits = transformEdits(
      [
        { id: 'a', property: 'translation', axis: 0, change: 0.5, value: 1.5 },
        { id: 'b', property: 'scale', axis: 1, change: 1, value: 2 },
        { id: 'a', property: 'translation', axis: 2, change: -1, value: 2 },
        { id: 'gone', property: 'rotation', axis: 0, change: 1, value: 1 },
      ],
      nodes,
    );
    expect(edits).toEqual([
      { target: '/node/a', translation: [1.5, 2, 2] },
      { target: '/node/b', scale: [1, 2, 1] },
    ]);
    expect(nodes.a.position).toEqual([1, 2, 3]);
  });

  it('a rotation step keeps the other angles', () => {
    expect(transformEdits([{ id: 'a', property: 'rotation', axis: 1, change: 0.1, value: 0.3 }], { a: node('a') })).toEqual([
      { target: '/node/a', rotation: [0.1, 0.3, 0.3] },
    ]);
  });
});
