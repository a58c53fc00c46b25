// One tick of the state machine: per layer, advance the clip and the
// crossfade, fire at most one transition (or a rule's move), then sample the
// layer's pose; layers merge per pointer, the higher layer winning.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "internal.h"

namespace orbel::core {

namespace {

using sm::Op;

// `route` follows rule-to-rule jumps, and once it would visit more than this many rules it posts a
// notice and answers nothing, so a cycle of rules ends instead of looping forever.
constexpr std::size_t kRuleTraversalLimit = 100;
// A tolerance for time comparisons, so sums of many small steps that land a hair short of a
// boundary still count as reaching it.
constexpr double kTimeSlack = 1e-9;

const OJson& valueOf(const OJson& record) { return fieldOf(record, "value"); }

// `order` is a three-way result: negative, zero or positive. Callers that can only test equality
// pass 0 for equal and 1 for different.
bool holds(Op op, int order) {
  switch (op) {
    case Op::Eq: return order == 0;
    case Op::Ne: return order != 0;
    case Op::Lt: return order < 0;
    case Op::Lte: return order <= 0;
    case Op::Gt: return order > 0;
    case Op::Gte: return order >= 0;
  }
  return false;
}

// What the clip did this tick.
struct ClipStep {
  // Stays true on every later tick a one-shot clip or time expression sits at the end. A clipless
  // state reports true on every tick.
  bool atEnd = false;      // reached its end (a looping clip: completed a round)
  // True only on the tick that crosses the end or a wrap, so it is never true for a clipless
  // state.
  bool roundDone = false;  // ended or wrapped on this tick
};

}  // namespace

// `emplace` inserts only a new pointer. A pointer already standing with the same message returns
// early, so an error that persists is reported once. A changed message is stored and reported
// again.
void StateMachine::Impl::report(SmTickOutput& out, SmDiagnostic d) const {
  auto [it, fresh] = standingErrors.emplace(d.pointer, d.message);
  if (!fresh && it->second == d.message) return;
  it->second = d.message;
  out.diagnostics.push_back(std::move(d));
}

// Forgetting the pointer means that if the same problem comes back, it is reported again.
void StateMachine::Impl::clearError(const std::string& pointer) const {
  if (!standingErrors.empty()) standingErrors.erase(pointer);
}

// Copies audio probes and then each input into its expression slot. A value of the wrong JSON type
// leaves the slot holding its previous value.
void StateMachine::Impl::refreshContext(const InputReader& reader) {
  for (std::size_t i = 0; i < audioSlot.size(); ++i) context.at(audioSlot[i]).setNumber(reader.audio(i));
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const SmInput& in = inputs[i];
    expr::Value& slot = context.at(inputSlot[i]);
    if (in.kind == "trigger") {
      slot.setBool(reader.fired(i));
      continue;
    }
    if (in.kind == "image") {
      slot = expr::Value::string(std::string(reader.imageStatus(i)));
      continue;
    }
    const OJson& v = valueOf(reader.value(i));
    if (in.kind == "number") {
      if (v.is_number()) slot.setNumber(v.get<double>());
    } else if (in.kind == "bool") {
      if (v.is_boolean()) slot.setBool(v.get<bool>());
    } else if (in.kind == "enum" || in.kind == "string") {
      // A string is replaced only when it differs, which avoids rebuilding an unchanged value on
      // every tick.
      if (v.is_string() && (!slot.isString() || slot.asString() != v.get_ref<const std::string&>()))
        slot = expr::Value::string(v.get<std::string>());
    } else if (v.is_array()) {
      std::vector<double> a;
      // Non-number entries read as 0. Missing components read as 0, except a color's fourth, which
      // reads as 1. For example, a color [1, 0.5, 0] with four component slots fills 1, 0.5, 0 and
      // 1.
      for (const auto& x : v) a.push_back(x.is_number() ? x.get<double>() : 0);
      const auto& comps = componentSlots[i];
      for (std::size_t c = 0; c < comps.size(); ++c)
        context.at(comps[c]).setNumber(c < a.size() ? a[c] : (c == 3 && in.kind == "color" ? 1.0 : 0.0));
      slot = expr::Value::array(std::move(a));
    }
  }
}

