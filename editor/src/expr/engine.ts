import { OrbelError, type OrbelErrorRecord } from '../runtime/errors';
import type {
  Ast,
  ExprContext,
  ExprErrorPayload,
  ExprResult,
  ExprTextFunctions,
  ExprValue,
  LintResultDto,
  LintScopeDto,
} from './types';

type Answer = {
  ast?: Ast;
  value?: ExprValue;
  issues?: LintResultDto['issues'];
  failure?: ExprErrorPayload;
  error?: OrbelErrorRecord;
};

function read(text: string): Answer {
  const answer = JSON.parse(text) as Answer;
  // Only an argument the engine cannot read is an error; failures are results.
  if (answer.error) throw new OrbelError(answer.error);
  return answer;
}

function result<T>(answer: Answer, value: T | undefined): ExprResult<T> {
  if (answer.failure) return { ok: false, error: answer.failure };
  return { ok: true, value: value as T };
}

/**
 * The expression language over a module's text surface: the standalone
 * `orbel-expr` module or the runtime module, which embed the same engine.
 */
export class ExprEngine {
  constructor(private readonly fns: ExprTextFunctions) {}

  parse(source: string): ExprResult<Ast> {
    const answer = read(this.fns.parse(source));
    return result(answer, answer.ast);
  }

  evaluate(ast: Ast, context: ExprContext = {}): ExprResult<ExprValue> {
    const answer = read(this.fns.evaluate(JSON.stringify(ast), JSON.stringify(context)));
    return result(answer, answer.value);
  }

  evaluateSource(source: string, context: ExprContext = {}): ExprResult<ExprValue> {
    const answer = read(this.fns.evaluateSource(source, JSON.stringify(context)));
    return result(answer, answer.value);
  }

  /** Never fails on bad input: a source that does not parse gives one `parse` issue. */
  lint(source: string, scope: LintScopeDto = {}): LintResultDto {
    // Only the scope's own fields: a scene scope also carries its warnings.
    const { identifiers, enums, seeded } = scope;
    return { issues: read(this.fns.lint(source, JSON.stringify({ identifiers, enums, seeded }))).issues ?? [] };
  }
}
