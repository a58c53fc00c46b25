#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orbel::expr {

// Error codes of parsing and evaluation.
namespace kind {
inline constexpr std::string_view kParseEmpty = "parse.empty";
inline constexpr std::string_view kParseUnexpectedChar = "parse.unexpected-char";
inline constexpr std::string_view kParseInvalidNumber = "parse.invalid-number";
inline constexpr std::string_view kParseUnterminatedString = "parse.unterminated-string";
inline constexpr std::string_view kParseUnexpectedToken = "parse.unexpected-token";
inline constexpr std::string_view kParseUnexpectedEof = "parse.unexpected-eof";
inline constexpr std::string_view kParseTrailingInput = "parse.trailing-input";
inline constexpr std::string_view kParseTooDeep = "parse.too-deep";
inline constexpr std::string_view kEvalUnknownIdentifier = "eval.unknown-identifier";
inline constexpr std::string_view kEvalUnknownFunction = "eval.unknown-function";
inline constexpr std::string_view kEvalArityMismatch = "eval.arity-mismatch";
inline constexpr std::string_view kEvalTypeMismatch = "eval.type-mismatch";
inline constexpr std::string_view kEvalDomainError = "eval.domain-error";
inline constexpr std::string_view kEvalNonFinite = "eval.non-finite";  // see requireFinite
}  // namespace kind

// What a failed parse or evaluation reports.
struct ExprErrorPayload {
  std::string kind;
  std::string message;
  std::optional<std::size_t> offset;      // byte offset into the source (parse errors)
  std::optional<std::string> suggestion;  // a close known name
  std::optional<std::string> name;        // the identifier or function concerned

  friend bool operator==(const ExprErrorPayload&, const ExprErrorPayload&) = default;
};

// A value or the error that stopped it.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(ExprErrorPayload error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const ExprErrorPayload& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ExprErrorPayload> v_;
};

}  // namespace orbel::expr