// A number input whose value is not a number fails every comparison. A bool or string input whose
// value has the wrong kind fails every comparison too.
bool StateMachine::Impl::compare(const sm::Comparison& c, const InputReader& reader) const {
  if (c.never) return false;
  const SmInput& in = inputs[c.input];
  if (in.kind == "image") {
    const std::string_view status = reader.imageStatus(c.input);
    return holds(c.op, status == c.value.get_ref<const std::string&>() ? 0 : 1);
  }
  const OJson& v = valueOf(reader.value(c.input));
  if (in.kind == "number") {
    if (!v.is_number()) return false;
    const double x = v.get<double>(), y = c.value.get<double>();
    // A NaN value satisfies only `Ne`, so it never passes equality or any ordering.
    if (std::isnan(x)) return c.op == Op::Ne;
    return holds(c.op, x < y ? -1 : (x > y ? 1 : 0));
  }
  if (in.kind == "bool") return v.is_boolean() && holds(c.op, v.get<bool>() == c.value.get<bool>() ? 0 : 1);
  return v.is_string() && holds(c.op, v == c.value ? 0 : 1);
}

// Starts at `rule` and, in each node, takes the first row in stored order (priority, then list
// order) that has a target and matches. A state target ends the walk. A rule target continues the
// walk at that rule. A node with no match answers nothing.
std::optional<sm::Route> StateMachine::Impl::route(std::size_t layer, std::size_t rule, const InputReader& reader,
                                                   std::vector<std::string>& notices) const {
  const sm::Layer& L = layers[layer];
  std::size_t at = rule;
  for (std::size_t traversals = 1;; ++traversals) {
    if (traversals > kRuleTraversalLimit) {
      notices.push_back("rule_evaluator: cycle guard fired after " + std::to_string(kRuleTraversalLimit) +
                        " traversals starting from rule '" + L.rules[rule].id + "'");
      return std::nullopt;
    }
    const sm::Rule& r = L.rules[at];
    const sm::RuleRow* chosen = nullptr;
    std::size_t chosenIndex = 0;
    for (std::size_t k = 0; k < r.rows.size() && !chosen; ++k) {
      const sm::RuleRow& row = r.rows[k];
      if (!row.target) continue;
      bool match = false;
      switch (row.kind) {
        case sm::RuleRow::Kind::Range: {
          const OJson& v = valueOf(reader.value(row.input));
          // Both ends are inclusive. With min 0 and max 10, the value 10 matches.
          match = v.is_number() && row.min <= v.get<double>() && v.get<double>() <= row.max;
          break;
        }
        case sm::RuleRow::Kind::Comparison: match = compare(row.cmp, reader); break;
        case sm::RuleRow::Kind::TriggerFired: match = reader.fired(row.input); break;
        case sm::RuleRow::Kind::Default: match = true; break;
      }
      if (match) chosen = &row, chosenIndex = k;
    }
    if (!chosen) return std::nullopt;
    if (!chosen->target->rule)
      return sm::Route{chosen->target->index, at, chosenIndex, chosen->kind == sm::RuleRow::Kind::TriggerFired};
    at = chosen->target->index;
  }
}

namespace {

// Keeps the full records of the inputs the rule reads. `tickLayer` compares them later to notice a
// change and make the rule decide again.
std::vector<OJson> snapshot(const sm::Rule& rule, const InputReader& reader) {
  std::vector<OJson> seen;
  seen.reserve(rule.reads.size());
  for (std::size_t input : rule.reads) seen.push_back(reader.value(input));
  return seen;
}

// For example, rule "mood" with its row at position 2 gives "mood#2".
std::string rowLabel(const sm::Layer& L, const sm::Route& r) {
  return L.rules[r.rule].id + "#" + std::to_string(L.rules[r.rule].rows[r.row].position);
}

}  // namespace

