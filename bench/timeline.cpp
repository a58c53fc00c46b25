// Timeline sampling. Per segment shape (step, linear, spline with automatic
// handles, spline with custom handles, quaternion) our compiled channel is
// timed against a plain evaluation of the same curve written here: a linear
// scan for the segment, the formulas applied directly (automatic handles
// worked out on every sample, the time curve solved by bisection alone).
// Before timing, both must agree at every sample time, so each pair measures
// the same work. Then how a clip's cost grows with its channel count, and the
// tick of a playing scene (layers crossfading between clips) through the
// runtime handle.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "orbel/core/timeline.h"
#include "orbel/runtime_api/handle.h"
#include "orbel/schema/archive.h"
#include "ratio_report.h"

namespace {

namespace core = orbel::core;
using Json = nlohmann::ordered_json;

constexpr std::size_t kKeys = 64;        // keys per channel
constexpr std::size_t kSamples = 1024;   // sample times per iteration
constexpr double kGap = 0.5;             // seconds between keys
constexpr double kDuration = kGap * (kKeys - 1);

// A small deterministic generator, so every run times the same curves.
struct Lcg {
  std::uint64_t s = 0x9e3779b97f4a7c15ull;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(s >> 11) / 9007199254740992.0;  // 0..1
  }
};

enum class Shape { Step, Linear, SplineAuto, SplineCustom, Quat };

// The custom handles every key of the custom-spline curve carries: an
// out-handle at 0.6 of the gap and an in-handle at 0.1, so the time curve is
// far from straight and the solver has work to do.
constexpr double kOutDt = 0.6 * kGap, kOutDv = 2.0;
constexpr double kInDt = -0.1 * kGap, kInDv = -1.0;

struct RefKey {
  double t = 0;
  std::array<double, 4> v{};
};

struct Curve {
  Shape shape = Shape::Linear;
  std::vector<RefKey> keys;
  Json channel;  // the same keys as a Channel record
};

std::array<double, 4> normalized(std::array<double, 4> q) {
  const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& c : q) c /= n;
  return q;
}

Curve makeCurve(Shape shape, Lcg& rng) {
  Curve c;
  c.shape = shape;
  const bool quat = shape == Shape::Quat;
  Json keys = Json::array();
  for (std::size_t i = 0; i < kKeys; ++i) {
    RefKey k;
    k.t = kGap * static_cast<double>(i);
    Json value;
    if (quat) {
      // Neighbouring rotations within a quarter turn of each other.
      const double angle = 0.4 * static_cast<double>(i) + 0.3 * rng.next();
      k.v = normalized({std::sin(angle / 2) * 0.6, std::sin(angle / 2) * 0.8, 0.1 * rng.next(), std::cos(angle / 2)});
      value = {{"kind", "quat"}, {"value", {k.v[0], k.v[1], k.v[2], k.v[3]}}};
    } else {
      k.v[0] = 10.0 * rng.next() - 5.0;
      value = {{"kind", "number"}, {"value", k.v[0]}};
    }
    Json key = {{"time", k.t}, {"value", value}};
    switch (shape) {
      case Shape::Step: key["interpolation"] = "step"; break;
      case Shape::Linear:
      case Shape::Quat: key["interpolation"] = "linear"; break;
      case Shape::SplineAuto: key["interpolation"] = "spline"; break;
      case Shape::SplineCustom:
        key["interpolation"] = "spline";
        key["tangentMode"] = "custom";
        key["tangentIn"] = {{"dt", kInDt}, {"dv", kInDv}};
        key["tangentOut"] = {{"dt", kOutDt}, {"dv", kOutDv}};
        break;
    }
    keys.push_back(std::move(key));
    c.keys.push_back(k);
  }
  c.channel = {{"property", quat ? "rotation" : "intensity"}, {"valueKind", quat ? "quat" : "number"},
               {"keyframes", std::move(keys)}};
  return c;
}

// --- the plain evaluation ------------------------------------------------------

double timeCurve(double a, double b, double s) {
  const double m = 1 - s;
  return 3 * a * s * m * m + 3 * (1 - b) * s * s * m + s * s * s;
}

double bisect(double a, double b, double u) {
  double lo = 0, hi = 1, s = u;
  for (int i = 0; i < 64; ++i) {
    const double x = timeCurve(a, b, s);
    if (std::fabs(x - u) < 1e-7) break;
    (x < u ? lo : hi) = s;
    s = (lo + hi) / 2;
  }
  return s;
}

