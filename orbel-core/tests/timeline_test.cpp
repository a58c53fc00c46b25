// Channel sampling: segment shapes, handles and their limits, the time-curve
// solver, value blends and loop modes. Expected numbers are worked out by
// hand (or from the closed forms in the comments), never by the code under test.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "orbel/core/timeline.h"

namespace orbel::core {
namespace {

using Json = nlohmann::ordered_json;

CompiledChannel channel(const char* text) { return CompiledChannel::compile(Json::parse(text), "/node/u1"); }

double num(const CompiledChannel& c, double t) {
  auto v = c.sample(t);
  EXPECT_TRUE(v.has_value());
  return v ? v->c[0] : NAN;
}

TEST(TimelineSampling, NoKeyGivesNoValueAndOneKeyHoldsEverywhere) {
  auto none = channel(R"({"property":"intensity","valueKind":"number","keyframes":[]})");
  EXPECT_FALSE(none.sample(0.0).has_value());
  EXPECT_TRUE(none.sampleNumbers(1.0).empty());
  auto one = channel(R"({"property":"intensity","valueKind":"number","keyframes":[{"time":1,"value":{"kind":"number","value":7}}]})");
  for (double t : {-5.0, 0.0, 1.0, 1.5, 100.0}) EXPECT_DOUBLE_EQ(num(one, t), 7.0) << t;
}

TEST(TimelineSampling, LinearAtKeysBetweenAndOutside) {
  auto c = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":{"kind":"number","value":2}},
    {"time":2,"value":{"kind":"number","value":6}},
    {"time":3,"value":{"kind":"number","value":0}}]})");
  struct Case { double t, v; };
  // 2 + (6-2)*t/2 on the first segment, 6 - 6*(t-2) on the second.
  for (Case k : {Case{-1, 2}, Case{0, 2}, Case{0.5, 3}, Case{1, 4}, Case{2, 6}, Case{2.25, 4.5}, Case{3, 0}, Case{9, 0}})
    EXPECT_NEAR(num(c, k.t), k.v, 1e-12) << k.t;
}

TEST(TimelineSampling, StepHoldsUntilTheNextKeyTime) {
  auto c = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":{"kind":"number","value":0},"interpolation":"step"},
    {"time":1,"value":{"kind":"number","value":10},"interpolation":"step"},
    {"time":2,"value":{"kind":"number","value":20}}]})");
  EXPECT_DOUBLE_EQ(num(c, 0.999), 0.0);
  EXPECT_DOUBLE_EQ(num(c, 1.0), 10.0);  // exactly at the next key: that key's value
  EXPECT_DOUBLE_EQ(num(c, 1.5), 10.0);
  EXPECT_DOUBLE_EQ(num(c, 2.0), 20.0);
}

TEST(TimelineSampling, KeysAtTheSameTimeJumpToTheLaterOne) {
  auto c = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":{"kind":"number","value":0}},
    {"time":1,"value":{"kind":"number","value":5}},
    {"time":1,"value":{"kind":"number","value":9}},
    {"time":2,"value":{"kind":"number","value":9}}]})");
  EXPECT_NEAR(num(c, 0.5), 2.5, 1e-12);
  EXPECT_DOUBLE_EQ(num(c, 1.0), 9.0);
}

TEST(TimelineSampling, UnsortedKeysAreReadInTimeOrder) {
  auto c = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":1,"value":10},{"time":0,"value":0}]})");
  EXPECT_NEAR(num(c, 0.25), 2.5, 1e-12);
}

TEST(TimelineSpline, TwoAutomaticKeysAreFlatAtBothEnds) {
  auto c = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":0,"interpolation":"spline"},{"time":1,"value":10,"interpolation":"spline"}]})");
  // a = b = 1/3 makes x(s) = s; control values 0, 0, 10, 10:
  // v(s) = 10*(3s^2(1-s) + s^3). s = 0.5: 5; s = 0.25: 10*(0.140625 + 0.015625) = 1.5625.
  EXPECT_NEAR(num(c, 0.5), 5.0, 1e-9);
  EXPECT_NEAR(num(c, 0.25), 1.5625, 1e-9);
  // s = 0.01: 10*(3e-4*0.99 + 1e-6) = 0.00298, flat start.
  EXPECT_NEAR(num(c, 0.01), 0.00298, 1e-9);
  ASSERT_EQ(c.keys.size(), 2u);
  EXPECT_DOUBLE_EQ(c.keys[0].outDv[0], 0.0);
  EXPECT_DOUBLE_EQ(c.keys[1].inDv[0], 0.0);
  EXPECT_NEAR(c.keys[0].outDt, 1.0 / 3.0, 1e-15);
  EXPECT_NEAR(c.keys[1].inDt, -1.0 / 3.0, 1e-15);
}