// Puts the layer back at its initial target and clears any fade, pending move and pose. Without an
// initial target, the layer starts at state 0.
void StateMachine::Impl::enterInitial(std::size_t layer, const InputReader& reader, std::vector<std::string>& notices,
                                      bool atReset) {
  sm::Layer& L = layers[layer];
  sm::LayerRun& run = L.run;
  std::size_t state = 0;
  run.rule.reset();
  run.byTrigger = false;
  run.seen.clear();
  if (L.initial && L.initial->rule) {
    const sm::Rule& rule = L.rules[L.initial->index];
    if (auto r = route(layer, L.initial->index, reader, notices)) {
      state = r->state;
      run.byTrigger = r->byTrigger;
    } else if (atReset) {
      state = run.state;
      notices.push_back("sm: reset initial rule '" + rule.id + "' resolved to None; keeping current state");
    } else {
      notices.push_back("sm: initial rule '" + rule.id +
                        "' resolved to None with default bindings; falling back to first state");
    }
    // The rule is remembered even when it answered nothing, so it keeps watching its inputs and
    // can pick a state later.
    run.rule = L.initial->index;
    run.seen = snapshot(rule, reader);
  } else if (L.initial) {
    state = L.initial->index;
  }
  run.state = state;
  run.playing = 0;
  run.clipTime = 0;
  // The state's onEnter actions are emitted at the start of the next tick.
  run.enterPending = true;
  run.fade = sm::Fade{};
  run.pending.reset();
  run.pose.clear();
}

// A non-finite or non-positive length reads as 0, so such a state behaves as if it had no clip.
double StateMachine::Impl::durationOf(const sm::State& s) const {
  if (!s.clip || !clips) return 0;
  const double d = clips->duration(*s.clip);
  return std::isfinite(d) && d > 0 ? d : 0;
}

double StateMachine::Impl::progress(std::size_t layer) const {
  const sm::Layer& L = layers[layer];
  const sm::LayerRun& run = L.run;
  // While a timed fade runs, this reports the fade's progress instead of the clip's. For example,
  // elapsed 0.15 over a 0.3 s fade gives 0.5.
  if (run.fade.active && run.fade.duration > 0) return std::clamp(run.fade.elapsed / run.fade.duration, 0.0, 1.0);
  const sm::State& s = L.states[run.state];
  const double d = durationOf(s);
  if (!(d > 0)) return 0;
  return std::clamp(run.clipTime / d, 0.0, 1.0);
}

