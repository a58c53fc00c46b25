#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orbel::expr {

// The four kinds of value an expression works with.
enum class ValueType : std::uint8_t { Number, Bool, String, Array };

// "number", "bool", "string" or "array": the names messages use.
std::string_view typeName(ValueType type);

// A value read from a context or produced by an evaluation. Numbers and bools
// are held inline, so they never allocate.
class Value {
 public:
  Value() : v_(0.0) {}
  static Value number(double n) { return Value(Storage(std::in_place_index<0>, n)); }
  static Value boolean(bool b) { return Value(Storage(std::in_place_index<1>, b)); }
  static Value string(std::string s) { return Value(Storage(std::in_place_index<2>, std::move(s))); }
  static Value array(std::vector<double> a) {
    return Value(Storage(std::in_place_index<3>, std::move(a)));
  }

  ValueType type() const { return static_cast<ValueType>(v_.index()); }
  bool isNumber() const { return v_.index() == 0; }
  bool isBool() const { return v_.index() == 1; }
  bool isString() const { return v_.index() == 2; }
  bool isArray() const { return v_.index() == 3; }

  // Each accessor throws std::bad_variant_access on another type.
  double asNumber() const { return std::get<0>(v_); }
  bool asBool() const { return std::get<1>(v_); }
  const std::string& asString() const { return std::get<2>(v_); }
  const std::vector<double>& asArray() const { return std::get<3>(v_); }

  // In-place updates for hosts that refresh a context every tick.
  void setNumber(double n) { v_.emplace<0>(n); }
  void setBool(bool b) { v_.emplace<1>(b); }

  // Structural equality (same type, same contents; NaN equals nothing).
  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  using Storage = std::variant<double, bool, std::string, std::vector<double>>;
  explicit Value(Storage s) : v_(std::move(s)) {}
  Storage v_;
};

}  // namespace orbel::expr