TEST(TimelineSpline, AutomaticSlopeOfAMiddleKey) {
  auto peak = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":0,"interpolation":"spline"},{"time":1,"value":10,"interpolation":"spline"},
    {"time":2,"value":0,"interpolation":"spline"}]})");
  // (0 - 0) / (2 - 0) = 0: a flat top.
  EXPECT_DOUBLE_EQ(peak.keys[1].outDv[0], 0.0);
  EXPECT_DOUBLE_EQ(peak.keys[1].inDv[0], 0.0);
  EXPECT_NEAR(num(peak, 1.0), 10.0, 1e-12);
  EXPECT_NEAR(num(peak, 0.5), 5.0, 1e-9);
  EXPECT_NEAR(num(peak, 1.5), 5.0, 1e-9);

  auto ramp = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":0,"interpolation":"spline"},{"time":1,"value":10,"interpolation":"spline"},
    {"time":2,"value":20,"interpolation":"spline"}]})");
  // (20 - 0) / 2 = 10 per second; handles a third of the gap long: dv = ±10/3.
  EXPECT_NEAR(ramp.keys[1].outDv[0], 10.0 / 3.0, 1e-12);
  EXPECT_NEAR(ramp.keys[1].inDv[0], -10.0 / 3.0, 1e-12);
  // The ends stay flat, so segment 0 has control values 0, 0, 20/3, 10:
  // v(0.5) = 20/3*0.375 + 10*0.125 = 3.75; segment 1 (10, 40/3, 20, 20) gives 16.25.
  EXPECT_NEAR(num(ramp, 0.5), 3.75, 1e-9);
  EXPECT_NEAR(num(ramp, 1.5), 16.25, 1e-9);
  // Straight through the middle key: equal steps on both sides of it.
  EXPECT_NEAR(num(ramp, 1.01) - 10.0, 10.0 - num(ramp, 0.99), 1e-9);
}

TEST(TimelineSpline, HandleTimeFractionLimits) {
  struct Case { double a, b, wantA, wantB; };
  const Case cases[] = {
      {1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3},  // untouched
      {1.5, 0.1, 4.0 / 3, 1.0 / 3},          // a to 4/3, e = 1/3, b into 1/3 .. 1 - 1/3 - 3/9 = 1/3
      {0.1, 1.5, 1.0 / 3, 4.0 / 3},          // mirrored
      {1.2, 1.1, 1.1, 1.0},                  // both past 1: both less 0.1
      {1.1, 0.95, 1.1, 0.87},                // e = 0.1: b at most 1 - 0.1 - 0.03
      {1.1, 0.05, 1.1, 0.1},                 // ... and at least e
      {-0.5, 0.2, 0.0, 0.2},                 // negative to 0
      {NAN, 0.5, 1.0 / 3, 0.5},              // not a number reads 1/3
  };
  for (const Case& k : cases) {
    auto [a, b] = limitTimeFractions(k.a, k.b);
    EXPECT_NEAR(a, k.wantA, 1e-12) << k.a << " " << k.b;
    EXPECT_NEAR(b, k.wantB, 1e-12) << k.a << " " << k.b;
  }
}

TEST(TimelineSpline, CustomOutHandlePastTheNextKeyIsLimited) {
  auto c = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":0,"interpolation":"spline","tangentMode":"custom","tangentOut":{"dt":1.5,"dv":0}},
    {"time":1,"value":10,"tangentMode":"custom","tangentIn":{"dt":-0.1,"dv":0}}]})");
  ASSERT_EQ(c.segments.size(), 1u);
  EXPECT_NEAR(c.segments[0].a, 4.0 / 3.0, 1e-12);
  EXPECT_NEAR(c.segments[0].b, 1.0 / 3.0, 1e-12);
  // x(0.5) = 4*0.5*0.25 + 2*0.25*0.5 + 0.125 = 0.875, and v(0.5) = 10*(0.375 + 0.125) = 5.
  EXPECT_NEAR(num(c, 0.875), 5.0, 1e-6);
}

TEST(TimelineSpline, CustomHandleValues) {
  auto c = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":0,"interpolation":"spline","tangentMode":"custom","tangentOut":{"dt":0.5,"dv":5}},
    {"time":1,"value":10,"interpolation":"spline"}]})");
  // a = 0.5, b = 1/3; x(s) = 0.3 at s = 0.2316243588706577, control values 0, 5, 10, 10
  // give 3.4122323298973 there.
  EXPECT_NEAR(num(c, 0.3), 3.4122323298973, 1e-6);
  EXPECT_DOUBLE_EQ(c.keys[0].outDt, 0.5);
  EXPECT_DOUBLE_EQ(c.keys[0].outDv[0], 5.0);
}

