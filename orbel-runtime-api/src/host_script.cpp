// Host scripts (`advance`): a recorded run of host calls — input writes and
// clock steps — replayed against the handle in one call, with the output of
// every frame gathered into one record.
//
// The whole script is read and shape-checked before anything runs, so a script
// that does not parse changes nothing. Problems met while it runs (a value the
// scene refuses, an event that never comes) stop it at that step; what ran
// before stays run and is reported.
//
// Bounds, so that no script can hang or exhaust the host:
// - at most kMaxScriptSteps steps (longer scripts are refused before running);
// - a tick step runs at most 60 ticks however far it moves the clock (the
//   frame clock skips ahead), and the clock saturates instead of wrapping;
// - once a call has run kMaxScriptTicks ticks, the script stops at the step it
//   has reached (a tick step begun under the budget still runs its due ticks,
//   at most 60), and the host continues from `endNs` with the rest.
//
// Waits: a wait runs the scene's next tick at the reading where that tick is
// nominally due (its nominal time after the clock's origin), one tick at a
// time, so every iteration runs exactly one tick. It runs out when the next
// tick's reading would lie more than `maxMs` after the reading the wait began
// at: a wait counts every tick whose time falls within `maxMs`, boundaries
// included, and leaves the clock at the last tick it ran. Only events reported
// by the wait's own ticks end it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orbel/runtime_api/handle.h"
#include "orbel/runtime_api/json_text.h"

