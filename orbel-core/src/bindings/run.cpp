// Running the compiled graph: each step reads its ports' slots, works out its
// outputs, and the Property and Input steps hand their values to the host.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "graph_internal.h"

namespace orbel::core {

namespace {

// Every tick counts as one sixtieth of a second, whatever the host's real frame time. The Time
// node, the glides and the spring all advance by this fixed step.
constexpr double kDt = 1.0 / 60.0;
using K = GraphKind;

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3 (floor of 3.0, negated).
double roundHalfAway(double x) { return x < 0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5); }

// Whole numbers under 1e15 print with no decimal point, so 3.0 gives "3". Others use up to 15
// significant digits, so 0.1 gives "0.1".
std::string numberText(double x) {
  if (x == std::floor(x) && std::abs(x) < 1e15) return std::to_string(static_cast<long long>(x));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return buf;
}

// Always builds a four-component value; kinds that use fewer components just carry the trailing
// entries.
GraphValue vecOf(K kind, const std::array<double, 4>& c) { return GraphValue::numbers(kind, c.data(), 4); }

// Slerp of two unit quaternions, normalised lerp when they nearly agree.
std::array<double, 4> slerp(std::array<double, 4> a, std::array<double, 4> b, double t) {
  double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  // q and -q are the same rotation, so flipping b when the dot is negative makes the blend take
  // the shorter arc.
  if (dot < 0) {
    for (double& x : b) x = -x;
    dot = -dot;
  }
  std::array<double, 4> out{};
  // Nearly equal inputs would make sin(theta) nearly zero in the weights below, so a normalised
  // straight blend is used instead.
  if (dot > 0.9995) {
    double len = 0;
    for (int i = 0; i < 4; ++i) {
      out[i] = a[i] + (b[i] - a[i]) * t;
      len += out[i] * out[i];
    }
    len = std::sqrt(len);
    if (len > 0)
      for (double& x : out) x /= len;
    return out;
  }
  const double theta = std::acos(dot), s = std::sin(theta);
  const double wa = std::sin((1 - t) * theta) / s, wb = std::sin(t * theta) / s;
  for (int i = 0; i < 4; ++i) out[i] = wa * a[i] + wb * b[i];
  return out;
}

// Hamilton product with components stored x, y, z, w (w last), so a*b applies b's rotation first,
// then a's.
std::array<double, 4> quatMul(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  return {a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
          a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

// Rotation of `angle` radians about axis 0, 1 or 2 (x, y, z): the half-angle sine goes in that
// axis slot and the cosine in w.
std::array<double, 4> axisQuat(int axis, double angle) {
  std::array<double, 4> q{0, 0, 0, std::cos(angle / 2)};
  q[static_cast<std::size_t>(axis)] = std::sin(angle / 2);
  return q;
}

}  // namespace

// Absent values, Any targets and matching kinds pass straight through. A Number fills every
// channel, e.g. 2 becomes Vec3 (2,2,2,0) or Color (2,2,2,1). Bool becomes 0/1 or "on"/"off",
// Trigger becomes Bool, and Enum keeps its text as String. Color is relabelled Quat with the same
// four components. Any other pair keeps its own kind, so callers compare kinds afterwards.
GraphValue convertValue(const GraphValue& v, GraphKind to) {
  if (!v.has || to == K::Any || v.kind == to) return v;
  switch (v.kind) {
    case K::Number:
      if (to == K::Vec3 || to == K::Color) {
        const double n[4] = {v.c[0], v.c[0], v.c[0], to == K::Color ? 1.0 : 0.0};
        return GraphValue::numbers(to, n, 4);
      }
      if (to == K::String) return GraphValue::ofText(K::String, numberText(v.c[0]));
      break;
    case K::Bool:
      if (to == K::Number) return GraphValue::number(v.c[0]);
      if (to == K::String) return GraphValue::ofText(K::String, v.c[0] != 0 ? "on" : "off");
      break;
    case K::Trigger:
      if (to == K::Bool) return GraphValue::boolean(v.c[0] != 0);
      break;
    case K::Enum:
      if (to == K::String) return GraphValue::ofText(K::String, v.text);
      break;
    case K::Color:
      if (to == K::Quat) {
        GraphValue q = v;
        q.kind = K::Quat;
        return q;
      }
      break;
    default: break;
  }
  return v;
}

std::string formatGraphNumber(double x, int decimals, std::string_view group) {
  // Decimals are limited to 0..12 before printing in fixed notation.
  decimals = std::clamp(decimals, 0, 12);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  std::string text = buf;
  if (group == "none") return text;
  const char sep = group == "comma" ? ',' : ' ';
  const std::size_t start = text[0] == '-' ? 1 : 0;
  std::size_t end = text.find('.');
  if (end == std::string::npos) end = text.size();
  // Separators go every three digits leftward from the decimal point, never before the first digit
  // or the sign. With "comma", 1234567.89 gives "1,234,567.89" and -1234.00 gives "-1,234.00". Any
  // group other than "none" or "comma" uses a space.
  for (std::size_t i = end; i > start + 3; i -= 3) text.insert(i - 3, 1, sep);
  return text;
}

// A short-lived view that runs one step list against the graph's slots and nodes. Each phase call
// builds a new one, so it holds no state of its own.
struct GraphRunner {
  BindingsGraph& g;
  GraphHost& host;

  using Node = BindingsGraph::Node;

  // Reads input port p from its slot, converted to the kind that port expects.
  GraphValue in(const Node& n, std::size_t p) const { return convertValue(g.slots_[n.inSlots[p]], n.inKinds[p]); }
  // A node's outputs sit in consecutive slots from outFirst, so output o is at outFirst + o.
  GraphValue& out(const Node& n, std::size_t o) { return g.slots_[n.outFirst + o]; }
  // Clears every output, so downstream nodes see no value rather than a stale one from an earlier
  // tick.
  void none(const Node& n) {
    for (std::size_t o = 0; o < n.outNames.size(); ++o) out(n, o) = GraphValue::none();
  }

  // Steps run strictly in list order, so a slot a step reads holds this tick's value only if an
  // earlier step in the list wrote it.
  void run(const std::vector<BindingsGraph::Step>& steps) {
    for (const BindingsGraph::Step& s : steps) {
      Node& n = g.nodes_[s.node];
      switch (s.what) {
        case BindingsGraph::Step::What::PropertyRead:
          // A Property node's outputs are its rows in order; a missing target gives no value on
          // every row.
          for (std::size_t r = 0; r < n.rows.size(); ++r)
            out(n, r) = n.gone ? GraphValue::none() : host.property(n.rowProps[r]);
          break;
        case BindingsGraph::Step::What::PropertyWrite: writeProperties(n); break;
        case BindingsGraph::Step::What::ComputeInput: computeInput(n); break;
        case BindingsGraph::Step::What::Eval:
          // A broken node still clears its outputs each tick, so nothing reads leftovers.
          if (n.broken) {
            none(n);
            break;
          }
          eval(n);
          break;
      }
    }
  }

  // Only linked rows that carry a value are written; unlinked rows leave the host property alone.
  void writeProperties(Node& n) {
    if (n.gone || n.broken) return;
    for (std::size_t r = 0; r < n.rows.size(); ++r) {
      if (!n.inLinked[r]) continue;
      GraphValue v = g.slots_[n.inSlots[r]];
      if (!v.has) continue;
      const K want = n.rowKinds[r];
      // Only these three automatic conversions apply to a write target. Any other mismatch gives a
      // notice and is skipped.
      if (want != K::Any) {
        if (v.kind == K::Number && (want == K::Vec3 || want == K::Color)) v = convertValue(v, want);
        else if (v.kind == K::Bool && want == K::Number) v = convertValue(v, want);
        else if (v.kind == K::Color && want == K::Quat) v = convertValue(v, want);
        if (v.kind != want) {
          host.notice(n.target + "/" + n.rows[r] + " takes " + std::string(graphKindPhrase(want)) +
                      ", but its wire gives " + std::string(graphKindPhrase(v.kind)) + ": nothing is written.");
          continue;
        }
      }
      // NaN or infinity in any component is refused with a notice, so the host property keeps its
      // last written value.
      if (!v.finite()) {
        host.notice("[orbel-core] binding target " + n.target + "/" + n.rows[r] + " got a non-finite value (" +
                    v.toJson().dump() + ") — it keeps its last finite value");
        continue;
      }
      host.writeProperty(n.rowProps[r], v);
    }
  }

  void computeInput(Node& n) {
    // Requires n.input to hold an id.
    const std::size_t id = *n.input;
    GraphValue v = g.slots_[n.inSlots[0]];
    const K want = n.inKinds[0];
    if (v.has) {
      if (v.kind == K::Number && (want == K::Vec3 || want == K::Color)) v = convertValue(v, want);
      else v = convertValue(v, want);
      // A String wire is accepted for an Enum input and is relabelled Enum below.
      if (v.kind != want && !(want == K::Enum && v.kind == K::String)) {
        host.notice("computed '" + inputName(n) + "' is a " + std::string(graphKindName(want)) +
                    " input but its wire gave a " + std::string(graphKindName(v.kind)));
      } else if (!v.finite()) {
        host.notice("computed '" + inputName(n) + "' gave a non-finite number");
      } else {
        if (want == K::Enum) v.kind = K::Enum;
        // Only an accepted value becomes lastComputed and reaches the host.
        n.lastComputed = v;
        host.writeComputed(id, v);
      }
    }
    // The output always reads back the host's current value, even when this tick's write was
    // refused or the wire was empty.
    out(n, 0) = host.input(id);
  }

  std::string inputName(const Node& n) const { return n.name; }

  void eval(Node& n) {
    switch (n.type) {
      case NodeType::Input: out(n, 0) = n.input ? host.input(*n.input) : GraphValue::none(); break;
      // Emits whatever lastComputed holds; in this file only computeInput sets it.
      case NodeType::Value: out(n, 0) = n.lastComputed; break;
      case NodeType::Result: out(n, 0) = in(n, 0); break;
      case NodeType::Math: math(n); break;
      case NodeType::Range: {
        const GraphValue v = in(n, 0), a = in(n, 1), b = in(n, 2), c = in(n, 3), d = in(n, 4);
        if (!all({v, a, b, c, d})) return none(n);
        // Example: v=5 mapped from [0,10] to [100,200] gives t=0.5 and 150. When a equals b the
        // ratio has no meaning, so the output is c.
        double t = a.c[0] == b.c[0] ? 0.0 : (v.c[0] - a.c[0]) / (b.c[0] - a.c[0]);
        if (n.clamp) t = std::clamp(t, 0.0, 1.0);
        out(n, 0) = GraphValue::number(a.c[0] == b.c[0] ? c.c[0] : c.c[0] + (d.c[0] - c.c[0]) * t);
        break;
      }
      case NodeType::Clamp: {
        const GraphValue v = in(n, 0), lo = in(n, 1), hi = in(n, 2);
        if (!all({v, lo, hi})) return none(n);
        // Swapped bounds are put in order, so lo=10 and hi=0 clamp to [0,10].
        const double a = std::min(lo.c[0], hi.c[0]), b = std::max(lo.c[0], hi.c[0]);
        out(n, 0) = GraphValue::number(std::clamp(v.c[0], a, b));
        break;
      }
      case NodeType::Steps: {
        const GraphValue v = in(n, 0), cnt = in(n, 1), lo = in(n, 2), hi = in(n, 3);
        if (!all({v, cnt, lo, hi})) return none(n);
        // A fractional count rounds half away, so 2.5 gives 3, and anything below 1 counts as 1.
        const double count = std::max(1.0, roundHalfAway(cnt.c[0]));
        // Equal bounds act as a step at hi: below it t is 0, at or above it t is 1.
        double t = hi.c[0] == lo.c[0] ? (v.c[0] >= hi.c[0] ? 1.0 : 0.0) : (v.c[0] - lo.c[0]) / (hi.c[0] - lo.c[0]);
        t = std::clamp(t, 0.0, 1.0);
        const double s = count * t;
        // Capping at count-1 keeps t=1 inside the last step. With count 4 and v at hi, s=4 gives
        // index 3 and fraction 1; at 0.75 of the range, s=3 gives index 3 and fraction 0.
        const double index = std::min(std::floor(s), count - 1);
        out(n, 0) = GraphValue::number(index);
        out(n, 1) = GraphValue::number(s - index);
        break;
      }
      case NodeType::Mix: {
        const GraphValue a = in(n, 0), b = in(n, 1), tv = in(n, 2);
        if (!all({a, b, tv})) return none(n);
        const double t = std::clamp(tv.c[0], 0.0, 1.0);
        // Quaternions are slerped from their raw components. Other kinds are converted to the
        // node's kind and blended on all four components.
        if (n.kind == K::Quat) {
          out(n, 0) = vecOf(K::Quat, slerp(a.c, b.c, t));
          break;
        }
        const GraphValue x = convertValue(a, n.kind), y = convertValue(b, n.kind);
        GraphValue r = x;
        for (std::size_t i = 0; i < 4; ++i) r.c[i] = x.c[i] + (y.c[i] - x.c[i]) * t;
        out(n, 0) = r;
        break;
      }
      case NodeType::Compare: {
        const GraphValue a = in(n, 0), b = in(n, 1);
        if (!all({a, b})) return none(n);
        bool r = false;
        if (n.op == "eq" || n.op == "ne") {
          // Equality for the same kind, or for two single-component values, compares text and all
          // four components. Any String/Enum pair compares by text alone, so an Enum equals a
          // String with the same text.
          bool same = a.kind == b.kind || (a.size() == 1 && b.size() == 1) ? (a.text == b.text && a.c == b.c) : false;
          if ((a.kind == K::String || a.kind == K::Enum) && (b.kind == K::String || b.kind == K::Enum)) same = a.text == b.text;
          r = n.op == "eq" ? same : !same;
        } else {
          const double x = a.c[0], y = b.c[0];
          // Ordering compares first components only; an op other than lt, gt or le is treated as
          // ge.
          r = n.op == "lt" ? x < y : n.op == "gt" ? x > y : n.op == "le" ? x <= y : x >= y;
        }
        out(n, 0) = GraphValue::boolean(r);
        break;
      }
      case NodeType::Switch: {
        const GraphValue c = in(n, 0);
        if (!c.has) return none(n);
        // A nonzero first component picks the second port, otherwise the third; the chosen branch
        // passes through even when it has no value.
        out(n, 0) = c.c[0] != 0 ? in(n, 1) : in(n, 2);
        break;
      }
      case NodeType::Smooth: smooth(n); break;
      case NodeType::Time:
        // Seconds from the tick count that runPhaseB advances: 90 ticks give 1.5.
        out(n, 0) = GraphValue::number(static_cast<double>(g.ticks_) / 60.0);
        out(n, 1) = GraphValue::number(kDt);
        break;
      case NodeType::Toggle: {
        // Reads the raw slot with no conversion, so any nonzero first component flips the state
        // once for each tick it is present.
        const GraphValue f = g.slots_[n.inSlots[0]];
        if (f.has && f.c[0] != 0) n.toggle = !n.toggle;
        out(n, 0) = GraphValue::boolean(n.toggle);
        break;
      }
      case NodeType::Counter: {
        const GraphValue c = g.slots_[n.inSlots[0]], r = g.slots_[n.inSlots[1]], step = in(n, 2);
        // Reset wins over counting on the same tick. Counting needs a nonzero fire and a step
        // value.
        if (r.has && r.c[0] != 0) n.count = 0;
        else if (c.has && c.c[0] != 0 && step.has) n.count += step.c[0];
        out(n, 0) = GraphValue::number(n.count);
        break;
      }
      case NodeType::Split: {
        const GraphValue v = in(n, 0);
        if (!v.has) return none(n);
        // Vec3 values report w as 0, whatever the fourth slot holds.
        for (std::size_t i = 0; i < 4; ++i) out(n, i) = GraphValue::number(v.kind == K::Vec3 && i == 3 ? 0.0 : v.c[i]);
        break;
      }
      case NodeType::Join: {
        const GraphValue x = in(n, 0), y = in(n, 1), z = in(n, 2), w = in(n, 3);
        if (!all({x, y, z, w})) return none(n);
        // Only Color takes the fourth input; other kinds get 0 in w.
        const double c[4] = {x.c[0], y.c[0], z.c[0], n.kind == K::Color ? w.c[0] : 0.0};
        out(n, 0) = GraphValue::numbers(n.kind, c, 4);
        break;
      }
      case NodeType::AnglesToRotation: {
        const GraphValue x = in(n, 0), y = in(n, 1), z = in(n, 2);
        if (!all({x, y, z})) return none(n);
        // Degrees unless unit is "rad". Order "yxz" composes y·x·z; any other order name gives
        // x·y·z.
        const double k = n.unit == "rad" ? 1.0 : std::numbers::pi / 180.0;
        const auto qx = axisQuat(0, x.c[0] * k), qy = axisQuat(1, y.c[0] * k), qz = axisQuat(2, z.c[0] * k);
        out(n, 0) = vecOf(K::Quat, n.order3 == "yxz" ? quatMul(quatMul(qy, qx), qz) : quatMul(quatMul(qx, qy), qz));
        break;
      }
      case NodeType::RotationToAngles: {
        const GraphValue q = in(n, 0);
        if (!q.has) return none(n);
        const double x = q.c[0], y = q.c[1], z = q.c[2], w = q.c[3];
        // Rotation matrix entries from the unit quaternion (x, y, z, w).
        const double m00 = 1 - 2 * (y * y + z * z), m01 = 2 * (x * y - w * z), m02 = 2 * (x * z + w * y);
        const double m10 = 2 * (x * y + w * z), m11 = 1 - 2 * (x * x + z * z), m12 = 2 * (y * z - w * x);
        const double m20 = 2 * (x * z - w * y), m21 = 2 * (y * z + w * x), m22 = 1 - 2 * (x * x + y * y);
        double ax, ay, az;
        if (n.order3 == "yxz") {
          ax = std::asin(std::clamp(-m12, -1.0, 1.0));
          // When the middle angle nears ±90° the other two axes line up, so z is pinned to 0 and
          // the remaining turn goes into the other angle.
          if (std::abs(m12) < 0.9999999) {
            ay = std::atan2(m02, m22);
            az = std::atan2(m10, m11);
          } else {
            ay = std::atan2(-m20, m00);
            az = 0;
          }
        } else {
          ay = std::asin(std::clamp(m02, -1.0, 1.0));
          if (std::abs(m02) < 0.9999999) {
            ax = std::atan2(-m12, m22);
            az = std::atan2(-m01, m00);
          } else {
            ax = std::atan2(m21, m11);
            az = 0;
          }
        }
        // Back to degrees unless unit is "rad".
        const double k = n.unit == "rad" ? 1.0 : 180.0 / std::numbers::pi;
        out(n, 0) = GraphValue::number(ax * k);
        out(n, 1) = GraphValue::number(ay * k);
        out(n, 2) = GraphValue::number(az * k);
        break;
      }
      case NodeType::TextFormat: textFormat(n); break;
      // Requires audioVariable to hold an id.
      case NodeType::SoundProbe: out(n, 0) = GraphValue::number(host.audio(*n.audioVariable)); break;
      case NodeType::Length: {
        const GraphValue v = in(n, 0);
        if (!v.has) return none(n);
        // Only the first three components count, so a Color's alpha or a quaternion's w is
        // ignored.
        out(n, 0) = GraphValue::number(std::sqrt(v.c[0] * v.c[0] + v.c[1] * v.c[1] + v.c[2] * v.c[2]));
        break;
      }
      case NodeType::Component: {
        const GraphValue v = in(n, 0);
        // The index is truncated toward zero; a negative index or one past the value's size gives
        // no value.
        const auto i = static_cast<std::size_t>(n.index);
        if (!v.has || n.index < 0 || i >= v.size()) return none(n);
        out(n, 0) = GraphValue::number(v.c[i]);
        break;
      }
      case NodeType::Luminance: {
        const GraphValue v = in(n, 0);
        if (!v.has) return none(n);
        // Weighted sum of red, green and blue, with weights adding up to 1; alpha is ignored.
        out(n, 0) = GraphValue::number(0.2126 * v.c[0] + 0.7152 * v.c[1] + 0.0722 * v.c[2]);
        break;
      }
      case NodeType::Threshold: {
        const GraphValue v = in(n, 0), t = in(n, 1);
        if (!all({v, t})) return none(n);
        out(n, 0) = GraphValue::boolean(v.c[0] >= t.c[0]);
        break;
      }
      case NodeType::ParseNumber: {
        const GraphValue v = in(n, 0);
        if (!v.has) return none(n);
        std::string text = v.text;
        // Commas become points, so "3,5" parses as 3.5. Trailing spaces are skipped. Any other
        // leftover character, empty text or a non-finite result gives a notice and no value.
        std::replace(text.begin(), text.end(), ',', '.');
        char* end = nullptr;
        const double x = std::strtod(text.c_str(), &end);
        while (end && *end == ' ') ++end;
        if (text.empty() || !end || *end != '\0' || !std::isfinite(x)) {
          host.notice("“" + v.text + "” is not a number.");
          return none(n);
        }
        out(n, 0) = GraphValue::number(x);
        break;
      }
      case NodeType::Formula: formula(n); break;
      case NodeType::Property:
      case NodeType::Unknown: break;
    }
  }

  // True only if every listed value is present.
  static bool all(std::initializer_list<GraphValue> values) {
    for (const GraphValue& v : values)
      if (!v.has) return false;
    return true;
  }

  void math(Node& n) {
    const GraphValue a = in(n, 0), b = in(n, 1);
    // abs uses only the first input; every other op needs both.
    if (!a.has || (n.op != "abs" && !b.has)) return none(n);
    // Any counts as Number. Both inputs are converted to this kind, and a missing second input
    // counts as 0.
    const K kind = n.kind == K::Any ? K::Number : n.kind;
    const GraphValue x = convertValue(a, kind), y = convertValue(b.has ? b : GraphValue::number(0), kind);
    GraphValue r = x;
    r.kind = kind;
    // Only the components the kind uses are computed; the rest keep the first input's values.
    const std::size_t size = kind == K::Number ? 1 : kind == K::Vec3 ? 3 : 4;
    for (std::size_t i = 0; i < size; ++i) {
      const double p = x.c[i], q = y.c[i];
      double v = 0;
      // Division by zero yields 0, and an unrecognised op adds.
      if (n.op == "add") v = p + q;
      else if (n.op == "sub") v = p - q;
      else if (n.op == "mul") v = p * q;
      else if (n.op == "div") v = q == 0 ? 0 : p / q;
      else if (n.op == "min") v = std::min(p, q);
      else if (n.op == "max") v = std::max(p, q);
      else if (n.op == "abs") v = std::abs(p);
      else if (n.op == "pow") v = std::pow(p, q);
      else v = p + q;
      r.c[i] = v;
    }
    // Here only pow drops non-finite results, e.g. pow(-8, 0.5). Other ops' non-finite results
    // travel on, and writeProperties refuses them.
    if (n.op == "pow" && !r.finite()) return none(n);
    out(n, 0) = r;
  }

  void smooth(Node& n) {
    const GraphValue target = in(n, 0);
    if (!target.has) return none(n);
    // Only Numbers are eased; other kinds, and nodes with smoothJumps, pass the input through.
    if (target.kind != K::Number || n.smoothJumps) {
      out(n, 0) = target;
      return;
    }
    if (n.smooth.empty()) n.smooth.resize(1);
    SmoothState& s = n.smooth[0];
    const double goal = target.c[0];
    // The first value seen is taken as-is, so there is no glide from zero at start or after reset.
    if (!s.started) {
      s.started = true;
      s.x[0] = goal;
      s.start[0] = goal;
      s.target[0] = goal;
      s.v[0] = 0;
    }
    if (n.mode == "spring") {
      s.target[0] = goal;
      // kDt / 0.016666667 is just under 1 and rounds to one substep per tick, so h equals kDt.
      const auto steps = static_cast<long long>(std::max(1.0, roundHalfAway(kDt / 0.016666667)));
      const double h = kDt / static_cast<double>(steps);
      bool diverged = steps > 3600;
      for (long long i = 0; i < steps && !diverged; ++i) {
        // Velocity is updated from the spring and damping forces first, then position moves with
        // the new velocity.
        s.v[0] += h * (-n.stiffness * (s.x[0] - goal) - n.damping * s.v[0]) / n.mass;
        s.x[0] += h * s.v[0];
        if (!std::isfinite(s.x[0]) || !std::isfinite(s.v[0])) diverged = true;
      }
      // On NaN or infinity the value lands on the goal with zero velocity and a notice, so the bad
      // number goes no further.
      if (diverged) {
        host.notice("[orbel-core] the transition of binding target " + n.name + " diverged — it lands on its target");
        s.x[0] = goal;
        s.v[0] = 0;
      }
      // Once distance and speed are both below 1e-6, velocity is zeroed.
      if (std::abs(s.x[0] - goal) < 1e-6 && std::abs(s.v[0]) < 1e-6) s.v[0] = 0;
      out(n, 0) = GraphValue::number(s.x[0]);
      return;
    }
    // A goal change of at least 1e-9 restarts the glide from the current position, so a change
    // mid-glide continues from where it is.
    if (std::abs(goal - s.target[0]) >= 1e-9) {
      s.start[0] = s.x[0];
      s.target[0] = goal;
      s.elapsed = 0;
      s.gliding = true;
    }
    if (s.gliding) {
      // A zero, negative or NaN duration snaps straight to the goal.
      if (!(n.duration > 0)) {
        s.x[0] = goal;
        s.gliding = false;
      } else {
        s.elapsed += kDt;
        // Example: a duration of 0.3 spans about 18 ticks of kDt.
        const double p = std::min(s.elapsed / n.duration, 1.0);
        double f = p;
        if (n.mode == "stepped") {
          const double steps = std::max(1.0, roundHalfAway(n.steps));
          // Stepped mode quantises progress: with 5 steps, p=0.5 gives floor(2.5)/5 = 0.4.
          f = p >= 1 ? 1 : std::floor(p * steps) / steps;
        }
        // At the end the value is set to the goal itself, so rounding in the blend leaves nothing
        // behind.
        s.x[0] = p >= 1 ? goal : s.start[0] + (goal - s.start[0]) * f;
        if (p >= 1) s.gliding = false;
      }
    }
    out(n, 0) = GraphValue::number(s.x[0]);
  }

  // "{{" and "}}" give literal braces, and "{a}" to "{d}" insert the raw slot of input ports 0 to
  // 3. Anything else is copied, so "Score: {a} {{x}}" with a=12 gives "Score: 12 {x}".
  void textFormat(Node& n) {
    std::string result;
    const std::string& t = n.templ;
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t.compare(i, 2, "{{") == 0) {
        result += '{';
        ++i;
      } else if (t.compare(i, 2, "}}") == 0) {
        result += '}';
        ++i;
      } else if (t[i] == '{' && i + 2 < t.size() && t[i + 2] == '}' && t[i + 1] >= 'a' && t[i + 1] <= 'd') {
        const GraphValue v = g.slots_[n.inSlots[static_cast<std::size_t>(t[i + 1] - 'a')]];
        result += show(n, v);
        i += 2;
      } else {
        result += t[i];
      }
    }
    out(n, 0) = GraphValue::ofText(K::String, std::move(result));
  }