TEST(TimelineSpline, OlderEasingIsReadIntoHandles) {
  auto c = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":0,"easing":{"x1":0.42,"y1":0,"x2":0.58,"y2":1}},
    {"time":1,"value":10}]})");
  ASSERT_EQ(c.segments.size(), 1u);
  EXPECT_EQ(c.segments[0].shape, KeyInterpolation::Spline);
  EXPECT_NEAR(c.segments[0].a, 0.42, 1e-12);
  EXPECT_NEAR(c.segments[0].b, 0.42, 1e-12);
  EXPECT_NEAR(num(c, 0.5), 5.0, 1e-6);  // symmetric curve
  // x(s) = 0.25 at s = 0.22506516037484373 gives 1.2916193104731977.
  EXPECT_NEAR(num(c, 0.25), 1.2916193104731977, 1e-6);
}

TEST(TimelineSolver, SteepAndFlatTimeCurves) {
  struct Case { double a, b, u, s, tol; };
  const Case cases[] = {
      // a = b = 0: x(s) = 3s^2 - 2s^3, flat at both ends.
      {0, 0, 0.5, 0.5, 1e-7},
      {0, 0, 0.15625, 0.25, 1e-6},  // 3/16 - 1/32
      {0, 0, 1e-4, 0.005784667592887769, 5e-6},
      {0, 0, 0.98, 0.9159623006067582, 5e-6},
      // a = 4/3, b = 1/3: slope 4 at the start.
      {4.0 / 3, 1.0 / 3, 0.875, 0.5, 1e-7},
      {4.0 / 3, 1.0 / 3, 0.05, 0.012741985725958319, 1e-7},
      {1.0 / 3, 1.0 / 3, 0.3, 0.3, 1e-12},  // the straight time curve
      {0.5, 0.5, 0.0, 0.0, 1e-12},
      {0.5, 0.5, 1.0, 1.0, 1e-12},
  };
  for (const Case& k : cases) EXPECT_NEAR(solveTimeCurve(k.a, k.b, k.u), k.s, k.tol) << k.a << " " << k.b << " " << k.u;
}

TEST(TimelineValues, VectorAndColourPerComponent) {
  auto v = CompiledChannel::compile(Json::parse(R"({"property":"translation","valueKind":"vec3","keyframes":[
    {"time":0,"value":{"kind":"vec3","value":[0,10,-2]}},{"time":2,"value":{"kind":"vec3","value":[4,0,2]}}]})"),
                                    "/node/u1");
  auto at = v.sampleNumbers(0.5);
  ASSERT_EQ(at.size(), 3u);
  EXPECT_NEAR(at[0], 1.0, 1e-12);
  EXPECT_NEAR(at[1], 7.5, 1e-12);
  EXPECT_NEAR(at[2], -1.0, 1e-12);

  auto c = CompiledChannel::compile(Json::parse(R"({"property":"baseColor","valueKind":"color","keyframes":[
    {"time":0,"value":{"kind":"color","value":{"r":0,"g":0,"b":0}}},
    {"time":1,"value":{"kind":"color","value":{"r":1,"g":0.5,"b":0,"a":0}}}]})"),
                                    "/materialOverrides/m");
  // A missing alpha is 1, so halfway alpha is 0.5; the result carries alpha.
  EXPECT_EQ(c.sample(0.5)->toJson(), Json::parse("[0.5,0.25,0.0,0.5]"));
}

TEST(TimelineValues, VectorSplineHandlesPerComponent) {
  auto v = CompiledChannel::compile(Json::parse(R"({"property":"scale","valueKind":"vec3","keyframes":[
    {"time":0,"value":[0,0,0],"interpolation":"spline","tangentMode":"custom","tangentOut":{"dt":0.25,"dv":[1,2,3]}},
    {"time":1,"value":[0,0,0],"interpolation":"spline"}]})"),
                                    "/node/u1");
  // a = 1/4 and b = 1/3 at u = 0 .. 1; with control values 0, d, 0, 0 the value at s is d*3s(1-s)^2.
  const double s = solveTimeCurve(0.25, 1.0 / 3.0, 0.5);
  const double shape = 3 * s * (1 - s) * (1 - s);
  auto at = v.sampleNumbers(0.5);
  ASSERT_EQ(at.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(at[i], (i + 1.0) * shape, 1e-12);
  EXPECT_FALSE(v.holds()[0]);
}