// The automatic slope of key i: flat at the ends.
double autoSlope(const std::vector<RefKey>& k, std::size_t i) {
  if (i == 0 || i + 1 >= k.size() || !(k[i + 1].t > k[i - 1].t)) return 0;
  return (k[i + 1].v[0] - k[i - 1].v[0]) / (k[i + 1].t - k[i - 1].t);
}

std::array<double, 4> slerp(std::array<double, 4> a, std::array<double, 4> b, double f) {
  double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  if (dot < 0) {
    for (double& c : b) c = -c;
    dot = -dot;
  }
  std::array<double, 4> r{};
  if (dot > 0.9995) {
    for (int c = 0; c < 4; ++c) r[c] = a[c] + (b[c] - a[c]) * f;
    return normalized(r);
  }
  const double theta = std::acos(dot), sn = std::sin(theta);
  const double wa = std::sin((1 - f) * theta) / sn, wb = std::sin(f * theta) / sn;
  for (int c = 0; c < 4; ++c) r[c] = wa * a[c] + wb * b[c];
  return r;
}

std::array<double, 4> referenceSample(const Curve& c, double t) {
  const auto& k = c.keys;
  if (t <= k.front().t) return k.front().v;
  if (t >= k.back().t) return k.back().v;
  std::size_t i = 0;
  while (k[i + 1].t <= t) ++i;
  const double gap = k[i + 1].t - k[i].t;
  const double u = (t - k[i].t) / gap;
  std::array<double, 4> r{};
  switch (c.shape) {
    case Shape::Step: return k[i].v;
    case Shape::Linear: r[0] = k[i].v[0] + (k[i + 1].v[0] - k[i].v[0]) * u; return r;
    case Shape::Quat: return slerp(k[i].v, k[i + 1].v, u);
    case Shape::SplineAuto:
    case Shape::SplineCustom: break;
  }
  double outDt = gap / 3, outDv = outDt * autoSlope(k, i);
  double inDt = -gap / 3, inDv = inDt * autoSlope(k, i + 1);
  if (c.shape == Shape::SplineCustom) outDt = kOutDt, outDv = kOutDv, inDt = kInDt, inDv = kInDv;
  double a = std::clamp(outDt / gap, 0.0, 4.0 / 3), b = std::clamp(-inDt / gap, 0.0, 4.0 / 3);
  if (a > 1 && b > 1) {
    const double d = std::min(a, b) - 1;
    a -= d, b -= d;
  } else if (a > 1) {
    const double e = a - 1;
    b = std::clamp(b, e, 1 - e - 3 * e * e);
  } else if (b > 1) {
    const double e = b - 1;
    a = std::clamp(a, e, 1 - e - 3 * e * e);
  }
  const double s = bisect(a, b, u), m = 1 - s;
  const double v0 = k[i].v[0], v1 = k[i + 1].v[0];
  r[0] = v0 * m * m * m + (v0 + outDv) * 3 * s * m * m + (v1 + inDv) * 3 * s * s * m + v1 * s * s * s;
  return r;
}

// --- fixtures --------------------------------------------------------------------

struct SamplingFixture {
  Curve curve;
  core::CompiledChannel compiled;
  std::vector<double> times;
  std::string mismatch;  // empty when both evaluations agree everywhere
};

const SamplingFixture& fixture(Shape shape) {
  static std::unique_ptr<SamplingFixture> made[5];
  auto& slot = made[static_cast<int>(shape)];
  if (slot) return *slot;
  slot = std::make_unique<SamplingFixture>();
  Lcg rng;
  rng.s += static_cast<std::uint64_t>(shape);
  slot->curve = makeCurve(shape, rng);
  slot->compiled = core::CompiledChannel::compile(slot->curve.channel, "/lights/l0");
  for (std::size_t i = 0; i < kSamples; ++i) slot->times.push_back(rng.next() * kDuration);
  const std::size_t n = shape == Shape::Quat ? 4 : 1;
  // Ours solves the time curve by Newton steps and blends rotations in single
  // precision; the tolerance allows for both.
  const double tolerance = shape == Shape::Quat ? 1e-5 : 1e-4;
  for (double t : slot->times) {
    const auto ours = slot->compiled.sample(t);
    const auto ref = referenceSample(slot->curve, t);
    for (std::size_t c = 0; c < n && slot->mismatch.empty(); ++c)
      if (!ours || !(std::fabs(ours->c[c] - ref[c]) <= tolerance)) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "the evaluations differ at t=%.6f component %zu: %.9f vs %.9f", t, c,
                      ours ? ours->c[c] : NAN, ref[c]);
        slot->mismatch = buf;
      }
  }
  return *slot;
}

