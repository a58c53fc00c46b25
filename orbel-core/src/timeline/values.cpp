// Key values: reading them from records, their output form and blending two of them.

#include <algorithm>
#include <cmath>

#include "timeline/timeline_internal.h"

namespace orbel::core {

namespace {

// One table serves both directions of lookup, so a kind's name and its parse always agree.
struct KindName {
  ValueKind kind;
  std::string_view name;
};
constexpr KindName kKindNames[] = {
    {ValueKind::Number, "number"}, {ValueKind::Bool, "bool"},       {ValueKind::Vec3, "vec3"},
    {ValueKind::Color, "color"},   {ValueKind::Quat, "quat"},       {ValueKind::Enum, "enum"},
    {ValueKind::Trigger, "trigger"}, {ValueKind::Image, "image"}, {ValueKind::String, "string"},
};

// `what` only names the offending part in the error message, such as "r" or "a component".
double readNumber(const TimelineJson& j, std::string_view what) {
  if (!j.is_number()) throw TimelineError(std::string(what) + " is not a number");
  const double v = j.get<double>();
  if (!std::isfinite(v)) throw TimelineError(std::string(what) + " is not finite");
  return v;
}

}  // namespace

std::optional<ValueKind> parseValueKind(std::string_view text) {
  for (const auto& k : kKindNames)
    if (k.name == text) return k.kind;
  return std::nullopt;
}

std::string_view valueKindName(ValueKind kind) {
  for (const auto& k : kKindNames)
    if (k.kind == kind) return k.name;
  // Reached only for a kind that is missing from the table.
  return "number";
}

// Trigger always serializes as true and Image as null, whatever the components hold; Bool reads
// any non-zero c[0] as true.
TimelineJson KeyValue::toJson() const {
  switch (kind) {
    case ValueKind::Number: return c[0];
    case ValueKind::Bool: return c[0] != 0.0;
    case ValueKind::Vec3: return TimelineJson::array({c[0], c[1], c[2]});
    case ValueKind::Color:
    case ValueKind::Quat: return TimelineJson::array({c[0], c[1], c[2], c[3]});
    case ValueKind::Enum:
    case ValueKind::String: return text;
    case ValueKind::Trigger: return true;
    case ValueKind::Image: return nullptr;
  }
  return nullptr;
}

namespace timeline_detail {

// Mirrors toJson kind by kind, but produces the pose form a tick carries.
PoseValue poseOf(const KeyValue& v) {
  switch (v.kind) {
    case ValueKind::Number: return PoseValue::number(v.c[0]);
    case ValueKind::Bool: return PoseValue::boolean(v.c[0] != 0.0);
    case ValueKind::Vec3: return PoseValue::numbers(v.c.data(), 3);
    case ValueKind::Color:
    case ValueKind::Quat: return PoseValue::numbers(v.c.data(), 4);
    case ValueKind::Enum:
    case ValueKind::String: return PoseValue::ofText(v.text);
    case ValueKind::Trigger: return PoseValue::boolean(true);
    case ValueKind::Image: return PoseValue{};
  }
  return PoseValue{};
}

std::size_t componentCount(ValueKind kind) {
  switch (kind) {
    case ValueKind::Number:
    case ValueKind::Bool: return 1;
    case ValueKind::Vec3: return 3;
    case ValueKind::Color:
    case ValueKind::Quat: return 4;
    // Enum, String, Trigger and Image carry no numeric components.
    default: return 0;
  }
}

bool hasNumericDelta(ValueKind kind) {
  return kind == ValueKind::Number || kind == ValueKind::Vec3 || kind == ValueKind::Color;
}

// A record with a string "kind" overrides the channel's kind, and its "value" is read in that
// kind. A record without "value" is read as null, which only Trigger and Image accept. Any other
// input is read directly as the channel's kind. An unknown kind name throws.
KeyValue readKeyValue(const TimelineJson& value, ValueKind channelKind) {
  KeyValue out;
  out.kind = channelKind;
  const TimelineJson* plain = &value;
  static const TimelineJson kNull;
  if (value.is_object() && value.contains("kind") && value["kind"].is_string()) {
    auto kind = parseValueKind(value["kind"].get<std::string>());
    if (!kind) throw TimelineError("unknown value kind '" + value["kind"].get<std::string>() + "'");
    out.kind = *kind;
    plain = value.contains("value") ? &value["value"] : &kNull;
  }
  const TimelineJson& v = *plain;
  switch (out.kind) {
    case ValueKind::Number: out.c[0] = readNumber(v, "the value"); break;
    case ValueKind::Bool:
      if (!v.is_boolean()) throw TimelineError("the value is not a boolean");
      out.c[0] = v.get<bool>() ? 1.0 : 0.0;
      break;
    case ValueKind::Vec3:
    case ValueKind::Quat: {
      const std::size_t n = out.kind == ValueKind::Vec3 ? 3 : 4;
      if (!v.is_array() || v.size() != n)
        throw TimelineError("the value has " + std::to_string(v.is_array() ? v.size() : 0) + " numbers, not " +
                            std::to_string(n));
      for (std::size_t i = 0; i < n; ++i) out.c[i] = readNumber(v[i], "a component");
      break;
    }
    // Accepts an {r, g, b, a} object or a 3- or 4-element array. Missing alpha defaults to 1, so
    // [1, 0, 0] becomes opaque red (1, 0, 0, 1).
    case ValueKind::Color:
      if (v.is_object()) {
        out.c[0] = readNumber(v.value("r", TimelineJson()), "r");
        out.c[1] = readNumber(v.value("g", TimelineJson()), "g");
        out.c[2] = readNumber(v.value("b", TimelineJson()), "b");
        out.c[3] = v.contains("a") ? readNumber(v["a"], "a") : 1.0;
      } else if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
        for (std::size_t i = 0; i < v.size(); ++i) out.c[i] = readNumber(v[i], "a component");
        if (v.size() == 3) out.c[3] = 1.0;
      } else {
        throw TimelineError("the value is not a colour");
      }
      break;
    case ValueKind::Enum:
    case ValueKind::String:
      if (!v.is_string()) throw TimelineError("the value is not a string");
      out.text = v.get<std::string>();
      break;
    case ValueKind::Trigger:
    case ValueKind::Image: break;
  }
  return out;
}

}  // namespace timeline_detail