TEST(TimelineValues, ColourHandleDeltaRecordAndSingleNumber) {
  struct Case { const char* dv; double r, g; };
  // a = b = 1/3 so s = u = 0.5; control values 0, d, 0, 0 give d * 3 * 0.5 * 0.25 = 0.375 d.
  const Case cases[] = {{R"({"r":1})", 0.375, 0.0}, {"2", 0.75, 0.75}, {"[0,1]", 0.0, 0.375}};
  for (const Case& k : cases) {
    const std::string text = std::string(R"({"property":"baseColor","valueKind":"color","keyframes":[
      {"time":0,"value":{"r":0,"g":0,"b":0},"interpolation":"spline","tangentMode":"custom",
       "tangentOut":{"dt":0.3333333333333333,"dv":)") + k.dv + R"(}},
      {"time":1,"value":{"r":0,"g":0,"b":0}}]})";
    auto c = CompiledChannel::compile(Json::parse(text), "/materialOverrides/m");
    auto v = c.sampleNumbers(0.5);
    ASSERT_EQ(v.size(), 4u) << k.dv;
    EXPECT_NEAR(v[0], k.r, 1e-9) << k.dv;
    EXPECT_NEAR(v[1], k.g, 1e-9) << k.dv;
  }
}

TEST(TimelineValues, QuaternionShortestArcAndLinearFallback) {
  KeyValue a{ValueKind::Quat, {0, 0, 0, 1}, {}};
  // A quarter turn about Z, written negated: the blend takes the shorter arc.
  const double h = std::sqrt(0.5);
  KeyValue b{ValueKind::Quat, {0, 0, -h, -h}, {}};
  auto mid = blendValues(a, b, 0.5);
  // 45 degrees about Z: (0, 0, sin 22.5deg, cos 22.5deg).
  EXPECT_NEAR(mid.c[2], 0.38268343236508984, 1e-6);
  EXPECT_NEAR(mid.c[3], 0.9238795325112867, 1e-6);
  // f is clamped to 0..1.
  EXPECT_NEAR(blendValues(a, b, 2.0).c[2], h, 1e-6);
  EXPECT_NEAR(blendValues(a, b, -1.0).c[3], 1.0, 1e-6);

  // 2 degrees apart: dot = cos 1deg > 0.9995, blended linearly then normalised:
  // (0.75*(0,0,0,1) + 0.25*(0,0,sin 1deg,cos 1deg)) / length.
  KeyValue near{ValueKind::Quat, {0, 0, std::sin(0.017453292519943295), std::cos(0.017453292519943295)}, {}};
  auto q = blendValues(a, near, 0.25);
  EXPECT_NEAR(q.c[2], 0.004363226212441168, 1e-7);
  EXPECT_NEAR(q.c[3], 0.9999904810832047, 1e-7);
}

TEST(TimelineValues, QuaternionChannelSplineRunsOnTheFraction) {
  auto c = CompiledChannel::compile(Json::parse(R"({"property":"rotation","valueKind":"quat","keyframes":[
    {"time":0,"value":{"kind":"quat","value":[0,0,0,1]},"interpolation":"spline"},
    {"time":1,"value":{"kind":"quat","value":[0,0,0.7071067811865476,0.7071067811865476]}}]})"),
                                    "/node/u1");
  // Default fractions 1/3 and 2/3 make f = u: halfway is 45 degrees about Z.
  auto v = c.sample(0.5);
  ASSERT_TRUE(v);
  EXPECT_NEAR(v->c[2], 0.38268343236508984, 1e-6);
  EXPECT_NEAR(v->c[3], 0.9238795325112867, 1e-6);
}

