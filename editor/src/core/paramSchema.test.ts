import { describe, expect, it } from 'vitest';
import { checkParams, type ParamSchema } from './paramSchema';

const vec3: ParamSchema = { type: 'array', prefixItems: [{ type: 'number' }, { type: 'number' }, { type: 'number' }] };
const schema: ParamSchema = {
  type: 'object',
  required: ['target'],
  additionalProperties: false,
  properties: {
    target: { type: 'string' },
    translation: vec3,
    mode: { enum: ['a', 'b'] },
    version: { const: 1 },
    tags: { type: 'array', items: { type: 'string' } },
    shape: {
      anyOf: [
        { type: 'object', properties: { kind: { const: 'circle' }, radius: { type: 'number' } }, required: ['kind', 'radius'] },
        { type: 'object', properties: { kind: { const: 'box' }, size: { $ref: 'Vec3' } }, required: ['kind', 'size'] },
      ],
    },
    extra: { type: 'object', additionalProperties: { type: 'number' } },
    anything: { $ref: 'Unknown' },
  },
};

describe('parameter schema check', () => {
  it.each([
    [{ target: '/node/a' }],
    [{ target: 'x', translation: [1, 2, 3], mode: 'b', version: 1, tags: ['t'], shape: { kind: 'box', size: [1, 1, 1] } }],
    [{ target: 'x', extra: { a: 1 }, anything: 'passes an unknown definition' }],
  ])('%o passes', (params) => expect(checkParams(schema, params, { Vec3: vec3 })).toBeNull());

  it.each([
    [{}, 'params.target: required'],
    [{ target: 5 }, 'params.target: expected string, got number'],
    [{ target: 'x', bogus: 1 }, 'params.bogus: unknown field'],
    [{ target: 'x', translation: [1, 2] }, 'params.translation: expected 3 items, got 2'],
    [{ target: 'x', translation: [1, 'y', 3] }, 'params.translation[1]: expected number, got string'],
    [{ target: 'x', mode: 'c' }, 'params.mode: expected one of "a", "b"'],
    [{ target: 'x', version: 2 }, 'params.version: expected 1, got 2'],
    [{ target: 'x', tags: ['ok', null] }, 'params.tags[1]: expected string, got null'],
    [{ target: 'x', extra: { a: 'one' } }, 'params.extra.a: expected number, got string'],
    // The branch whose discriminator matches reports, not the deeper problem of the other branch.
    [{ target: 'x', shape: { kind: 'circle' } }, 'params.shape.radius: required'],
    [{ target: 'x', shape: { kind: 'box', size: [1, 'a', 1] } }, 'params.shape.size[1]: expected number, got string'],
    [null, 'params: expected object, got null'],
  ])('%o fails: %s', (params, problem) => expect(checkParams(schema, params, { Vec3: vec3 })).toBe(problem));

  it('an anyOf without matching discriminators reports the deepest problem', () => {
    const either: ParamSchema = {
      anyOf: [
        { type: 'object', properties: { a: { type: 'number' } }, required: ['a'] },
        { type: 'object', properties: { b: { type: 'object', properties: { c: { type: 'number' } } } }, required: ['b'] },
      ],
    };
    expect(checkParams(either, { b: { c: 'x' } })).toBe('params.b.c: expected number, got string');
    expect(checkParams({ anyOf: [] }, 1)).toBe('params: matches none of the allowed shapes');
  });
});
