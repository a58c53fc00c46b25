/**
 * The subset of JSON Schema the command parameter schemas use, walked over a
 * parameter record. The first problem found is reported as one text that
 * starts with the path of the offending value ("params.target: required").
 */
export interface ParamSchema {
  $ref?: string;
  anyOf?: ParamSchema[];
  const?: unknown;
  enum?: unknown[];
  type?: 'null' | 'array' | 'object' | 'string' | 'number' | 'boolean';
  items?: ParamSchema;
  prefixItems?: ParamSchema[];
  properties?: Record<string, ParamSchema>;
  required?: string[];
  additionalProperties?: boolean | ParamSchema;
  description?: string;
}

export type SchemaDefinitions = Record<string, ParamSchema>;

function jsonType(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  return typeof value;
}

function asJson(value: unknown): string {
  return value === undefined ? 'undefined' : JSON.stringify(value);
}

/** Depth of a problem: the "." and "[" before its first ": ". */
function depth(problem: string): number {
  const head = problem.split(': ')[0] ?? problem;
  return (head.match(/[.[]/g) ?? []).length;
}

function discriminators(schema: ParamSchema, defs: SchemaDefinitions): [string, ParamSchema][] {
  const resolved = resolve(schema, defs);
  const props = Object.entries(resolved.properties ?? {}).map(([k, s]) => [k, resolve(s, defs)] as [string, ParamSchema]);
  const consts = props.filter(([, s]) => 'const' in s);
  return consts.length > 0 ? consts : props.filter(([, s]) => Array.isArray(s.enum));
}

function resolve(schema: ParamSchema, defs: SchemaDefinitions): ParamSchema {
  let current = schema;
  for (let guard = 0; current.$ref !== undefined && guard < 32; guard++) {
    const name = current.$ref.replace(/^#\/(definitions|\$defs)\//, '');
    const target = defs[name];
    if (!target) return {};
    current = target;
  }
  return current;
}

function matchesDiscriminators(schema: ParamSchema, value: unknown, defs: SchemaDefinitions): boolean {
  const ds = discriminators(schema, defs);
  if (ds.length === 0 || typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  return ds.every(([key, s]) =>
    'const' in s ? record[key] === s.const : (s.enum ?? []).some((e) => e === record[key]),
  );
}

export function checkValue(schema: ParamSchema, value: unknown, path: string, defs: SchemaDefinitions = {}): string | null {
  const s = resolve(schema, defs);
  if (s.anyOf) {
    const problems: { problem: string; discriminated: boolean }[] = [];
    for (const branch of s.anyOf) {
      const problem = checkValue(branch, value, path, defs);
      if (problem === null) return null;
      problems.push({ problem, discriminated: matchesDiscriminators(branch, value, defs) });
    }
    if (problems.length === 0) return `${path}: matches none of the allowed shapes`;
    const ordered = [...problems].sort(
      (a, b) => Number(b.discriminated) - Number(a.discriminated) || depth(b.problem) - depth(a.problem),
    );
    return ordered[0]!.problem;
  }
  if ('const' in s && value !== s.const && JSON.stringify(value) !== JSON.stringify(s.const)) {
    return `${path}: expected ${asJson(s.const)}, got ${asJson(value)}`;
  }
  if (s.enum && !s.enum.some((e) => e === value)) {
    return `${path}: expected one of ${s.enum.map(asJson).join(', ')}`;
  }
  if (s.type) {
    const actual = jsonType(value);
    const fits = s.type === 'number' ? typeof value === 'number' : actual === s.type;
    if (!fits) return `${path}: expected ${s.type}, got ${actual}`;
  }
  if (Array.isArray(value)) {
    if (s.prefixItems) {
      if (value.length !== s.prefixItems.length) return `${path}: expected ${s.prefixItems.length} items, got ${value.length}`;
      for (let i = 0; i < value.length; i++) {
        const problem = checkValue(s.prefixItems[i]!, value[i], `${path}[${i}]`, defs);
        if (problem) return problem;
      }
    } else if (s.items) {
      for (let i = 0; i < value.length; i++) {
        const problem = checkValue(s.items, value[i], `${path}[${i}]`, defs);
        if (problem) return problem;
      }
    }
  }
  if (s.type === 'object' && typeof value === 'object' && value !== null && !Array.isArray(value)) {
    const record = value as Record<string, unknown>;
    for (const field of s.required ?? []) {
      if (record[field] === undefined) return `${path}.${field}: required`;
    }
    for (const [field, fieldValue] of Object.entries(record)) {
      if (fieldValue === undefined) continue;
      const fieldSchema = s.properties?.[field];
      if (fieldSchema) {
        const problem = checkValue(fieldSchema, fieldValue, `${path}.${field}`, defs);
        if (problem) return problem;
      } else if (s.additionalProperties === false) {
        return `${path}.${field}: unknown field`;
      } else if (typeof s.additionalProperties === 'object') {
        const problem = checkValue(s.additionalProperties, fieldValue, `${path}.${field}`, defs);
        if (problem) return problem;
      }
    }
  }
  return null;
}

/** null when the parameter record fits the schema, else one problem text. */
export function checkParams(schema: ParamSchema, params: unknown, defs: SchemaDefinitions = {}): string | null {
  return checkValue(schema, params, 'params', defs);
}