TEST(TimelineValues, NonNumericChannels) {
  auto flag = CompiledChannel::compile(Json::parse(R"({"property":"visible","valueKind":"bool","keyframes":[
    {"time":0,"value":{"kind":"bool","value":false}},{"time":1,"value":{"kind":"bool","value":true}}]})"),
                                       "/node/u1");
  EXPECT_EQ(flag.sample(0.49)->toJson(), Json(false));
  EXPECT_EQ(flag.sample(0.5)->toJson(), Json(true));  // switches at the middle

  // Out fraction 0.9: f(u) = 0.9*3u(1-u)^2 + 2/3*3u^2(1-u) + u^3 (a = b = 1/3 so s = u):
  // f(0.25) = 0.4890625 (still the first), f(0.3) = 0.5499 (already the second).
  auto mode = CompiledChannel::compile(Json::parse(R"({"property":"values/mode","valueKind":"enum","keyframes":[
    {"time":0,"value":{"kind":"enum","value":"calm"},"interpolation":"spline","tangentMode":"custom",
     "tangentOut":{"dt":0.3333333333333333,"dv":0.9}},
    {"time":1,"value":{"kind":"enum","value":"storm"}}]})"),
                                       "/generators/g");
  EXPECT_EQ(mode.sample(0.25)->toJson(), Json("calm"));
  EXPECT_EQ(mode.sample(0.3)->toJson(), Json("storm"));

  auto text = CompiledChannel::compile(Json::parse(R"({"property":"values/label","valueKind":"string","keyframes":[
    {"time":0,"value":{"kind":"string","value":"a"}},{"time":1,"value":{"kind":"string","value":"b"}}]})"),
                                       "/tags/t");
  EXPECT_EQ(text.sample(0.0)->toJson(), Json("a"));
  EXPECT_EQ(text.sample(0.2)->toJson(), Json("b"));  // any other kind: the next key

  // Keys of different kinds give the next key's value.
  auto mixed = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":{"kind":"number","value":1}},{"time":1,"value":{"kind":"bool","value":true}}]})");
  EXPECT_EQ(mixed.sample(0.2)->toJson(), Json(true));
}

TEST(TimelineValues, UnreadableChannelsAreRefused) {
  const char* bad[] = {
      R"({"property":"x","valueKind":"nope","keyframes":[]})",
      R"({"valueKind":"number","keyframes":[]})",
      R"({"property":"x","valueKind":"number","keyframes":[{"time":0}]})",
      R"({"property":"x","valueKind":"number","keyframes":[{"value":1}]})",
      R"({"property":"x","valueKind":"vec3","keyframes":[{"time":0,"value":[1,2]}]})",
      R"({"property":"x","valueKind":"number","keyframes":[{"time":0,"value":1,"interpolation":"cubic"}]})",
  };
  for (const char* text : bad) EXPECT_THROW(channel(text), TimelineError) << text;
}

TEST(TimelineHolds, FlagsSegmentsThatStayStill) {
  auto c = channel(R"({"property":"intensity","valueKind":"number","keyframes":[
    {"time":0,"value":5,"interpolation":"spline"},
    {"time":1,"value":5,"interpolation":"linear"},
    {"time":2,"value":5,"interpolation":"step"},
    {"time":3,"value":9,"interpolation":"spline"},
    {"time":4,"value":9,"interpolation":"spline"},
    {"time":5,"value":0}]})");
  // 0-1: equal keys, the first flat (no neighbour before) and key 1's slope (5-5)/2 = 0;
  // 1-2: equal and linear; 2-3: step; 3-4: equal keys but key 3's slope (9-5)/2 overshoots;
  // 4-5: different values.
  const std::vector<bool> want{true, true, true, false, false};
  EXPECT_EQ(c.holds(), want);
}

TEST(TimelineLoop, ClipTimeByLoopMode) {
  struct Case { LoopMode mode; double p, d, t; };
  const Case cases[] = {
      {LoopMode::OneShot, 5, 2, 2}, {LoopMode::PingPong, 3, 2, 1}, {LoopMode::Loop, 5, 2, 1},
      {LoopMode::Loop, 4, 2, 0},    {LoopMode::Loop, 1.5, 2, 1.5}, {LoopMode::OneShot, 1.5, 2, 1.5},
      {LoopMode::PingPong, 2, 2, 2}, {LoopMode::PingPong, 4, 2, 0}, {LoopMode::PingPong, 5.5, 2, 1.5},
      {LoopMode::Loop, 5, 0, 0},    {LoopMode::OneShot, 5, 0, 0},  {LoopMode::PingPong, 5, 0, 0},
      {LoopMode::Loop, -1, 2, 0},   {LoopMode::OneShot, NAN, 2, 0}, {LoopMode::Loop, 3, NAN, 0},
  };
  for (const Case& k : cases) EXPECT_DOUBLE_EQ(clipTime(k.mode, k.p, k.d), k.t) << loopModeName(k.mode) << " " << k.p;
  EXPECT_DOUBLE_EQ(clipProgress(0.5, 2.0), 0.25);
  EXPECT_DOUBLE_EQ(clipProgress(0.0, 0.0), 0.0);
  EXPECT_EQ(parseLoopMode("pingPong"), LoopMode::PingPong);
  EXPECT_FALSE(parseLoopMode("bounce").has_value());
}

}  // namespace
}  // namespace orbel::core
