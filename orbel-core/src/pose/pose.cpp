// Typed property values, their blend, and the pointer id table.

#include "orbel/core/pose.h"

#include "orbel/core/timeline.h"

#include <algorithm>

namespace orbel::core {

PoseValue PoseValue::number(double x) {
  PoseValue v;
  v.kind = Kind::Number;
  v.c[0] = x;
  return v;
}

// At most four values are kept: five inputs keep the first four.
PoseValue PoseValue::numbers(const double* values, std::size_t n) {
  PoseValue v;
  v.kind = Kind::Numbers;
  v.size = static_cast<std::uint8_t>(std::min<std::size_t>(n, 4));
  for (std::size_t i = 0; i < v.size; ++i) v.c[i] = values[i];
  return v;
}

// Stored as 1.0 or 0.0 in the first slot, which operator== and toJson read.
PoseValue PoseValue::boolean(bool b) {
  PoseValue v;
  v.kind = Kind::Bool;
  v.c[0] = b ? 1.0 : 0.0;
  return v;
}

PoseValue PoseValue::ofText(std::string t) {
  PoseValue v;
  v.kind = Kind::Text;
  v.text = std::move(t);
  return v;
}

// Integers become doubles, and arrays of at most four numbers become Numbers (an empty array gives
// size 0). Objects, longer arrays and mixed arrays are kept verbatim as Json.
PoseValue PoseValue::fromJson(const PoseJson& j) {
  switch (j.type()) {
    case PoseJson::value_t::null: return PoseValue{};
    case PoseJson::value_t::number_integer:
    case PoseJson::value_t::number_unsigned:
    case PoseJson::value_t::number_float: return number(j.get<double>());
    case PoseJson::value_t::boolean: return boolean(j.get<bool>());
    case PoseJson::value_t::string: return ofText(j.get<std::string>());
    case PoseJson::value_t::array:
      if (j.size() <= 4 && std::all_of(j.begin(), j.end(), [](const PoseJson& x) { return x.is_number(); })) {
        double c[4];
        for (std::size_t i = 0; i < j.size(); ++i) c[i] = j[i].get<double>();
        return numbers(c, j.size());
      }
      break;
    default: break;
  }
  PoseValue v;
  v.kind = Kind::Json;
  v.json = j;
  return v;
}

// Numbers write exactly size elements; Bool reads any non-zero first slot as true.
PoseJson PoseValue::toJson() const {
  switch (kind) {
    case Kind::Null: return nullptr;
    case Kind::Number: return c[0];
    case Kind::Numbers: {
      PoseJson a = PoseJson::array();
      a.get_ref<PoseJson::array_t&>().reserve(size);
      for (std::size_t i = 0; i < size; ++i) a.push_back(c[i]);
      return a;
    }
    case Kind::Bool: return c[0] != 0.0;
    case Kind::Text: return text;
    case Kind::Json: return json;
  }
  // Reached only for a kind outside the enum.
  return nullptr;
}

// Kinds must match, so Number 1 and Bool true are unequal. Numbers compare only their first size
// slots, and NaN never equals itself.
bool operator==(const PoseValue& a, const PoseValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case PoseValue::Kind::Null: return true;
    case PoseValue::Kind::Number:
    case PoseValue::Kind::Bool: return a.c[0] == b.c[0];
    case PoseValue::Kind::Numbers:
      if (a.size != b.size) return false;
      for (std::size_t i = 0; i < a.size; ++i)
        if (a.c[i] != b.c[i]) return false;
      return true;
    case PoseValue::Kind::Text: return a.text == b.text;
    case PoseValue::Kind::Json: return a.json == b.json;
  }
  return false;
}

PoseValue blendPose(const PoseValue& a, const PoseValue& b, double w, bool quaternion) {
  using K = PoseValue::Kind;
  // w = 0 gives a and w = 1 gives b; other w values interpolate linearly and are not clamped.
  if (a.kind == K::Number && b.kind == K::Number) return PoseValue::number(a.c[0] + (b.c[0] - a.c[0]) * w);
  if (a.kind == K::Numbers && b.kind == K::Numbers) {
    if (quaternion && a.size == 4 && b.size == 4) {
      // The keyframes' own quaternion blend, so a crossfade and a clip agree to the bit.
      const KeyValue q = blendValues(KeyValue{ValueKind::Quat, a.c, {}}, KeyValue{ValueKind::Quat, b.c, {}}, w);
      return PoseValue::numbers(q.c.data(), 4);
    }
    // With a = {1,0,0} and b = {0,0,1,0.5} at w = 0.5, the result is {0.5,0,0.5,0.75}.
    if (a.size == b.size || (std::min(a.size, b.size) == 3 && std::max(a.size, b.size) == 4)) {
      // A colour without alpha meets one with it: the missing alpha reads as 1.
      const std::size_t n = std::max(a.size, b.size);
      double r[4];
      for (std::size_t i = 0; i < n; ++i) {
        const double x = i < a.size ? a.c[i] : 1.0;
        const double y = i < b.size ? b.c[i] : 1.0;
        r[i] = x + (y - x) * w;
      }
      return PoseValue::numbers(r, n);
    }
  }
  // Anything that cannot interpolate switches at the midpoint: below 0.5 it stays a.
  return w < 0.5 ? a : b;
}

// True for any pointer ending in "/rotation", e.g. "/node/a/rotation", and for "/rotation" itself.
bool isRotationPointer(std::string_view pointer) {
  constexpr std::string_view kLeaf = "/rotation";
  return pointer.size() >= kLeaf.size() && pointer.substr(pointer.size() - kLeaf.size()) == kLeaf;
}

// Text already seen returns its id. New ids count up from 0 in order of first use and index
// texts_.
PointerId PointerTable::intern(std::string_view text) {
  if (auto it = ids_.find(text); it != ids_.end()) return it->second;
  const auto id = static_cast<PointerId>(texts_.size());
  texts_.emplace_back(text);
  ids_.emplace(std::string(text), id);
  return id;
}

}  // namespace orbel::core
