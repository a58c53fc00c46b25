/** A value an expression reads or produces; `null` stands for a number that is not finite. */
export type ExprValue = number | boolean | string | number[] | null;

/** Names an expression may read; the reserved key `$seed` (a whole number ≥ 0) enables `rand`. */
export type ExprContext = { [name: string]: number | boolean | string | number[] };

export type BinaryOperator = '||' | '&&' | '==' | '!=' | '<' | '<=' | '>' | '>=' | '+' | '-' | '*' | '/';

/** A parsed expression; every node carries the byte offset of its first character. */
export type Ast =
  | { kind: 'number'; value: number; offset: number }
  | { kind: 'string'; value: string; offset: number }
  | { kind: 'bool'; value: boolean; offset: number }
  | { kind: 'identifier'; name: string; offset: number }
  | { kind: 'unary'; op: '-' | '!'; operand: Ast; offset: number }
  | { kind: 'binary'; op: BinaryOperator; left: Ast; right: Ast; offset: number }
  | { kind: 'call'; name: string; args: Ast[]; offset: number };

/** Why a parse or an evaluation stopped. */
export interface ExprErrorPayload {
  kind: string;
  message: string;
  offset?: number;
  suggestion?: string;
  name?: string;
}

/** Parse and evaluation failures are values, not exceptions. */
export type ExprResult<T> = { ok: true; value: T } | { ok: false; error: ExprErrorPayload };

export interface LintScopeDto {
  identifiers?: string[];
  enums?: Record<string, string[]>;
  seeded?: boolean;
}

export interface LintIssueDto {
  kind: 'parse' | 'unknown-identifier' | 'unknown-function' | 'unknown-variant' | 'type-mismatch';
  message: string;
  offset?: number;
  suggestion?: string;
}

export interface LintResultDto {
  issues: LintIssueDto[];
}

/** The four text operations an expression engine module exports. */
export interface ExprTextFunctions {
  parse(source: string): string;
  evaluate(astJson: string, contextJson: string): string;
  evaluateSource(source: string, contextJson: string): string;
  lint(source: string, scopeJson: string): string;
}

/** The raw embind surface of the `orbel-expr` module. */
export type ExprModule = ExprTextFunctions;

export type ExprModuleFactory = (options: {
  wasmBinary?: ArrayBuffer | Uint8Array;
  locateFile?: (path: string) => string;
}) => Promise<ExprModule>;
