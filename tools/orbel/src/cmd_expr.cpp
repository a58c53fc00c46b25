// orbel expr: parse, evaluate or lint one expression and print JSON.
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "orbel/expr/expr.h"
#include "orbel/schema/manifest.h"

namespace orbel::cli {

namespace {

// Printed unchanged by `expr help`, `--help` or `-h`. The expr CLI tests look for the eval
// synopsis, "$seed", "--scope JSON" and "enums" in this text, so keep those phrases when editing
// it.
constexpr std::string_view kHelp =
    "usage: orbel expr parse SOURCE\n"
    "       orbel expr eval SOURCE [--context JSON]\n"
    "       orbel expr lint SOURCE [--scope JSON]\n"
    "       orbel expr scope MANIFEST\n"
    "\n"
    "  parse  print the expression's tree as JSON; if it does not parse, print the\n"
    "         error record {\"kind\", \"message\", \"offset\"} and exit 1\n"
    "  eval   print the value as JSON (a number, bool, string or array of numbers);\n"
    "         on failure print the error record and exit 1 (a result that is not a\n"
    "         finite number fails with the kind \"eval.non-finite\")\n"
    "         --context JSON maps names to values, e.g.\n"
    "           {\"bindings.speed\": 2, \"bindings.mode\": \"fast\", \"bindings.tint\": [1, 0, 0]}\n"
    "         the key \"$seed\" (a non-negative integer) is a generator seed: `rand`\n"
    "         works only with one, e.g. {\"$seed\": 7}\n"
    "  lint   print {\"issues\": [...]} and exit 0 whatever it finds\n"
    "         --scope JSON is {\"identifiers\": [names], \"enums\": {name: [variants]},\n"
    "           \"seeded\": true|false}; every field may be left out\n"
    "  scope  print the names a formula of the scene in MANIFEST (a manifest.json,\n"
    "         or - for stdin) may read, in the --scope form, with \"warnings\"\n";

// Every result ends with exactly one newline. The tests compare stdout against the JSON text plus
// "\n".
void printJson(Io& io, const std::string& text) { io.out << text << '\n'; }

}  // namespace

int cmdExpr(const std::vector<std::string>& args, Io& io) {
  // Help is checked before the empty-argument check, so `expr --help` exits 0 even though it names
  // no action.
  if (!args.empty() && (args[0] == "help" || args[0] == "--help" || args[0] == "-h")) {
    io.out << kHelp;
    return kExitOk;
  }
  if (args.empty()) return usageError(io, "expr", "missing action: parse, eval, lint or scope");
  const std::string& action = args[0];
  // `scope` is handled before the option loop, so it takes exactly one path and no --context or
  // --scope. A ManifestError prints its record to stdout and exits 1; for example,
  // {"manifestVersion":6} yields kind "validate.failed".
  if (action == "scope") {
    if (args.size() != 2) return usageError(io, "expr", "scope takes one MANIFEST file (or - for stdin)");
    const std::string text = readInput(io, args[1]);
    try {
      printJson(io, expr::dumpJson(expr::toJson(expr::expressionScope(text))));
      return kExitOk;
    } catch (const schema::ManifestError& e) {
      printJson(io, expr::dumpJson(e.toRecord()));
      return kExitFailure;
    }
  }
  if (action != "parse" && action != "eval" && action != "lint")
    return usageError(io, "expr", "unknown action `" + action + "`, expected parse, eval, lint or scope");

  // The source is the one positional argument; it may itself start with '-', like "-x * 2".
  std::optional<std::string> source, contextText, scopeText;
  // Options match only by their exact name or a "name=" prefix; every other argument is the
  // source. So "-x" or "-x * 2" is taken as the expression, not as an unknown flag.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::optional<std::string>* option = nullptr;
    std::string name;
    if (a == "--context" || a.rfind("--context=", 0) == 0) {
      option = &contextText;
      name = "--context";
    } else if (a == "--scope" || a.rfind("--scope=", 0) == 0) {
      option = &scopeText;
      name = "--scope";
    }
    if (option) {
      // Applicability is checked before duplication and before the value is read. So `parse x
      // --context {}` reports "does not apply", not a missing or bad value.
      if ((name == "--context" && action != "eval") || (name == "--scope" && action != "lint"))
        return usageError(io, "expr", name + " does not apply to `expr " + action + "`");
      if (*option) return usageError(io, "expr", name + " given twice");
      // In "--context={"a":1}" the value starts after the first '=', so later '=' characters
      // inside the JSON stay in the value.
      std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        *option = a.substr(eq + 1);
      } else {
        if (i + 1 >= args.size()) return usageError(io, "expr", name + " needs a JSON argument");
        *option = args[++i];
      }
      continue;
    }
    // A second positional argument is refused rather than joined. For example, `parse 1 2` fails
    // with "unexpected argument `2`", which is why a multi-word expression must be quoted as one
    // argument.
    if (source) return usageError(io, "expr", "unexpected argument `" + a + "` (quote the whole expression)");
    source = a;
  }
  if (!source) return usageError(io, "expr", "missing SOURCE");

  // Parses without exceptions, so bad JSON comes back as a discarded value. The usage message is
  // printed here, and the caller returns kExitUsage itself because usageError's result is dropped.
  auto readJson = [&](const std::string& name, const std::string& text, nlohmann::json& out) {
    out = nlohmann::json::parse(text, nullptr, false);
    if (out.is_discarded()) {
      usageError(io, "expr", name + " is not valid JSON");
      return false;
    }
    return true;
  };

  using namespace orbel::expr;
  if (action == "parse") {
    auto ast = parse(*source);
    if (!ast) {
      printJson(io, dumpJson(toJson(ast.error())));
      return kExitFailure;
    }
    printJson(io, astToJsonText(ast.value()));
    return kExitOk;
  }
  if (action == "eval") {
    Context ctx;
    if (contextText) {
      nlohmann::json j;
      if (!readJson("--context", *contextText, j)) return kExitUsage;
      try {
        ctx = contextFromJson(j);
      } catch (const JsonFormError& e) {
        return usageError(io, "expr", std::string("--context: ") + e.what());
      }
    }
    // requireFinite turns an infinite or NaN result into an error. For example, "1e308 * 10"
    // prints kind "eval.non-finite" and exits 1.
    auto result = requireFinite(evaluateSource(*source, ctx));
    if (!result) {
      printJson(io, dumpJson(toJson(result.error())));
      return kExitFailure;
    }
    printJson(io, dumpJson(toJson(result.value())));
    return kExitOk;
  }
  // Only lint reaches this point. Without --scope the lint runs with a default LintScopeDto, and
  // it exits 0 whatever issues it reports.
  LintScopeDto scope;
  if (scopeText) {
    nlohmann::json j;
    if (!readJson("--scope", *scopeText, j)) return kExitUsage;
    try {
      scope = scopeFromJson(j);
    } catch (const JsonFormError& e) {
      return usageError(io, "expr", std::string("--scope: ") + e.what());
    }
  }
  printJson(io, dumpJson(toJson(lint(*source, scope))));
  return kExitOk;
}

}  // namespace orbel::cli
