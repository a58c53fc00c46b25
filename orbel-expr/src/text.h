#pragma once

// Small text helpers shared by the parser, the evaluator and the linter.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbel::expr::detail {

// Code points of a UTF-8 text; a byte that starts no valid sequence counts as one unit.
std::vector<std::uint32_t> codePoints(std::string_view text);

// True when a and b differ by one replaced, inserted or removed character.
bool oneEditApart(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

// True when a and b differ by one swap of two neighbouring characters.
bool oneSwapApart(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

// Decimal text of an offset or count.
inline std::string num(std::size_t n) { return std::to_string(n); }

}  // namespace orbel::expr::detail