  // Missing values show as empty text. Numbers use the node's decimals and grouping, and Bool
  // shows on/off. Values with more components list each one, separated by spaces.
  static std::string show(const Node& n, const GraphValue& v) {
    if (!v.has) return {};
    switch (v.kind) {
      case K::Number: return formatGraphNumber(v.c[0], static_cast<int>(n.decimals), n.group);
      case K::Bool: return v.c[0] != 0 ? "on" : "off";
      case K::String:
      case K::Enum: return v.text;
      default: {
        std::string s;
        for (std::size_t i = 0; i < v.size(); ++i)
          s += (i ? " " : "") + formatGraphNumber(v.c[i], static_cast<int>(n.decimals), n.group);
        return s;
      }
    }
  }

  // Inputs are bound to context slots by port position. Any missing input gives no value before
  // evaluating.
  void formula(Node& n) {
    if (!n.formula) return none(n);
    expr::Context& ctx = *n.context;
    for (std::size_t p = 0; p < n.inNames.size(); ++p) {
      const GraphValue v = g.slots_[n.inSlots[p]];
      if (!v.has) return none(n);
      expr::Value& slot = ctx.at(p);
      switch (v.kind) {
        case K::Number: slot.setNumber(v.c[0]); break;
        case K::Bool:
        case K::Trigger: slot.setBool(v.c[0] != 0); break;
        case K::String:
        case K::Enum:
        case K::Image: slot = expr::Value::string(v.text); break;
        // Other kinds become a number array with as many entries as the value has components.
        default: slot = expr::Value::array(std::vector<double>(v.c.begin(), v.c.begin() + static_cast<long>(v.size())));
      }
    }
    // requireFinite turns a non-finite result into an error; that error and any other are reported
    // under the node's path.
    const auto result = expr::requireFinite(n.formula->evaluate(ctx));
    if (!result) {
      host.diagnostic("bindingsGraph.nodes." + n.name, result.error().kind, result.error().message);
      return none(n);
    }
    const expr::Value& r = result.value();
    GraphValue v;
    // The result must match the Output kind. Color accepts three or four entries, Vec3 only three
    // and Quat only four.
    if (r.isNumber() && n.kind == K::Number) v = GraphValue::number(r.asNumber());
    else if (r.isBool() && n.kind == K::Bool) v = GraphValue::boolean(r.asBool());
    else if (r.isString() && n.kind == K::String) v = GraphValue::ofText(K::String, r.asString());
    else if (r.isArray() && r.asArray().size() == 3 && (n.kind == K::Vec3 || n.kind == K::Color))
      v = GraphValue::numbers(n.kind, r.asArray().data(), 3);
    else if (r.isArray() && r.asArray().size() == 4 && (n.kind == K::Quat || n.kind == K::Color))
      v = GraphValue::numbers(n.kind, r.asArray().data(), 4);
    else {
      const std::string gives = r.isNumber() ? "a number" : r.isBool() ? "an On / Off" : r.isString() ? "a text" : "a list";
      host.notice("The formula gives " + gives + ", but its Output is " + std::string(graphKindPhrase(n.kind)) +
                  ": change the Output or the formula.");
      return none(n);
    }
    out(n, 0) = v;
  }
};

// Runs phase A's steps without advancing the clock.
void BindingsGraph::runPhaseA(GraphHost& host) {
  GraphRunner{*this, host}.run(phaseA_);
}

void BindingsGraph::runPhaseB(GraphHost& host) {
  GraphRunner{*this, host}.run(phaseB_);
  // The clock counts ticks run; a trigger is seen on the one tick it fires.
  ++ticks_;
}

// Clock to zero, and Smooth state cleared so the next value is taken as-is. Toggles return to
// their initial setting and counters to zero; lastComputed is left as it is.
void BindingsGraph::reset() {
  ticks_ = 0;
  for (Node& n : nodes_) {
    n.smooth.clear();
    n.toggle = n.initial;
    n.count = 0;
  }
}

}  // namespace orbel::core