namespace {

// Moves a clip on by dt: by the clock with speed and loop mode, or to the
// position its expression gives.
ClipStep advanceClip(const StateMachine::Impl& impl, const sm::State& s, double dt, double& playing, double& clipTime,
                     std::uint64_t tick, SmTickOutput& out) {
  ClipStep step;
  const double d = impl.durationOf(s);
  // A clipless state is always at its end, so transitions waiting for the end can fire at once.
  if (!(d > 0)) {
    clipTime = 0;
    step.atEnd = true;
    return step;
  }
  // The expression gives a fraction of the clip. With 0.25 on a 2 s clip, clipTime becomes 0.5 s.
  // On any error, clipTime keeps its previous value.
  if (s.timeSource) {
    const double before = clipTime;
    auto result = s.timeSource->evaluate(impl.context);
    if (!result.ok()) {
      const auto& e = result.error();
      impl.report(out, {s.timePointer, e.kind, "state '" + s.id + "' timeSource: " + e.message, e.suggestion, tick});
    } else if (!result.value().isNumber()) {
      impl.report(out, {s.timePointer, "eval.type-mismatch",
                        "state '" + s.id + "' timeSource gave a " +
                            std::string(expr::typeName(result.value().type())) + ", not a number",
                        std::nullopt, tick});
    } else if (!std::isfinite(result.value().asNumber())) {
      impl.report(out, {s.timePointer, "eval.non-finite", "state '" + s.id + "' timeSource gave a non-finite number",
                        std::nullopt, tick});
    } else {
      impl.clearError(s.timePointer);
      clipTime = std::clamp(result.value().asNumber(), 0.0, 1.0) * d;
    }
    step.atEnd = clipTime >= d;
    // The round counts as done only on the tick that first reaches the end.
    step.roundDone = step.atEnd && before < d;
    return step;
  }
  const double before = playing;
  playing += dt * s.speed;
  // A step that would make the clock non-finite is dropped.
  if (!std::isfinite(playing)) playing = before;
  clipTime = core::clipTime(s.loop, playing, d);
  // Playing time adds up steps of 1/60 s, so the round counts allow for the
  // sum landing a hair short of a whole number of clips.
  const double kb = std::floor(before / d + kTimeSlack), ka = std::floor(playing / d + kTimeSlack);
  switch (s.loop) {
    case LoopMode::OneShot:
      // A one-shot clip stays at its end, so `atEnd` holds on every later tick while `roundDone`
      // holds only on the crossing tick.
      step.atEnd = playing >= d - kTimeSlack;
      step.roundDone = before < d - kTimeSlack && step.atEnd;
      break;
    case LoopMode::Loop:
      step.roundDone = ka > kb;
      // A time within the slack of the end is snapped to the start of the next round.
      if (clipTime > d - kTimeSlack) clipTime = 0;
      step.atEnd = step.roundDone;
      break;
    case LoopMode::PingPong:
      // The far end is reached at odd multiples of the duration.
      step.roundDone = ka > kb && (ka - kb >= 2 || std::fmod(ka, 2.0) != 0);
      step.atEnd = step.roundDone;
      break;
  }
  return step;
}

void sampleState(const StateMachine::Impl& impl, const sm::State& s, double clipTime, Pose& out) {
  // The time is clamped into the clip's range. A state without a clip leaves `out` untouched.
  if (s.clip && impl.clips) impl.clips->sample(*s.clip, std::clamp(clipTime, 0.0, impl.durationOf(s)), out);
}

void appendActions(const std::vector<OJson>& actions, const std::string& owner, SmTickOutput& out) {
  for (const OJson& a : actions) out.actions.push_back({a, owner});
}

std::string stateOwner(const sm::Layer& L, const sm::State& s) {
  return "state '" + s.id + "' of layer '" + L.id + "'";
}

}  // namespace