namespace orbel::runtime_api {

namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kMaxShownDepth = 16;
constexpr std::size_t kMaxShownChars = 200;
// Deeper scripts are refused before they are parsed into a document.
constexpr std::size_t kMaxNesting = 64;

[[noreturn]] void parseFailure(const std::string& message) { throw RuntimeError("hostScript.parse", message); }

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

// How deep arrays and objects nest, counted without recursion.
std::size_t nestingDepth(const OJson& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const OJson*, std::size_t>> todo = {{&root, 1}};
  while (!todo.empty()) {
    const auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth > deepest) deepest = depth;
    if (depth > kMaxShownDepth) return depth;
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// A script value as messages show it: its JSON text, shortened when long.
std::string shown(const OJson& v) {
  if (nestingDepth(v) > kMaxShownDepth) return std::string("an ") + v.type_name() + " nested too deep to show";
  std::string text = v.dump(-1, ' ', false, OJson::error_handler_t::replace);
  if (text.size() > kMaxShownChars) {
    // Cut at a character boundary so the message stays valid UTF-8.
    std::size_t cut = kMaxShownChars;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "…";
  }
  return text;
}

std::string keyList(std::initializer_list<std::string_view> keys) {
  std::string out;
  for (auto k : keys) {
    if (!out.empty()) out += ", ";
    out += '`';
    out += k;
    out += '`';
  }
  return out;
}

// Closed records: a key the step kind does not know is a mistake in the script.
void onlyKeys(const OJson& record, std::initializer_list<std::string_view> keys, const std::string& where,
              const std::string& prefix = "") {
  for (auto it = record.begin(); it != record.end(); ++it) {
    bool known = false;
    for (auto k : keys) known = known || it.key() == k;
    if (!known) parseFailure(where + ": unknown field `" + prefix + it.key() + "`, expected one of " + keyList(keys));
  }
}

bool isFinite(const OJson& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// A host value: a number, a boolean, a string or an array of numbers.
bool isHostValue(const OJson& v) {
  if (v.is_boolean() || v.is_string()) return true;
  if (v.is_number()) return isFinite(v);
  if (!v.is_array()) return false;
  for (const auto& e : v)
    if (!isFinite(e)) return false;
  return true;
}

std::uint64_t millisToNanos(double ms) {
  const double ns = ms * 1'000'000.0;
  if (ns >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(std::floor(ns + 0.5));
}

// A non-negative, finite number of milliseconds.
double millisField(const OJson& step, const char* key, const std::string& where) {
  const OJson& v = step[key];
  if (!v.is_number()) parseFailure(where + ": `" + key + "` must be a number of milliseconds, got " + shown(v));
  const double ms = v.get<double>();
  if (!std::isfinite(ms) || ms < 0)
    parseFailure(where + ": `" + key + "` must be a finite number of milliseconds, 0 or more (got " + shown(v) + ")");
  return ms;
}

const std::string& stringField(const OJson& record, const char* key, const std::string& where,
                               const std::string& what) {
  auto it = record.find(key);
  if (it == record.end()) parseFailure(where + " needs `" + key + "` (" + what + ")");
  if (!it->is_string()) parseFailure(where + ": `" + key + "` must be " + what + ", got " + shown(*it));
  return it->get_ref<const std::string&>();
}

void numberField(const OJson& record, const char* key, const std::string& where) {
  auto it = record.find(key);
  if (it == record.end()) parseFailure(where + " needs `" + key + "` (a number)");
  if (!isFinite(*it)) parseFailure(where + ": `" + key + "` must be a finite number, got " + shown(*it));
}

// `where` is the step and the field's path up to its closing backquote.
std::vector<std::string> nameList(const OJson& v, const std::string& where, const char* what) {
  if (!v.is_array()) parseFailure(where + "` must be an array of " + what + "s, got " + shown(v));
  std::vector<std::string> names;
  names.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_string())
      parseFailure(where + "[" + std::to_string(i) + "]` must be a " + what + " (a string), got " + shown(v[i]));
    names.push_back(v[i].get<std::string>());
  }
  return names;
}

enum class ImageStepKind { Empty, Loading, Failed, Loaded };

struct ImageStep {
  ImageStepKind kind = ImageStepKind::Empty;
  std::string input;
  std::string reason;
  const OJson* width = nullptr;
  const OJson* height = nullptr;
};

struct Step {
  bool wait = false;
  // A tick step.
  std::uint64_t deltaNs = 0;
  const OJson* bindings = nullptr;
  std::vector<std::string> triggers;
  std::vector<ImageStep> images;
  std::vector<std::pair<std::string, const OJson*>> bindInput;
  std::vector<std::string> unbindInput;
  const OJson* viewport = nullptr;
  const OJson* pointer = nullptr;
  bool resume = false;
  const OJson* scroll = nullptr;
  // A wait step.
  std::string until;
  double maxMs = 0;
  std::uint64_t maxNs = 0;
};

ImageStep parseImageStep(const OJson& v, const std::string& where) {
  if (!v.is_object())
    parseFailure(where + " must be an object with `kind` and `input`, got " + shown(v));
  ImageStep image;
  const std::string& kind = stringField(v, "kind", where, "`empty`, `loading`, `failed` or `loaded`");
  image.input = stringField(v, "input", where, "the image input's name");
  if (kind == "empty" || kind == "loading") {
    image.kind = kind == "empty" ? ImageStepKind::Empty : ImageStepKind::Loading;
    onlyKeys(v, {"kind", "input"}, where);
  } else if (kind == "failed") {
    image.kind = ImageStepKind::Failed;
    image.reason = stringField(v, "reason", where, "why loading failed");
    onlyKeys(v, {"kind", "input", "reason"}, where);
  } else if (kind == "loaded") {
    image.kind = ImageStepKind::Loaded;
    for (const char* side : {"width", "height"})
      if (!v.contains(side)) parseFailure(where + " needs `" + side + "` (the picture's size in pixels)");
    image.width = &v["width"];
    image.height = &v["height"];
    onlyKeys(v, {"kind", "input", "width", "height"}, where);
  } else {
    parseFailure(where + ": `kind` must be `empty`, `loading`, `failed` or `loaded`, got " + shown(v["kind"]));
  }
  return image;
}

void parseInputs(const OJson& inputs, Step& step, const std::string& where) {
  if (!inputs.is_object()) parseFailure(where + ": `inputs` must be an object, got " + shown(inputs));
  onlyKeys(inputs,
           {"bindings", "triggers", "images", "bindInput", "unbindInput", "viewport", "pointer", "resume", "scroll"},
           where, "inputs.");
  const std::string in = where + ": `inputs.";
  if (auto it = inputs.find("bindings"); it != inputs.end()) {
    if (!it->is_object()) parseFailure(in + "bindings` must be an object of input names to values, got " + shown(*it));
    step.bindings = &*it;
  }
  if (auto it = inputs.find("triggers"); it != inputs.end())
    step.triggers = nameList(*it, in + "triggers", "trigger name");
  if (auto it = inputs.find("images"); it != inputs.end()) {
    if (!it->is_array()) parseFailure(in + "images` must be an array of picture steps, got " + shown(*it));
    for (std::size_t i = 0; i < it->size(); ++i)
      step.images.push_back(parseImageStep((*it)[i], in + "images[" + std::to_string(i) + "]`"));
  }
  if (auto it = inputs.find("bindInput"); it != inputs.end()) {
    if (!it->is_object())
      parseFailure(in + "bindInput` must be an object of input names to sources, got " + shown(*it));
    for (auto e = it->begin(); e != it->end(); ++e) {
      const std::string at = in + "bindInput." + e.key() + "`";
      const OJson& tie = e.value();
      if (tie.is_object()) {
        stringField(tie, "source", at, "`scroll-speed` or `scroll-position`");
        onlyKeys(tie, {"source", "from", "to"}, at);
      } else if (!tie.is_string()) {
        parseFailure(at + " must be a source name or a record with `source`, `from` and `to`, got " + shown(tie));
      }
      step.bindInput.emplace_back(e.key(), &tie);
    }
  }
  if (auto it = inputs.find("unbindInput"); it != inputs.end())
    step.unbindInput = nameList(*it, in + "unbindInput", "input name");
  if (auto it = inputs.find("viewport"); it != inputs.end()) {
    const std::string at = in + "viewport`";
    if (!it->is_object()) parseFailure(at + " must be an object with `width` and `height`, got " + shown(*it));
    numberField(*it, "width", at);
    numberField(*it, "height", at);
    if (auto cam = it->find("camera"); cam != it->end() && !cam->is_object() && !cam->is_null())
      parseFailure(at + ": `camera` must be a record with `position`, `rotation` and `yfov`, got " + shown(*cam));
    onlyKeys(*it, {"width", "height", "camera"}, at);
    step.viewport = &*it;
  }
  if (auto it = inputs.find("pointer"); it != inputs.end()) {
    const std::string at = in + "pointer`";
    if (!it->is_object()) parseFailure(at + " must be an object with `phase`, `x` and `y`, got " + shown(*it));
    const std::string& phase = stringField(*it, "phase", at, "`down`, `move`, `up` or `cancel`");
    if (phase != "down" && phase != "move" && phase != "up" && phase != "cancel")
      parseFailure(at + ": `phase` must be `down`, `move`, `up` or `cancel`, got " + shown((*it)["phase"]));
    numberField(*it, "x", at);
    numberField(*it, "y", at);
    if (auto kind = it->find("kind"); kind != it->end()) {
      const std::string& k = stringField(*it, "kind", at, "`mouse`, `pen` or `touch`");
      if (k != "mouse" && k != "pen" && k != "touch")
        parseFailure(at + ": `kind` must be `mouse`, `pen` or `touch`, got " + shown(*kind));
    }
    onlyKeys(*it, {"phase", "x", "y", "kind"}, at);
    step.pointer = &*it;
  }
  if (auto it = inputs.find("resume"); it != inputs.end()) {
    if (!it->is_boolean()) parseFailure(in + "resume` must be a boolean, got " + shown(*it));
    step.resume = it->get<bool>();
  }
  if (auto it = inputs.find("scroll"); it != inputs.end()) {
    const std::string at = in + "scroll`";
    if (!it->is_object())
      parseFailure(at + " must be an object with `offset`, `extent`, `sceneTop` and `sceneHeight`, got " + shown(*it));
    for (const char* key : {"offset", "extent", "sceneTop", "sceneHeight"})
      if (!it->contains(key)) parseFailure(at + " needs `" + key + "`");
    onlyKeys(*it, {"offset", "extent", "sceneTop", "sceneHeight"}, at);
    step.scroll = &*it;
  }
}

Step parseStep(const OJson& v, std::size_t index) {
  const std::string where = "step " + std::to_string(index);
  if (!v.is_object())
    parseFailure(where + " is " + shown(v) +
                 ", not a step: a tick step is {\"deltaMs\": …, \"inputs\": {…}} and a wait step {\"until\": …, "
                 "\"maxMs\": …}");
  Step step;
  const bool tick = v.contains("deltaMs"), wait = v.contains("until");
  if (tick && wait) parseFailure(where + " has both `deltaMs` (a tick step) and `until` (a wait step)");
  if (tick) {
    onlyKeys(v, {"deltaMs", "inputs"}, where);
    step.deltaNs = millisToNanos(millisField(v, "deltaMs", where));
    if (auto it = v.find("inputs"); it != v.end()) parseInputs(*it, step, where);
    return step;
  }
  if (wait) {
    onlyKeys(v, {"until", "maxMs"}, where);
    step.wait = true;
    step.until = stringField(v, "until", where, "an event id");
    if (!v.contains("maxMs")) parseFailure(where + " waits without `maxMs` (the most milliseconds to wait)");
    step.maxMs = millisField(v, "maxMs", where);
    step.maxNs = millisToNanos(step.maxMs);
    return step;
  }
  parseFailure(where + " has neither `deltaMs` (a tick step) nor `until` (a wait step)");
}

std::vector<Step> parseScript(const OJson& script) {
  if (!script.is_array()) parseFailure("a host script is a JSON array of steps, got " + shown(script));
  if (script.size() > RuntimeHandle::kMaxScriptSteps)
    parseFailure("a host script holds at most " + std::to_string(RuntimeHandle::kMaxScriptSteps) + " steps, got " +
                 std::to_string(script.size()) + " — split it over several advance calls");
  std::vector<Step> steps;
  steps.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) steps.push_back(parseStep(script[i], i));
  return steps;
}

std::uint64_t startReadingOf(const OJson& reading) {
  if (reading.is_number_unsigned()) return reading.get<std::uint64_t>();
  if (reading.is_number_integer()) {
    const auto i = reading.get<std::int64_t>();
    return i < 0 ? 0 : static_cast<std::uint64_t>(i);
  }
  if (reading.is_number_float()) return clockReadingFromNumber(reading.get<double>());
  throw RuntimeError("argument.invalid",
                     std::string("advance takes a host clock reading in nanoseconds (a number), got ") +
                         reading.type_name());
}

// An input refusal met while the script runs: the step stops there.
struct Stop {
  std::string reason;
};

}  // namespace