void BM_SampleOurs(benchmark::State& state, Shape shape) {
  const SamplingFixture& f = fixture(shape);
  if (!f.mismatch.empty()) return state.SkipWithError(f.mismatch.c_str());
  for (auto _ : state)
    for (double t : f.times) {
      auto v = f.compiled.sample(t);
      benchmark::DoNotOptimize(v);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.times.size()));
}

void BM_SampleReference(benchmark::State& state, Shape shape) {
  const SamplingFixture& f = fixture(shape);
  if (!f.mismatch.empty()) return state.SkipWithError(f.mismatch.c_str());
  for (auto _ : state)
    for (double t : f.times) {
      auto v = referenceSample(f.curve, t);
      benchmark::DoNotOptimize(v);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.times.size()));
}

// One clip of n channels (16 spline keys each, one light each), sampled the
// way a playing state samples it: every channel to a pointer write.
void BM_ClipSample(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Lcg rng;
  Json objects = Json::array();
  for (std::size_t i = 0; i < n; ++i) {
    Json keys = Json::array();
    for (int k = 0; k < 16; ++k)
      keys.push_back({{"time", 0.25 * k}, {"value", {{"kind", "number"}, {"value", rng.next()}}}, {"interpolation", "spline"}});
    objects.push_back({{"target", "/lights/l" + std::to_string(i)},
                       {"channels", {{{"property", "intensity"}, {"valueKind", "number"}, {"keyframes", keys}}}}});
  }
  const Json manifest = {{"timelines", {{{"id", "big"}, {"duration", 3.75}, {"keyedObjects", objects}}}}};
  std::vector<std::string> notices;
  const core::CompiledTimelines timelines = core::compileTimelines(manifest, notices);
  if (timelines.timelines.empty() || timelines.timelines[0].channels.size() != n)
    return state.SkipWithError("the clip did not compile");
  // The tick's form: values under pointer ids.
  core::Pose writes;
  double t = 0;
  for (auto _ : state) {
    writes.clear();
    timelines.sample(0, t, writes);
    benchmark::DoNotOptimize(writes.data());
    t = std::fmod(t + 1.0 / 60, 3.75);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

// --- the tick of a playing scene ---------------------------------------------------

std::string uuid(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "0b8f6d0e-4d2a-4c1b-9a51-%012x", n);
  return buf;
}

// `layers` layers of 250 channels each (their own lights); every layer plays
// clip a or b of its lights and crossfades between them over 0.5 s when
// `flip` fires.
orbel::schema::Bytes playingScene(std::size_t layers) {
  constexpr std::size_t kPerLayer = 250;
  unsigned ids = 1;
  Json manifest = {{"manifestVersion", 7}, {"orbelRuntimeVersion", "0.72.0"}, {"scene", Json::object()}};
  manifest["bindings"] = {{{"id", "flip"}, {"uuid", uuid(ids++)}, {"kind", "trigger"}, {"default", {{"kind", "trigger"}}}}};
  Json timelines = Json::array(), layerList = Json::array();
  Lcg rng;
  for (std::size_t l = 0; l < layers; ++l) {
    const std::string layer = "layer" + std::to_string(l);
    Json states = Json::array();
    for (const char* s : {"a", "b"}) {
      Json objects = Json::array();
      for (std::size_t j = 0; j < kPerLayer; ++j) {
        Json keys = Json::array();
        for (int k = 0; k < 8; ++k)
          keys.push_back({{"time", 0.25 * k}, {"value", {{"kind", "number"}, {"value", rng.next()}}}, {"interpolation", "spline"}});
        objects.push_back({{"target", "/lights/" + layer + "_" + std::to_string(j)},
                           {"channels", {{{"property", "intensity"}, {"valueKind", "number"}, {"keyframes", keys}}}}});
      }
      const std::string clip = layer + "_" + s;
      timelines.push_back({{"id", clip}, {"uuid", uuid(ids++)}, {"duration", 1.75}, {"keyedObjects", objects}});
      states.push_back({{"id", s}, {"uuid", uuid(ids++)}, {"clipRef", clip}, {"captureMeta", Json::object()}});
    }
    const Json when = {{{"kind", "fired"}, {"bindingId", "flip"}}};
    layerList.push_back(
        {{"id", layer},
         {"name", layer},
         {"states", states},
         {"transitions",
          {{{"id", "to_b"}, {"uuid", uuid(ids++)}, {"from", "a"}, {"to", "b"}, {"when", when}, {"durationMs", 500}},
           {{"id", "to_a"}, {"uuid", uuid(ids++)}, {"from", "b"}, {"to", "a"}, {"when", when}, {"durationMs", 500}}}},
         {"initialStateId", "a"}});
  }
  manifest["timelines"] = std::move(timelines);
  manifest["scene"]["stateMachines"] = {{{"id", "main"}, {"name", "Main"}, {"layers", layerList}}};
  const std::string m = manifest.dump(), g = R"({"asset":{"version":"2.0"}})";
  std::vector<orbel::schema::StoredEntryView> entries = {{"manifest.json", orbel::schema::asBytes(m)},
                                                         {"scene.gltf", orbel::schema::asBytes(g)}};
  return orbel::schema::writeStoredArchive(entries);
}

// The playing scene of state.range(0) layers as a handle; null (the
// benchmark skipped) when it does not load.
std::unique_ptr<orbel::runtime_api::RuntimeHandle> openPlaying(benchmark::State& state) {
  try {
    return std::make_unique<orbel::runtime_api::RuntimeHandle>(
        playingScene(static_cast<std::size_t>(state.range(0))));
  } catch (const orbel::runtime_api::RuntimeError& e) {
    state.SkipWithError(e.message().c_str());
    return nullptr;
  }
}

void BM_PlayingTick(benchmark::State& state) {
  const auto layers = static_cast<std::size_t>(state.range(0));
  const auto h = openPlaying(state);
  if (!h) return;
  double reading = 0;
  std::uint64_t tick = 0;
  std::size_t writes = 0;
  // The flip every 30 ticks keeps a 0.5 s crossfade running at all times.
  for (auto _ : state) {
    if (tick % 30 == 0) h->trigger("flip");
    const Json mutations = h->tick(Json(reading));
    writes = mutations.size();
    reading += 1e9 / 60;
    ++tick;
  }
  if (writes != layers * 250) state.SkipWithError("the scene did not write every animated channel");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * layers * 250));
  state.counters["channels"] = static_cast<double>(layers * 250);
}