// The order of steps matters: pending onEnter, advancing the clip, advancing the fade, at most one
// transition, the rule deciding again or a pending move, and then the pose. Every transition and
// rule check sees the clip positions of this tick.
void StateMachine::Impl::tickLayer(std::size_t layer, double dt, std::uint64_t tick, const InputReader& reader,
                                   SmTickOutput& out) {
  sm::Layer& L = layers[layer];
  sm::LayerRun& run = L.run;
  if (run.enterPending) {
    appendActions(L.states[run.state].onEnter, stateOwner(L, L.states[run.state]), out);
    run.enterPending = false;
  }

  // 1. The current clip.
  const ClipStep step = advanceClip(*this, L.states[run.state], dt, run.playing, run.clipTime, tick, out);

  // 2. The crossfade into it.
  if (run.fade.active) {
    // A frozen fade blends from a stored pose, so its source clip is not advanced.
    run.fade.elapsed += dt;
    if (!run.fade.frozen) {
      advanceClip(*this, L.states[run.fade.source], dt, run.fade.sourcePlaying, run.fade.sourceTime, tick, out);
    }
    // A fade that finishes here is cleared before the pose step, so that tick already samples the
    // new state alone.
    if (run.fade.elapsed >= run.fade.duration - kTimeSlack) run.fade = sm::Fade{};
  }

  // Whether the clip has reached `exitSeconds` (none: its end). While a
  // crossfade into the state runs, the clip counts as at time 0 unless it
  // ended or wrapped on this tick.
  const sm::State& current = L.states[run.state];
  const double currentDuration = durationOf(current);
  const bool hasClip = currentDuration > 0;
  // Counts as fading only if the fade outlived this tick's advance and the clip did not end or
  // wrap on this tick.
  const bool fading = run.fade.active && !step.roundDone;
  auto reached = [&](std::optional<double> exitSeconds) {
    // During a fade, only an exit time at or below 0 counts as reached.
    if (fading) return hasClip && exitSeconds && *exitSeconds <= 0;
    if (!hasClip) return true;
    if (!exitSeconds) return step.atEnd;
    return step.roundDone || run.clipTime >= *exitSeconds - kTimeSlack;
  };

  // Emits onExit, then the transition's actions, then onEnter, and records the change. A positive
  // duration starts a fade from the old state. Otherwise the default `Fade` leaves no fade active.
  auto move = [&](std::size_t to, const std::string& label, double durationS, CrossfadeCurve curve, bool pause,
                  const std::vector<OJson>* transitionActions) {
    const sm::State& from = L.states[run.state];
    appendActions(from.onExit, stateOwner(L, from), out);
    if (transitionActions) appendActions(*transitionActions, "transition '" + label + "' of layer '" + L.id + "'", out);
    appendActions(L.states[to].onEnter, stateOwner(L, L.states[to]), out);
    out.changes.push_back({layer, L.id, from.id, L.states[to].id, label});
    sm::Fade fade;
    if (durationS > 0) {
      fade.active = true;
      fade.duration = durationS;
      fade.curve = curve;
      fade.source = run.state;
      fade.sourcePlaying = run.playing;
      fade.sourceTime = run.clipTime;
      // A crossfade cut short starts the next from the pose on show.
      fade.frozen = pause || run.fade.active;
      if (fade.frozen) {
        // `run.pose` still holds last tick's blended output, so the new fade starts from what was
        // on show.
        if (run.fade.active) fade.frozenPose = run.pose;
        else sampleState(*this, from, run.clipTime, fade.frozenPose);
      }
    }
    run.fade = std::move(fade);
    run.state = to;
    // `enterPending` stays false because onEnter was already emitted above.
    run.playing = 0;
    run.clipTime = 0;
    run.pending.reset();
  };

  // 3. At most one transition: the first in list order that can fire.
  bool moved = false;
  for (std::size_t ti : L.states[run.state].transitions) {
    const sm::Transition& t = L.transitions[ti];
    bool can = true;
    // Every condition must hold. An expression that fails or gives a non-bool reports a problem
    // and counts as false.
    for (const sm::Condition& c : t.when) {
      bool ok = false;
      switch (c.kind) {
        case sm::Condition::Kind::Comparison: ok = compare(c.cmp, reader); break;
        case sm::Condition::Kind::Fired: ok = reader.fired(c.input); break;
        case sm::Condition::Kind::Expression: {
          auto result = c.expression->evaluate(context);
          if (!result.ok()) {
            const auto& e = result.error();
            report(out, {c.pointer, e.kind, e.message, e.suggestion, tick});
          } else if (!result.value().isBool()) {
            report(out, {c.pointer, "eval.type-mismatch",
                         "condition of transition '" + t.id + "' gave a " +
                             std::string(expr::typeName(result.value().type())) + ", not a bool",
                         std::nullopt, tick});
          } else {
            clearError(c.pointer);
            ok = result.value().asBool();
          }
          break;
        }
      }
      if (!ok) {
        can = false;
        break;
      }
    }
    if (!can) continue;
    std::optional<double> exitSeconds;
    // A percent exit is scaled by the clip length: 0.5 on a 2 s clip gives 1 s. Otherwise the
    // value is in milliseconds: 500 gives 0.5 s.
    if (t.exitValue) exitSeconds = t.exitPercent ? *t.exitValue * currentDuration : *t.exitValue / 1000.0;
    // A transition with conditions and no exit time fires as soon as they hold. One without
    // conditions waits for its exit time, or for the clip's end if it has none.
    if (!t.when.empty() && !exitSeconds) {
      // conditions alone decide
    } else if (!reached(exitSeconds)) {
      continue;
    }
    std::size_t target = t.to.index;
    std::optional<sm::Route> routed;
    if (t.to.rule) {
      routed = route(layer, t.to.index, reader, out.notices);
      // The loop then tries the next transition in list order.
      if (!routed) continue;  // a rule that answers nothing leaves the layer where it is
      target = routed->state;
    }
    move(target, t.id, t.durationS, t.curve, t.pauseWhenExiting, &t.actions);
    // Remembering the rule and its inputs lets the rule move the layer again when those inputs
    // change. A transition straight to a state drops that link.
    if (routed) {
      run.rule = t.to.index;
      run.byTrigger = routed->byTrigger;
      run.seen = snapshot(L.rules[t.to.index], reader);
    } else {
      run.rule.reset();
      run.byTrigger = false;
      run.seen.clear();
    }
    moved = true;
    break;
  }

  // The rule that chose the state decides again when what it reads changes.
  if (!moved && run.rule) {
    const sm::Rule& rule = L.rules[*run.rule];
    bool decide = false;
    if (run.byTrigger) {
      // A state a trigger chose stays until its clip ends.
      if (step.atEnd && !fading) {
        decide = true;
        run.byTrigger = false;
      }
    } else {
      // A fired trigger the rule reads, a changed input record, or a snapshot of the wrong size
      // makes it decide.
      for (std::size_t input : rule.triggers) decide = decide || reader.fired(input);
      for (std::size_t k = 0; k < rule.reads.size() && !decide; ++k)
        decide = run.seen.size() != rule.reads.size() || reader.value(rule.reads[k]) != run.seen[k];
    }
    if (decide) {
      run.seen = snapshot(rule, reader);
      const auto r = route(layer, *run.rule, reader, out.notices);
      // When the rule answers nothing or the current state, any waiting move is dropped.
      if (!r || r->state == run.state) {
        run.pending.reset();
      } else {
        sm::PendingMove p{r->state, rowLabel(L, *r), L.rules[r->rule].rows[r->row].durationS,
                          L.rules[r->rule].rows[r->row].curve, r->byTrigger};
        // With `waitForEnd`, the move is kept and made only when the current clip reaches its end,
        // which can be this same tick.
        if (L.rules[r->rule].waitForEnd) run.pending = std::move(p);
        else {
          move(p.state, p.label, p.durationS, p.curve, false, nullptr);
          run.byTrigger = p.byTrigger;
          moved = true;
        }
      }
    }
    // `reached` with no exit time waits for the clip's end, or passes at once for a clipless
    // state.
    if (!moved && run.pending && reached(std::nullopt)) {
      const sm::PendingMove p = *run.pending;
      move(p.state, p.label, p.durationS, p.curve, false, nullptr);
      run.byTrigger = p.byTrigger;
    }
  }

  // 6. The layer's pose.
  const sm::State& now = L.states[run.state];
  // `target` and `source` are scratch buffers reused across ticks.
  target.clear();
  sampleState(*this, now, run.clipTime, target);
  if (run.fade.active) {
    // A fade is active only with a positive duration, so the division is defined.
    const double w = crossfadeWeight(run.fade.curve, run.fade.elapsed / run.fade.duration);
    if (run.fade.frozen) {
      blendPoses(run.fade.frozenPose, target, w, run.pose);
    } else {
      source.clear();
      sampleState(*this, L.states[run.fade.source], run.fade.sourceTime, source);
      blendPoses(source, target, w, run.pose);
    }
  } else {
    // Swapping hands the sampled pose over without copying. The old pose left in `target` is
    // cleared on the next tick.
    run.pose.swap(target);
  }
}

