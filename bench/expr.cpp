// Expression parse and evaluation throughput against muparser on the same
// formulas. Each formula is written twice: in our language and in muparser's
// (dotted names become underscores, `if(c, a, b)` becomes `c ? a : b`,
// `pow(a, b)` becomes `a ^ b`, `!x` becomes `x == 0`); the functions muparser
// lacks are given to it with our definitions. Before timing, every formula is
// evaluated by both and the results must agree, so the pair measures the same
// work.

#include <muParser.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "orbel/expr/expr.h"
#include "ratio_report.h"

namespace {

namespace ex = orbel::expr;

struct Formula {
  const char* ours;
  const char* muparser;
};

// What scene authors write for bindings, transitions and generated motion.
const std::vector<Formula>& formulas() {
  static const std::vector<Formula> list = {
      {"bindings.speed * time.seconds + 1.5", "bindings_speed * time_seconds + 1.5"},
      {"sin(time.seconds * tau) * bindings.amplitude", "sin(time_seconds * tau) * bindings_amplitude"},
      {"lerp(10, 20, bindings.progress)", "lerp(10, 20, bindings_progress)"},
      {"clamp(pointer.x * 2 - 1, -1, 1)", "clamp(pointer_x * 2 - 1, -1, 1)"},
      {"if(bindings.hovered, 1.2, 1)", "bindings_hovered ? 1.2 : 1"},
      {"if(bindings.temperature > bindings.threshold, (bindings.temperature - bindings.threshold) / 10, 0)",
       "bindings_temperature > bindings_threshold ? (bindings_temperature - bindings_threshold) / 10 : 0"},
      {"smoothstep(0.2, 0.8, bindings.progress)", "smoothstep(0.2, 0.8, bindings_progress)"},
      {"remap(pointer.y, -1, 1, 0, 360)", "remap(pointer_y, -1, 1, 0, 360)"},
      {"sqrt(pointer.x * pointer.x + pointer.y * pointer.y)", "sqrt(pointer_x * pointer_x + pointer_y * pointer_y)"},
      {"viewport.width / viewport.height > 1.5 && bindings.hovered",
       "viewport_width / viewport_height > 1.5 && bindings_hovered"},
      {"mod(time.seconds, 2.5) / 2.5", "mod(time_seconds, 2.5) / 2.5"},
      {"floor(bindings.progress * bindings.count)", "floor(bindings_progress * bindings_count)"},
      {"max(0, min(1, bindings.progress + bindings.offset))", "max(0, min(1, bindings_progress + bindings_offset))"},
      {"abs(sin(time.seconds * pi * 0.5)) * 0.5 + 0.5", "abs(sin(time_seconds * pi * 0.5)) * 0.5 + 0.5"},
      {"pow(bindings.progress, 2.2)", "bindings_progress ^ 2.2"},
      {"step(0.5, bindings.progress) * bindings.amplitude", "step(0.5, bindings_progress) * bindings_amplitude"},
      {"bindings.selected || (bindings.hovered && pointer.x > 0.25)",
       "bindings_selected || (bindings_hovered && pointer_x > 0.25)"},
      {"cos(time.seconds * bindings.speed) * 3 + sin(time.seconds * bindings.speed * 0.5) * 1.5",
       "cos(time_seconds * bindings_speed) * 3 + sin(time_seconds * bindings_speed * 0.5) * 1.5"},
      {"if(bindings.count >= 5, lerp(bindings.offset, 1, smoothstep(0, 1, bindings.progress)), bindings.offset)",
       "bindings_count >= 5 ? lerp(bindings_offset, 1, smoothstep(0, 1, bindings_progress)) : bindings_offset"},
      {"2 * (1 - bindings.progress) * bindings.progress * 0.8 + bindings.progress * bindings.progress",
       "2 * (1 - bindings_progress) * bindings_progress * 0.8 + bindings_progress * bindings_progress"},
      {"!bindings.selected && bindings.temperature <= 25", "bindings_selected == 0 && bindings_temperature <= 25"},
      {"remap(clamp(time.delta, 0, 0.1), 0, 0.1, 1, 0) * bindings.speed",
       "remap(clamp(time_delta, 0, 0.1), 0, 0.1, 1, 0) * bindings_speed"},
  };
  return list;
}

// The named inputs; bools are 0/1 on muparser's side.
struct Input {
  const char* name;
  double value;
  bool isBool;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> list = {
      {"time.seconds", 2.75, false},       {"time.delta", 0.016, false},       {"bindings.speed", 1.25, false},
      {"bindings.amplitude", 0.4, false},  {"bindings.progress", 0.62, false}, {"bindings.count", 7, false},
      {"bindings.offset", -0.3, false},    {"pointer.x", 0.35, false},         {"pointer.y", -0.2, false},
      {"viewport.width", 1280, false},     {"viewport.height", 720, false},    {"bindings.temperature", 21.5, false},
      {"bindings.threshold", 20, false},   {"bindings.hovered", 1, true},      {"bindings.selected", 0, true},
  };
  return list;
}

std::string underscored(const char* dotted) {
  std::string s = dotted;
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

// The built-ins muparser lacks, with the same definitions ours use.
double muFloor(double a) { return std::floor(a); }
double muMod(double a, double b) { return a - b * std::floor(a / b); }
double muClamp(double x, double lo, double hi) {
  const double y = x < lo ? lo : x;
  return y > hi ? hi : y;
}
double clamp01(double t) { return t < 0 ? 0 : (t > 1 ? 1 : t); }
double muLerp(double a, double b, double t) { return a + (b - a) * t; }
double muStep(double edge, double x) { return x < edge ? 0 : 1; }
double muSmoothstep(double a, double b, double x) {
  const double t = b == a ? (a > x ? 0 : 1) : clamp01((x - a) / (b - a));
  return t * t * (3 - 2 * t);
}
double muRemap(double x, double a, double b, double c, double d) {
  const double t = b == a ? (x < a ? 0 : 1) : clamp01((x - a) / (b - a));
  return c + (d - c) * t;
}

// One muparser instance per formula, each holding its compiled byte code, all
// reading the same variables.
struct MuSet {
  std::vector<double> values;  // stable addresses: muparser keeps pointers to them
  std::vector<std::unique_ptr<mu::Parser>> parsers;
  std::size_t timeSlot = 0;

  MuSet() {
    for (const Input& in : inputs()) values.push_back(in.value);
    for (std::size_t i = 0; i < inputs().size(); ++i)
      if (std::string(inputs()[i].name) == "time.seconds") timeSlot = i;
    for (std::size_t f = 0; f < formulas().size(); ++f) parsers.push_back(makeParser());
  }

  std::unique_ptr<mu::Parser> makeParser() {
    auto p = std::make_unique<mu::Parser>();
    for (std::size_t i = 0; i < inputs().size(); ++i) p->DefineVar(underscored(inputs()[i].name), &values[i]);
    p->DefineConst("pi", 3.141592653589793);
    p->DefineConst("tau", 6.283185307179586);
    p->DefineFun("floor", muFloor);
    p->DefineFun("mod", muMod);
    p->DefineFun("clamp", muClamp);
    p->DefineFun("lerp", muLerp);
    p->DefineFun("step", muStep);
    p->DefineFun("smoothstep", muSmoothstep);
    p->DefineFun("remap", muRemap);
    return p;
  }
};

// Our side: one context with every input in a slot, and every formula parsed
// and bound to it, as the runtime keeps them between ticks.
struct OurSet {
  ex::Context context;
  std::vector<ex::BoundExpression> bound;
  std::size_t timeSlot = 0;
  std::string error;

  OurSet() {
    for (const Input& in : inputs())
      context.set(in.name, in.isBool ? ex::Value::boolean(in.value != 0) : ex::Value::number(in.value));
    timeSlot = *context.slot("time.seconds");
    for (const Formula& f : formulas()) {
      auto ast = ex::parse(f.ours);
      if (!ast) {
        error = std::string(f.ours) + ": " + ast.error().message;
        return;
      }
      bound.push_back(ex::BoundExpression::bind(ast.value(), context));
    }
  }
};

double numberOf(const ex::Value& v) {
  if (v.isNumber()) return v.asNumber();
  if (v.isBool()) return v.asBool() ? 1 : 0;
  return std::nan("");
}

// Empty when both sides agree on every formula at the current inputs.
std::string disagreement(OurSet& ours, MuSet& mu) {
  if (!ours.error.empty()) return ours.error;
  for (std::size_t i = 0; i < formulas().size(); ++i) {
    const auto r = ours.bound[i].evaluate(ours.context);
    if (!r) return std::string(formulas()[i].ours) + ": " + r.error().message;
    double theirs = 0;
    try {
      mu.parsers[i]->SetExpr(formulas()[i].muparser);
      theirs = mu.parsers[i]->Eval();
    } catch (const mu::Parser::exception_type& e) {
      return std::string(formulas()[i].muparser) + ": " + e.GetMsg();
    }
    const double a = numberOf(r.value());
    if (!(std::fabs(a - theirs) <= 1e-9 * (1 + std::fabs(theirs)))) {
      char buf[64];
      std::snprintf(buf, sizeof buf, ": %.17g vs %.17g", a, theirs);
      return std::string(formulas()[i].ours) + buf;
    }
  }
  return {};
}

std::size_t sourceBytes(bool ours) {
  std::size_t n = 0;
  for (const Formula& f : formulas()) n += std::string_view(ours ? f.ours : f.muparser).size();
  return n;
}

// Checked once per process, before the first timed loop.
const std::string& agreement() {
  static const std::string error = [] {
    OurSet ours;
    MuSet mu;
    return disagreement(ours, mu);
  }();
  return error;
}

bool skipIfDisagree(benchmark::State& state) {
  if (agreement().empty()) return false;
  state.SkipWithError(agreement().c_str());
  return true;
}

// ---------------------------------------------------------------------------
// Preparing a formula: source text to something ready to evaluate, plus its
// first evaluation (muparser compiles on the first Eval, so this is where its
// parse happens).

void BM_Prepare_Ours(benchmark::State& state) {
  if (skipIfDisagree(state)) return;
  OurSet set;
  double sink = 0;
  for (auto _ : state) {
    for (const Formula& f : formulas()) {
      auto ast = ex::parse(f.ours);
      const auto bound = ex::BoundExpression::bind(ast.value(), set.context);
      const auto r = bound.evaluate(set.context);
      sink += numberOf(r.value());
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * formulas().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sourceBytes(true)));
}

void BM_Prepare_Muparser(benchmark::State& state) {
  if (skipIfDisagree(state)) return;
  MuSet set;
  double sink = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < formulas().size(); ++i) {
      set.parsers[i]->SetExpr(formulas()[i].muparser);
      sink += set.parsers[i]->Eval();
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * formulas().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sourceBytes(false)));
}

