/**
 * Dot-paths name a manifest location: `timelines[0].name`,
 * `materialOverrides[0]["base color"]`. Keys are letters, digits, "_", "$"
 * and "-" (not first); brackets hold an index or a quoted key.
 */
export type PathSegment = { kind: 'key'; key: string } | { kind: 'index'; index: number };

const KEY_START = /[A-Za-z0-9_$]/;
const KEY_CHAR = /[A-Za-z0-9_$-]/;

export function parseDotPath(path: string): PathSegment[] {
  const segments: PathSegment[] = [];
  const fail = (what: string): never => {
    throw new Error(`dot-path: ${what} in "${path}"`);
  };
  let i = 0;
  let expectKey = true; // at the start, or just after a "."
  while (i < path.length) {
    const c = path[i]!;
    if (c === '.') {
      if (expectKey) fail(`unexpected '.' at ${i}`);
      i++;
      if (i === path.length) fail(`unexpected trailing '.'`);
      expectKey = true;
      if (path[i] === '.') fail(`unexpected '.' at ${i}`);
      continue;
    }
    if (c === '[') {
      if (expectKey && segments.length > 0) fail(`unexpected '[' at ${i}`);
      i++;
      const quote = path[i];
      if (quote === '"' || quote === "'") {
        const end = path.indexOf(quote, i + 1);
        if (end < 0) fail(`unterminated string at ${i}`);
        segments.push({ kind: 'key', key: path.slice(i + 1, end) });
        i = end + 1;
        if (path[i] !== ']') fail(`expected ']' after string at ${i}`);
        i++;
      } else {
        const start = i;
        while (i < path.length && /[0-9]/.test(path[i]!)) i++;
        if (i === start) fail(`expected index at ${i}`);
        if (path[i] !== ']') fail(`expected ']' at ${i}`);
        segments.push({ kind: 'index', index: Number(path.slice(start, i)) });
        i++;
      }
      expectKey = false;
      continue;
    }
    if (!expectKey || !KEY_START.test(c)) fail(`unexpected '${c}' at ${i}`);
    const start = i;
    while (i < path.length && KEY_CHAR.test(path[i]!)) i++;
    segments.push({ kind: 'key', key: path.slice(start, i) });
    expectKey = false;
  }
  return segments;
}

function typeName(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The value at the path, or undefined as soon as a step finds nothing. */
export function readPath(root: unknown, path: string | PathSegment[]): unknown {
  const segments = typeof path === 'string' ? parseDotPath(path) : path;
  let current = root;
  for (const segment of segments) {
    if (segment.kind === 'key') {
      if (!isObject(current) || !Object.hasOwn(current, segment.key)) return undefined;
      current = current[segment.key];
    } else {
      if (!Array.isArray(current) || segment.index >= current.length) return undefined;
      current = current[segment.index];
    }
  }
  return current;
}

/** Whether the path names a present value (which may itself be null). */
export function hasPath(root: unknown, path: string | PathSegment[]): boolean {
  const segments = typeof path === 'string' ? parseDotPath(path) : path;
  if (segments.length === 0) return true;
  const parent = readPath(root, segments.slice(0, -1));
  const last = segments[segments.length - 1]!;
  if (last.kind === 'key') return isObject(parent) && Object.hasOwn(parent, last.key);
  return Array.isArray(parent) && last.index < parent.length;
}

/** Marks a value to be removed rather than written. */
export const ABSENT: unique symbol = Symbol('absent');

/**
 * A copy of `root` with `value` at the path: new objects and arrays along the
 * path, every other sub-tree shared. Missing objects and arrays are created;
 * writing ABSENT removes the key (or the trailing array element).
 */
export function writePath(root: unknown, path: string | PathSegment[], value: unknown): unknown {
  const segments = typeof path === 'string' ? parseDotPath(path) : path;
  const write = (current: unknown, depth: number): unknown => {
    if (depth === segments.length) return value;
    const segment = segments[depth]!;
    if (segment.kind === 'key') {
      if (current !== undefined && !isObject(current)) {
        throw new Error(`writePath: cannot descend key "${segment.key}" through non-object (${typeName(current)})`);
      }
      const object: Record<string, unknown> = { ...(current ?? {}) };
      const child = write(object[segment.key], depth + 1);
      if (child === ABSENT) delete object[segment.key];
      else object[segment.key] = child;
      return object;
    }
    if (current !== undefined && !Array.isArray(current)) {
      throw new Error(`writePath: cannot descend index [${segment.index}] through non-array (${typeName(current)})`);
    }
    const array = [...((current as unknown[] | undefined) ?? [])];
    const child = write(array[segment.index], depth + 1);
    if (child === ABSENT) {
      if (segment.index < array.length) array.splice(segment.index, 1);
    } else array[segment.index] = child;
    return array;
  };
  return write(root, 0);
}

/** Formats segments back into a dot-path. */
export function formatDotPath(segments: PathSegment[]): string {
  return segments
    .map((s, i) => {
      if (s.kind === 'index') return `[${s.index}]`;
      if (/^[A-Za-z0-9_$][A-Za-z0-9_$-]*$/.test(s.key)) return i === 0 ? s.key : `.${s.key}`;
      return `[${JSON.stringify(s.key)}]`;
    })
    .join('');
}