// Each source write is blended with the target write to the same pointer, or kept as is if there
// is none. Target writes no source touched are moved to the end, so `to` is left partly
// moved-from. Rotation pointers blend as quaternions.
void StateMachine::Impl::blendPoses(const Pose& from, Pose& to, double w, Pose& out) {
  blendMarks.newRound();
  // Marks each target pointer with its index, so that each source write finds its match without a
  // search.
  for (std::size_t i = 0; i < to.size(); ++i) blendMarks.set(to[i].pointer, i);
  used.assign(to.size(), 0);
  out.clear();
  out.reserve(from.size() + to.size());
  for (const PoseWrite& f : from) {
    const std::ptrdiff_t at = blendMarks.find(f.pointer);
    if (at < 0) {
      out.push_back(f);
      continue;
    }
    used[static_cast<std::size_t>(at)] = 1;
    const bool quaternion = clips && isRotationPointer(clips->pointerText(f.pointer));
    out.push_back(PoseWrite{f.pointer, blendPose(f.value, to[static_cast<std::size_t>(at)].value, w, quaternion)});
  }
  for (std::size_t i = 0; i < to.size(); ++i)
    if (!used[i]) out.push_back(std::move(to[i]));
}

// Writes already in `out` are marked first, so a layer's value for the same pointer overwrites
// them instead of adding a duplicate. Layers run in index order, so the last layer has the final
// word.
void StateMachine::tick(double dt, std::uint64_t tickNumber, const InputReader& inputs, SmTickOutput& out) {
  Impl& impl = *impl_;
  if (impl.layers.empty()) return;
  impl.refreshContext(inputs);
  impl.mergeMarks.newRound();
  for (std::size_t k = 0; k < out.writes.size(); ++k) impl.mergeMarks.set(out.writes[k].pointer, k);
  for (std::size_t i = 0; i < impl.layers.size(); ++i) {
    impl.tickLayer(i, dt, tickNumber, inputs, out);
    // 7. A higher layer's value replaces a lower one's.
    for (const PoseWrite& w : impl.layers[i].run.pose) {
      const std::ptrdiff_t at = impl.mergeMarks.find(w.pointer);
      if (at >= 0) {
        out.writes[static_cast<std::size_t>(at)].value = w.value;
      } else {
        impl.mergeMarks.set(w.pointer, out.writes.size());
        out.writes.push_back(w);
      }
    }
  }
  out.layerProgress = layerClipProgress();
}