OJson RuntimeHandle::advance(const OJson& startReading, std::string_view scriptJson) {
  ensureLive();
  if (jsonTextNesting(scriptJson) > kMaxNesting)
    parseFailure("the host script nests deeper than " + std::to_string(kMaxNesting) + " levels");
  OJson script;
  try {
    script = OJson::parse(scriptJson.begin(), scriptJson.end());
  } catch (const nlohmann::json::exception& e) {  // syntax, or a number out of range
    // The library's message starts with its own error tag; the rest is the detail.
    std::string detail = e.what();
    if (auto cut = detail.find("] "); detail.rfind("[json.exception", 0) == 0 && cut != std::string::npos)
      detail.erase(0, cut + 2);
    parseFailure("the host script is not JSON: " + detail);
  }
  return advanceSteps(startReading, script);
}

OJson RuntimeHandle::advanceSteps(const OJson& startReading, const OJson& script) {
  ensureLive();
  std::uint64_t now = startReadingOf(startReading);
  const std::vector<Step> steps = parseScript(script);

  clearFrameRecords();
  std::uint64_t ticks = 0;

  // One frame at `reading`: the due ticks, at most 60.
  auto frameAt = [&](std::uint64_t reading) {
    const TickRange range = clock_.advance(reading);
    for (std::uint64_t i = 0; i < range.count; ++i) runTick(range.first + i);
    ticks += range.count;
    return range.count;
  };

  auto declaresEvent = [&](const std::string& id) {
    const OJson& m = manifest();
    auto events = m.find("events");
    if (events == m.end() || !events->is_array()) return false;
    for (const auto& e : *events)
      if (e.is_object() && e.contains("id") && e["id"] == id) return true;
    return false;
  };

  // Applies a tick step's inputs in their fixed order; a refusal stops the step.
  auto applyInputs = [&](const Step& step) {
    try {
      if (step.bindings) {
        for (auto it = step.bindings->begin(); it != step.bindings->end(); ++it) {
          if (!isHostValue(it.value()))
            throw Stop{"binding '" + it.key() + "': " + shown(it.value()) +
                       " is not a value — a number, bool, string or array of numbers"};
          inputs_.setBinding(it.key(), it.value());
        }
      }
      for (const std::string& name : step.triggers) {
        if (auto i = inputs_.indexOf(name); i && inputs_.spec(*i).kind != ValueKind::Trigger)
          throw Stop{"\"" + name + "\" is not a trigger (kind: " + std::string(valueKindName(inputs_.spec(*i).kind)) +
                     ")"};
        inputs_.trigger(name);
      }
      for (const ImageStep& image : step.images) {
        switch (image.kind) {
          case ImageStepKind::Empty: clearImage(image.input); break;
          case ImageStepKind::Loading: imageLoading(image.input); break;
          case ImageStepKind::Failed: imageFailed(image.input, image.reason); break;
          case ImageStepKind::Loaded: setImage(image.input, *image.width, *image.height); break;
        }
      }
      for (const auto& [name, tie] : step.bindInput) {
        if (tie->is_string()) {
          bindInput(name, *tie, OJson());
        } else {
          OJson mapping = OJson::object();
          for (const char* key : {"from", "to"})
            if (tie->contains(key)) mapping[key] = (*tie)[key];
          bindInput(name, (*tie)["source"], mapping);
        }
      }
      for (const std::string& name : step.unbindInput) unbindInput(name);
      if (step.viewport) {
        const OJson& v = *step.viewport;
        setViewport(v["width"].get<double>(), v["height"].get<double>(), v.value("camera", OJson()));
      }
      if (step.pointer) {
        const OJson& v = *step.pointer;
        pointer(v["phase"].get_ref<const std::string&>(), v["x"].get<double>(), v["y"].get<double>(),
                v.value("kind", std::string("mouse")));
      }
      if (step.resume) resume();
      if (step.scroll) {
        double v[4];
        int k = 0;
        for (const char* key : {"offset", "extent", "sceneTop", "sceneHeight"}) {
          const OJson& x = (*step.scroll)[key];
          if (!x.is_number())
            throw Stop{"scroll: every value must be a finite number (got " + std::string(key) + " " + shown(x) + ")"};
          v[k++] = x.get<double>();
        }
        scroll(v[0], v[1], v[2], v[3]);
      }
    } catch (const RuntimeError& e) {
      throw Stop{e.message()};
    }
  };

  OJson stopped;  // null while the script runs to its end
  auto stopAt = [&](std::size_t index, std::string reason) {
    stopped = OJson::object();
    stopped["step"] = index;
    stopped["reason"] = std::move(reason);
  };
  const std::string overBudget = "the script reached " + std::to_string(kMaxScriptTicks) +
                                 " ticks (10 minutes of scene time), the most one advance call runs — continue "
                                 "from endNs with the rest";

  for (std::size_t index = 0; index < steps.size() && stopped.is_null(); ++index) {
    const Step& step = steps[index];
    if (ticks >= kMaxScriptTicks) {
      stopAt(index, overBudget);
      break;
    }
    if (!step.wait) {
      try {
        applyInputs(step);
      } catch (const Stop& s) {
        stopAt(index, s.reason);
        break;
      }
      now = saturatingAdd(now, step.deltaNs);
      frameAt(now);
      continue;
    }

    if (!declaresEvent(step.until)) {
      stopAt(index, "unknown event: \"" + step.until + "\"");
      break;
    }
    const std::uint64_t waitStart = now;
    bool reported = false;
    while (!reported) {
      if (ticks >= kMaxScriptTicks) {
        stopAt(index, overBudget);
        break;
      }
      // The reading at which the next tick is nominally due.
      std::uint64_t next = now;
      if (const auto origin = clock_.origin()) {
        const std::uint64_t tick = clock_.lastTick() ? *clock_.lastTick() + 1 : 0;
        next = saturatingAdd(saturatingAdd(*origin, clock_.pausedNs()), nominalTickNs(tick));
        if (next < now) next = now;
      }
      if (next - waitStart > step.maxNs) break;
      now = next;
      const std::size_t seen = frameEvents_.size();
      // A saturated clock has no further tick to run: the wait cannot go on.
      if (frameAt(now) == 0) break;
      for (std::size_t i = seen; i < frameEvents_.size() && !reported; ++i)
        reported = frameEvents_[i].contains("name") && frameEvents_[i]["name"] == step.until;
    }
    if (!reported && stopped.is_null())
      stopAt(index, "the scene did not report '" + step.until + "' within " + formatNumber(step.maxMs) + " ms");
  }

  OJson result = OJson::object();
  result.get_ref<OJson::object_t&>().reserve(7);  // growing would copy the records already in it
  result["endNs"] = now;
  result["ticks"] = ticks;
  result["mutations"] = output_.take();
  result["diagnostics"] = std::move(frameDiagnostics_);
  result["events"] = std::move(frameEvents_);
  result["stateChanges"] = std::move(frameStateChanges_);
  result["stopped"] = std::move(stopped);
  return result;
}

}  // namespace orbel::runtime_api
