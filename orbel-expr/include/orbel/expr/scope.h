#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/expr/lint.h"

namespace orbel::expr {

// The names a formula of one scene may read, for linting it.
struct ExpressionScope {
  LintScopeDto scope;
  // One line per probe name declared twice with different settings.
  std::vector<std::string> warnings;
};

// The scope of a scene's formulas from its manifest text: `bindings.<id>` for
// every input (enum inputs also list their variants) and `audio.<input>.<probe>`
// for every probe a sound effector or sound field declares. Throws
// orbel::schema::ManifestError when the manifest does not parse.
ExpressionScope expressionScope(std::string_view manifestText);
// The same over a manifest that has already been parsed.
ExpressionScope expressionScopeOf(const nlohmann::ordered_json& manifest);

// {"identifiers": [...], "enums": {...}, "seeded": false, "warnings": [...]}
nlohmann::ordered_json toJson(const ExpressionScope& scope);

}  // namespace orbel::expr