// Values of different kinds snap to b.
KeyValue blendValues(const KeyValue& a, const KeyValue& b, double f) {
  if (a.kind != b.kind) return b;
  switch (a.kind) {
    case ValueKind::Number:
    case ValueKind::Vec3:
    case ValueKind::Color: {
      KeyValue r = a;
      // All four components are lerped, with f unclamped. So a = 1, b = 3 gives 2 at f = 0.5 and
      // extrapolates to 5 at f = 2; the unused components are blended too.
      for (std::size_t i = 0; i < 4; ++i) r.c[i] = a.c[i] + (b.c[i] - a.c[i]) * f;
      return r;
    }
    case ValueKind::Quat: {
      // Single precision on purpose: the same numbers on every platform the scene plays on.
      const float t = static_cast<float>(std::clamp(f, 0.0, 1.0));
      float qa[4];
      float qb[4];
      for (std::size_t i = 0; i < 4; ++i) {
        qa[i] = static_cast<float>(a.c[i]);
        qb[i] = static_cast<float>(b.c[i]);
      }
      float dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
      // q and -q are the same rotation, so b is flipped to take the shorter arc.
      if (dot < 0.0f) {
        for (float& x : qb) x = -x;
        dot = -dot;
      }
      float out[4];
      // When the quaternions are nearly parallel, sin(theta) approaches 0 and slerp's division
      // would blow up; a normalized lerp is used there instead.
      if (dot > 0.9995f) {
        float len2 = 0.0f;
        for (std::size_t i = 0; i < 4; ++i) {
          out[i] = qa[i] + (qb[i] - qa[i]) * t;
          len2 += out[i] * out[i];
        }
        const float len = std::sqrt(len2);
        if (len > 0.0f)
          for (float& x : out) x /= len;
      } else {
        const float theta = std::acos(dot);
        const float s = std::sin(theta);
        const float wa = std::sin((1.0f - t) * theta) / s;
        const float wb = std::sin(t * theta) / s;
        for (std::size_t i = 0; i < 4; ++i) out[i] = wa * qa[i] + wb * qb[i];
      }
      KeyValue r = a;
      for (std::size_t i = 0; i < 4; ++i) r.c[i] = static_cast<double>(out[i]);
      return r;
    }
    case ValueKind::Bool:
    // Steps at the midpoint: f = 0.49 keeps a, and f = 0.5 already gives b.
    case ValueKind::Enum: return f < 0.5 ? a : b;
    case ValueKind::Trigger: return a;
    default: return b;
  }
}

}  // namespace orbel::core
