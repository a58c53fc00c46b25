// The standalone orbel-expr module in Node, through the wrapper the formula fields use.
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { OrbelError } from '../runtime/errors';
import { loadRuntime } from '../runtime/runtime';
import type { RuntimeModuleFactory } from '../runtime/types';
import { loadExpr, resetExprForTests, startExpr, type ExprEngine, type ExprSource } from './expr';
import type { ExprModuleFactory } from './types';

const wasmDir = process.env.ORBEL_WASM_DIR ?? path.resolve(__dirname, '../../../build/wasm');

function nodeSource(wasmFile = 'orbel-expr.wasm'): ExprSource {
  return {
    factory: async () =>
      ((await import(/* @vite-ignore */ pathToFileURL(path.join(wasmDir, 'orbel-expr.mjs')).href)) as {
        default: ExprModuleFactory;
      }).default,
    wasmBinary: async () => fs.promises.readFile(path.join(wasmDir, wasmFile)),
  };
}

let expr: ExprEngine;
beforeAll(async () => {
  expr = await loadExpr(nodeSource());
});
afterEach(() => resetExprForTests());

describe('orbel-expr module', () => {
  it('parses to a tree with offsets, and a bad source to its payload', () => {
    expect(expr.parse('-x')).toEqual({
      ok: true,
      value: { kind: 'unary', op: '-', operand: { kind: 'identifier', name: 'x', offset: 1 }, offset: 0 },
    });
    expect(expr.parse('a = 1')).toEqual({
      ok: false,
      error: { kind: 'parse.unexpected-char', message: 'unexpected character = at offset 2', offset: 2 },
    });
    const deep = expr.parse('('.repeat(128) + '1' + ')'.repeat(128));
    expect(deep.ok).toBe(false);
    if (!deep.ok) {
      expect(deep.error.kind).toBe('parse.too-deep');
      expect(deep.error.message).toContain('128');
    }
    expect(expr.parse('('.repeat(127) + '1' + ')'.repeat(127)).ok).toBe(true);
  });

  it.each([
    ['1 + 2 * 3', {}, 7],
    ['(1 + 2) * 3', {}, 9],
    ['!true || true', {}, true],
    ['5 / 0', {}, 0],
    ['clamp(5, 3, 1)', {}, 1],
    ["b.mode == 'fast'", { 'b.mode': 'fast' }, true],
    ['tint', { tint: [1, 0.5, 0] }, [1, 0.5, 0]],
  ])('evaluateSource(%j, %j) gives %j', (source, context, value) => {
    expect(expr.evaluateSource(source, context)).toEqual({ ok: true, value });
  });

  it('evaluates one tree against different contexts, and reports what stops it', () => {
    const parsed = expr.parse('bindings.speed * 2');
    if (!parsed.ok) throw new Error(parsed.error.message);
    expect(expr.evaluate(parsed.value, { 'bindings.speed': 1.5 })).toEqual({ ok: true, value: 3 });
    expect(expr.evaluate(parsed.value, { 'bindings.speed': -2 })).toEqual({ ok: true, value: -4 });
    expect(expr.evaluate(parsed.value, { 'bindings.sped': 1 })).toEqual({
      ok: false,
      error: {
        kind: 'eval.unknown-identifier',
        message: 'unknown identifier bindings.speed',
        suggestion: 'bindings.sped',
        name: 'bindings.speed',
      },
    });
    expect(expr.evaluateSource("1 < 'a'")).toEqual({
      ok: false,
      error: { kind: 'eval.type-mismatch', message: 'type error: < expected number, got string' },
    });
  });

  it('lints enum comparisons with the variants and a suggestion', () => {
    const scope = { identifiers: ['bindings.phase'], enums: { 'bindings.phase': ['idle', 'work', 'rest'] } };
    expect(expr.lint("bindings.phase == 'wrok'", scope).issues).toEqual([
      {
        kind: 'unknown-variant',
        message: 'unknown variant wrok of bindings.phase (variants: idle, work, rest)',
        offset: 18, // the literal that names no variant
        suggestion: 'work',
      },
    ]);
    expect(expr.lint('bindings.phase == 3', scope).issues.map((i) => i.kind)).toEqual(['type-mismatch']);
    expect(expr.lint('1 +', scope).issues.map((i) => i.kind)).toEqual(['parse']);
    expect(expr.lint('rand(1)', { seeded: true }).issues).toEqual([]);
  });

  it('a context of the wrong shape throws an OrbelError, unlike a failed evaluation', () => {
    let caught: unknown;
    try {
      expr.evaluateSource('x', { x: { nested: true } } as never);
    } catch (err) {
      caught = err;
    }
    expect(caught).toBeInstanceOf(OrbelError);
    expect((caught as OrbelError).kind).toBe('argument.invalid');
    expect((caught as OrbelError).message).toMatch(/`x`/);
  });

  it('gives the same answers as the runtime module', async () => {
    const runtime = await loadRuntime({
      factory: async () =>
        ((await import(/* @vite-ignore */ pathToFileURL(path.join(wasmDir, 'orbel-runtime.mjs')).href)) as {
          default: RuntimeModuleFactory;
        }).default,
      wasmBinary: async () => fs.promises.readFile(path.join(wasmDir, 'orbel-runtime.wasm')),
    });
    for (const source of ['sin(pi / 2) + x', 'x ? 1 : 2', 'PI', 'smoothstep(0.5, 0.5, 0.5)', 'rand(1)']) {
      expect(runtime.expr.parse(source)).toEqual(expr.parse(source));
      expect(runtime.expr.evaluateSource(source, { x: 2 })).toEqual(expr.evaluateSource(source, { x: 2 }));
      expect(runtime.expr.lint(source, { identifiers: ['x'] })).toEqual(expr.lint(source, { identifiers: ['x'] }));
    }
  });

  it('starts once per page, and a missing module file fails with its path', async () => {
    const first = startExpr(nodeSource());
    expect(startExpr(nodeSource('does-not-exist.wasm'))).toBe(first);
    await expect(first).resolves.toBeInstanceOf(Object);
    await expect(loadExpr(nodeSource('does-not-exist.wasm'))).rejects.toThrow(/does-not-exist\.wasm/);
  });
});