// Parsing alone, for reference (muparser has no separate step to match).
void BM_ParseOnly_Ours(benchmark::State& state) {
  if (skipIfDisagree(state)) return;
  std::size_t nodes = 0;
  for (auto _ : state)
    for (const Formula& f : formulas()) nodes += ex::parse(f.ours).value().size();
  benchmark::DoNotOptimize(nodes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * formulas().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sourceBytes(true)));
}

// ---------------------------------------------------------------------------
// Evaluating prepared formulas, one tick at a time: the clock moves, then
// every formula is evaluated once.

void BM_Evaluate_Ours(benchmark::State& state) {
  if (skipIfDisagree(state)) return;
  OurSet set;
  double t = 0;
  double sink = 0;
  for (auto _ : state) {
    t += 1.0 / 60;
    set.context.at(set.timeSlot).setNumber(t);
    for (const auto& b : set.bound) {
      const auto r = b.evaluate(set.context);
      sink += numberOf(r.value());
    }
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * formulas().size()));
}

void BM_Evaluate_Muparser(benchmark::State& state) {
  if (skipIfDisagree(state)) return;
  MuSet set;
  for (std::size_t i = 0; i < formulas().size(); ++i) {
    set.parsers[i]->SetExpr(formulas()[i].muparser);
    set.parsers[i]->Eval();  // compiles to byte code; later calls run it
  }
  double t = 0;
  double sink = 0;
  for (auto _ : state) {
    t += 1.0 / 60;
    set.values[set.timeSlot] = t;
    for (const auto& p : set.parsers) sink += p->Eval();
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * formulas().size()));
}

}  // namespace

BENCHMARK(BM_Prepare_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Prepare_Muparser)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseOnly_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Evaluate_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Evaluate_Muparser)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  return orbel::bench::runWithRatios(
      argc, argv,
      {
          {"expr prepare (parse+bind+first eval, 22 formulas)", "BM_Prepare_Ours", "BM_Prepare_Muparser", "muparser"},
          {"expr evaluate (22 prepared formulas per tick)", "BM_Evaluate_Ours", "BM_Evaluate_Muparser", "muparser"},
      });
}
