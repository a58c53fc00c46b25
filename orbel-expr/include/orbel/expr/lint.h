#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbel/expr/ast.h"

namespace orbel::expr {

// What a formula's surroundings provide.
struct LintScopeDto {
  std::vector<std::string> identifiers;  // e.g. bindings.progress, audio.music.kick
  std::map<std::string, std::vector<std::string>, std::less<>> enums;  // identifier -> variants
  bool seeded = false;  // a generator formula with a seed: `rand` is allowed
};

struct LintIssueDto {
  std::string kind;  // parse, unknown-identifier, unknown-function, unknown-variant, type-mismatch
  std::string message;
  std::optional<std::size_t> offset;
  std::optional<std::string> suggestion;

  friend bool operator==(const LintIssueDto&, const LintIssueDto&) = default;
};

struct LintResultDto {
  std::vector<LintIssueDto> issues;
};

// Never fails: a source that does not parse gives one `parse` issue.
LintResultDto lint(std::string_view source, const LintScopeDto& scope);
LintResultDto lint(const Ast& ast, const LintScopeDto& scope);

}  // namespace orbel::expr