// The editor's per-frame road natively, for the WebAssembly boundary
// benchmark to set its own figure beside: the tick with diagnostics and the
// result's JSON text.
void BM_PlayingFrameText(benchmark::State& state) {
  const auto h = openPlaying(state);
  if (!h) return;
  h->setChangedOnly(true);
  double reading = 0;
  std::uint64_t tick = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (tick % 30 == 0) h->trigger("flip");
    bytes = h->tickWithDiagnostics(Json(reading)).dump(-1, ' ', false, Json::error_handler_t::replace).size();
    reading += 1e9 / 60;
    ++tick;
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK_CAPTURE(BM_SampleOurs, step, Shape::Step);
BENCHMARK_CAPTURE(BM_SampleReference, step, Shape::Step);
BENCHMARK_CAPTURE(BM_SampleOurs, linear, Shape::Linear);
BENCHMARK_CAPTURE(BM_SampleReference, linear, Shape::Linear);
BENCHMARK_CAPTURE(BM_SampleOurs, spline_auto, Shape::SplineAuto);
BENCHMARK_CAPTURE(BM_SampleReference, spline_auto, Shape::SplineAuto);
BENCHMARK_CAPTURE(BM_SampleOurs, spline_custom, Shape::SplineCustom);
BENCHMARK_CAPTURE(BM_SampleReference, spline_custom, Shape::SplineCustom);
BENCHMARK_CAPTURE(BM_SampleOurs, quat, Shape::Quat);
BENCHMARK_CAPTURE(BM_SampleReference, quat, Shape::Quat);
BENCHMARK(BM_ClipSample)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayingTick)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayingFrameText)->Arg(4)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  std::vector<orbel::bench::RatioPair> pairs;
  for (const char* shape : {"step", "linear", "spline_auto", "spline_custom", "quat"})
    pairs.push_back({std::string("sample ") + shape + " (64 keys, 1024 times)", std::string("BM_SampleOurs/") + shape,
                     std::string("BM_SampleReference/") + shape, "plain evaluation"});
  for (const char* n : {"1000", "10000"})
    pairs.push_back({std::string("clip of ") + n + " channels", std::string("BM_ClipSample/") + n, "BM_ClipSample/100",
                     "100 channels"});
  for (const char* n : {"2", "4", "8"})
    pairs.push_back({std::string("tick with ") + n + " crossfading layers of 250 channels",
                     std::string("BM_PlayingTick/") + n, "BM_PlayingTick/1", "1 layer"});
  pairs.push_back({"frame text of 4 crossfading layers (tick with diagnostics, JSON text)", "BM_PlayingFrameText/4",
                   "BM_PlayingTick/4", "the tick's JSON values"});
  return orbel::bench::runWithRatios(argc, argv, pairs);
}