std::string_view StateMachine::pointerText(PointerId id) const {
  // Without a clip source, this gives an empty view.
  return impl_->clips ? impl_->clips->pointerText(id) : std::string_view();
}

void StateMachine::reset(const InputReader& defaults, std::vector<std::string>& notices) {
  Impl& impl = *impl_;
  if (impl.layers.empty()) return;
  impl.refreshContext(defaults);
  // Clearing standing errors means any problem still present after reset is reported anew.
  impl.standingErrors.clear();
  for (std::size_t i = 0; i < impl.layers.size(); ++i) impl.enterInitial(i, defaults, notices, true);
}

std::size_t StateMachine::layerCount() const { return impl_->layers.size(); }

std::optional<std::string> StateMachine::layerId(std::size_t i) const {
  if (i >= impl_->layers.size()) return std::nullopt;
  return impl_->layers[i].id;
}

std::optional<std::string> StateMachine::layerName(std::size_t i) const {
  if (i >= impl_->layers.size()) return std::nullopt;
  return impl_->layers[i].name;
}

std::optional<std::string> StateMachine::layerCurrentState(std::size_t i) const {
  if (i >= impl_->layers.size()) return std::nullopt;
  const auto& L = impl_->layers[i];
  return L.states[L.run.state].id;
}

// The current state and clip progress shown are those of the last, highest layer.
std::optional<std::string> StateMachine::currentState() const {
  if (impl_->layers.empty()) return std::nullopt;
  return layerCurrentState(impl_->layers.size() - 1);
}

double StateMachine::clipProgress() const {
  if (impl_->layers.empty()) return 0;
  return impl_->progress(impl_->layers.size() - 1);
}

std::vector<double> StateMachine::layerClipProgress() const {
  std::vector<double> p;
  for (std::size_t i = 0; i < impl_->layers.size(); ++i) p.push_back(impl_->progress(i));
  return p;
}

}  // namespace orbel::core
