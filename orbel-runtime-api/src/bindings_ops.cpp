// One table of the stateless catalogue, graph and audio operations: name,
// argument count and the handler. A new operation is one row here.
#include "orbel/runtime_api/bindings_ops.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "orbel/core/audio.h"
#include "orbel/core/bindings_graph.h"
#include "orbel/core/catalogue.h"
#include "orbel/runtime_api/schema_ops.h"
#include "orbel/schema/manifest.h"

namespace orbel::runtime_api {
namespace {

using OJson = nlohmann::ordered_json;

// Every argument fault becomes an `argument.invalid` BoundaryError whose message starts with the
// operation name.
[[noreturn]] void badArgument(std::string_view op, const std::string& why) {
  throw BoundaryError("argument.invalid", std::string(op) + ": " + why);
}

// One call's operation name and argument list. Indices are zero-based, but messages count from 1.
// Each handler reads only indices below its row's minimum count, which bindingsCall has already
// checked.
struct Args {
  std::string_view op;
  const OJson& list;
  std::string text(std::size_t i) const {
    if (!list[i].is_string()) badArgument(op, "argument " + std::to_string(i + 1) + " must be text");
    return list[i].get<std::string>();
  }
  double number(std::size_t i) const {
    if (!list[i].is_number()) badArgument(op, "argument " + std::to_string(i + 1) + " must be a number");
    return list[i].get<double>();
  }
  // A manifest as JSON text or as the record, read as the runtime reads it.
  OJson manifest(std::size_t i) const {
    // A string is taken as manifest text; any other JSON value is dumped back to text, so both
    // forms go through the same schema parse.
    const std::string text = list[i].is_string() ? list[i].get<std::string>() : list[i].dump();
    try {
      return schema::parseManifest(text);
    } catch (const std::exception& e) {
      throw BoundaryError("bindings.manifest", std::string(op) + ": manifest parse: " + e.what());
    }
  }
};

// The Sound window's own songs, outside any running scene.
core::AudioInputs& displayAudio() {
  // A single process-wide store, created on first use and shared by every display-audio call,
  // apart from any scene handle.
  static core::AudioInputs store;
  return store;
}

// The editor's long-lived catalogues, by the number `sceneCatalogueNew`
// answered; the editor keeps at most a few and frees the ones it drops.
struct SceneCatalogues {
  // `next` only grows, so a freed id is not handed out again.
  std::map<std::uint32_t, core::SceneCatalogue> byId;
  std::uint32_t next = 1;
};
SceneCatalogues& sceneCatalogues() {
  static SceneCatalogues store;
  return store;
}

core::SceneCatalogue& sceneCatalogueAt(const Args& a) {
  const OJson& id = a.list[0];
  auto& store = sceneCatalogues().byId;
  // An id that is not an unsigned number, such as text or a negative number, is treated like an
  // unknown one.
  const auto it = id.is_number_unsigned() ? store.find(id.get<std::uint32_t>()) : store.end();
  if (it == store.end()) badArgument(a.op, "argument 1 names no SceneCatalogue (never made, or freed)");
  return it->second;
}

// The base of each pointer of argument 2 in a catalogue; null where one names no property.
template <class Catalogue>
OJson basesOf(const Catalogue& cat, const Args& a) {
  if (!a.list[1].is_array()) badArgument(a.op, "argument 2 must be a list of pointers");
  OJson out = OJson::array();
  for (const OJson& p : a.list[1]) {
    auto base = p.is_string() ? cat.baseOf(p.get<std::string>()) : std::nullopt;
    out.push_back(base ? *base : OJson());
  }
  return out;
}

// Each sample must be a number and is narrowed from double to float.
std::vector<float> samplesOf(const Args& a, std::size_t i) {
  if (!a.list[i].is_array()) badArgument(a.op, "argument " + std::to_string(i + 1) + " must be a list of samples");
  std::vector<float> out;
  out.reserve(a.list[i].size());
  for (const OJson& s : a.list[i]) {
    if (!s.is_number()) badArgument(a.op, "argument " + std::to_string(i + 1) + " must be a list of samples");
    out.push_back(static_cast<float>(s.get<double>()));
  }
  return out;
}

// Null when the input has no track or the time maps to no frame. Otherwise it gives the frame, the
// sample rate and, for each analysed channel, its kAudioBins spectrum bytes as a list of numbers.
OJson spectrumAt(const core::AudioInputs& audio, const std::string& input, double seconds) {
  const auto frame = audio.frameAt(input, seconds);
  const core::AudioTrack* t = audio.track(input);
  if (!frame || !t) return nullptr;
  OJson channels = OJson::array();
  for (std::size_t c = 0; c < t->analysedChannels(); ++c) {
    const std::uint8_t* s = t->spectrum(*frame, c);
    channels.push_back(std::vector<int>(s, s + core::kAudioBins));
  }
  return OJson{{"frame", *frame}, {"sampleRate", t->sampleRate()}, {"channels", std::move(channels)}};
}

// The argument counts are inclusive bounds. `run` is a plain function pointer, so each table entry
// must be a lambda without captures.
struct Operation {
  std::string_view name;
  std::size_t minArgs, maxArgs;
  OJson (*run)(const Args&);
};

// Built once on first use; bindingsCall searches it by name in table order.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      // the property catalogue
      {"propertyCatalogue", 1, 1,
       [](const Args& a) { return core::PropertyCatalogue::build(a.manifest(0)).toJson(); }},
      {"propertyAt", 2, 2,
       [](const Args& a) {
         // The catalogue is built from scratch on every call; the scene catalogues below persist
         // between calls.
         const auto cat = core::PropertyCatalogue::build(a.manifest(0));
         const core::PropertyEntry* e = cat.entryAt(a.text(1));
         return e ? e->toJson() : OJson();
       }},
      {"propertyBases", 2, 2,
       [](const Args& a) { return basesOf(core::PropertyCatalogue::build(a.manifest(0)), a); }},
      {"propertyKinds", 0, 0,
       [](const Args&) {
         OJson out = OJson::array();
         for (const core::PropertyKind& k : core::propertyKinds())
           out.push_back(OJson{{"key", core::propertyKindKey(k)},
                               {"label", core::propertyKindLabel(k)},
                               {"section", std::string(k.section)},
                               {"since", std::string(k.since)}});
         return out;
       }},
      {"catalogueSections", 0, 0,
       [](const Args&) {
         OJson out = OJson::array();
         for (std::string_view s : core::PropertyCatalogue::sections()) out.push_back(std::string(s));
         return out;
       }},
      // the incremental catalogue
      {"sceneCatalogueNew", 1, 1,
       [](const Args& a) {
         SceneCatalogues& store = sceneCatalogues();
         const std::uint32_t id = store.next++;
         // The first argument is handed to SceneCatalogue as raw JSON, without going through the
         // manifest parse of Args.
         store.byId.emplace(id, core::SceneCatalogue(a.list[0]));
         return OJson(id);
       }},
      {"sceneCatalogueUpdate", 2, 2, [](const Args& a) { return OJson(sceneCatalogueAt(a).update(a.list[1])); }},
      {"sceneCatalogueEntryAt", 2, 2,
       [](const Args& a) {
         const core::PropertyEntry* e = sceneCatalogueAt(a).entryAt(a.text(1));
         return e ? e->toJson() : OJson();
       }},
      {"sceneCatalogueBases", 2, 2,
       [](const Args& a) { return basesOf(sceneCatalogueAt(a), a); }},
      {"sceneCatalogueFree", 1, 1,
       [](const Args& a) {
         const OJson& id = a.list[0];
         // True only when an entry was erased; freeing an unknown or already freed id answers
         // false, not an error.
         return OJson(id.is_number_unsigned() && sceneCatalogues().byId.erase(id.get<std::uint32_t>()) > 0);
       }},
      // the bindings graph
      {"graphProblems", 1, 1,
       [](const Args& a) {
         const OJson m = a.manifest(0);
         const auto cat = core::PropertyCatalogue::build(m);
         // The graph is compiled against the scene derived from the manifest and its catalogue,
         // the same three steps that graphNodePorts and graphComputedInputs repeat.
         const auto g = core::BindingsGraph::compile(m, core::graphSceneOf(m, cat));
         OJson out = OJson::array();
         for (const auto& p : g.problems()) out.push_back(p.toJson());
         return out;
       }},
      {"graphLinkProblem", 5, 5,
       [](const Args& a) {
         return core::graphLinkProblem(a.manifest(0), a.text(1), a.text(2), a.text(3), a.text(4));
       }},
      {"graphKindProblem", 2, 2,
       [](const Args& a) {
         try {
           return core::graphKindProblem(a.text(0), a.text(1));
         } catch (const std::invalid_argument& e) {
           // A kind text the core rejects with invalid_argument is reported as a bad argument.
           badArgument(a.op, e.what());
         }
       }},
      {"graphNodePorts", 1, 1,
       [](const Args& a) {
         const OJson m = a.manifest(0);
         const auto cat = core::PropertyCatalogue::build(m);
         const auto g = core::BindingsGraph::compile(m, core::graphSceneOf(m, cat));
         OJson out = OJson::object();
         for (const auto& n : g.nodePorts()) {
           auto list = [](const std::vector<core::GraphPortInfo>& ports) {
             OJson l = OJson::array();
             for (const auto& p : ports)
               l.push_back(OJson{{"name", p.name},
                                 {"kind", std::string(core::graphKindName(p.kind))},
                                 {"linked", p.linked},
                                 {"value", p.value},
                                 {"options", p.options}});
             return l;
           };
           // The answer is keyed by node name, each entry holding its input and output ports.
           out[n.node] = OJson{{"inputs", list(n.inputs)}, {"outputs", list(n.outputs)}};
         }
         return out;
       }},
      {"graphComputedInputs", 1, 1,
       [](const Args& a) {
         const OJson m = a.manifest(0);
         const auto cat = core::PropertyCatalogue::build(m);
         const auto scene = core::graphSceneOf(m, cat);
         const auto g = core::BindingsGraph::compile(m, scene);
         OJson out = OJson::array();
         // computedInputs yields indices into the scene's inputs; they are answered as input ids.
         for (std::size_t i : g.computedInputs()) out.push_back(scene.inputs[i].id);
         return out;
       }},
      {"migrateBindingsGraph", 1, 1,
       [](const Args& a) {
         try {
           return core::migrateBindingsGraph(a.manifest(0));
         } catch (const std::runtime_error& e) {
           // Migration failures get their own `bindings.migrate` kind.
           throw BoundaryError("bindings.migrate", e.what());
         }
       }},
      // audio
      {"audioVariableReferences", 2, 2,
       [](const Args& a) { return core::audioVariableReferences(a.manifest(0), a.text(1)); }},
      {"renameAudioVariable", 3, 3,
       [](const Args& a) { return core::renameAudioVariable(a.manifest(0), a.text(1), a.text(2)); }},
      {"displayAudioBegin", 4, 4,
       [](const Args& a) {
         std::vector<std::string> notices;
         displayAudio().begin(a.text(0), a.number(1), a.number(2), a.text(3), notices);
         // Notices gathered during the call are the answer, as a list of texts.
         return OJson(notices);
       }},
      {"displayAudioAppend", 3, 3,
       [](const Args& a) {
         std::vector<std::string> notices;
         displayAudio().append(a.text(0), a.number(1), samplesOf(a, 2), notices);
         return OJson(notices);
       }},
      {"displayAudioEnd", 1, 1, [](const Args& a) { return displayAudio().end(a.text(0)), OJson(); }},
      {"displayAudioDrop", 1, 1, [](const Args& a) { return OJson(displayAudio().reset(a.text(0))); }},
      {"soundSpectrum", 2, 2, [](const Args& a) { return spectrumAt(displayAudio(), a.text(0), a.number(1)); }},
      {"soundOverview", 2, 2,
       [](const Args& a) {
         const std::string input = a.text(0);
         const double count = a.number(1);
         // The negated test also refuses NaN. The count must be a whole number from 0 to 100000.
         if (!(count >= 0) || count > 100000 || count != std::floor(count))
           badArgument(a.op, "argument 2 must be a whole number from 0 to 100000");
         const core::AudioTrack* t = displayAudio().track(input);
         OJson out = OJson::array();
         if (!t || t->frameCount() == 0) return out;
         for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
           // Frames are spread evenly by integer division: with 1000 frames and a count of 4, the
           // frames are 0, 250, 500 and 750.
           const std::size_t frame = i * t->frameCount() / static_cast<std::size_t>(count);
           double loud = 0;
           for (std::size_t c = 0; c < t->analysedChannels(); ++c)
             loud = std::max(loud, core::bandLoudness(t->spectrum(frame, c), t->sampleRate(), 0, 1e9,
                                                      core::AudioSampling::Peak));
           out.push_back(loud);
         }
         return out;
       }},
      {"soundProbeValues", 3, 3,
       [](const Args& a) {
         // The probes of one sound record heard at a song time, no decay.
         const OJson& sound = a.list[0];
         if (!sound.is_object()) badArgument(a.op, "argument 1 must be a sound record");
         const std::string input = a.text(1);
         const double seconds = a.number(2);
         core::AudioInputs& audio = displayAudio();
         const auto frame = audio.frameAt(input, seconds);
         const core::AudioTrack* t = audio.track(input);
         // "left" reads channel 0, "right" reads channel 1, and any other value, the default
         // "both" included, averages channels 0 and 1.
         const std::string channels = sound.value("channels", "both");
         OJson out = OJson::object();
         if (const auto it = sound.find("probes"); it != sound.end() && it->is_array())
           for (const OJson& p : *it) {
             const core::AudioProbe probe = core::AudioProbe::fromJson(p);
             double loud = 0;
             // Without a track or frame the loudness stays 0, but each probe still gets an entry
             // through its window.
             if (frame && t) {
               auto ch = [&](std::size_t c) {
                 return core::bandLoudness(t->spectrum(*frame, c), t->sampleRate(), probe.lowHz, probe.highHz,
                                           probe.sampling);
               };
               loud = channels == "left" ? ch(0) : channels == "right" ? ch(1) : (ch(0) + ch(1)) / 2;
             }
             // Entries are keyed by probe id, so a later probe with the same id overwrites an
             // earlier one.
             out[probe.id] = core::probeWindowValue(probe, loud) * probe.strength;
           }
         return out;
       }},
  };
  return table;
}

}  // namespace

// Operation names in table order.
std::vector<std::string_view> bindingsOperationNamesStateless() {
  std::vector<std::string_view> names;
  for (const auto& op : operations()) names.push_back(op.name);
  return names;
}

// The loop does not stop at the first match, so with two rows of one name the last row is used.
std::string bindingsCall(std::string_view op, std::string_view argsJson) {
  const Operation* found = nullptr;
  for (const auto& row : operations())
    if (row.name == op) found = &row;
  // Checks run in order: a known operation, then JSON text, then a list, then the argument count
  // for the row.
  if (!found) badArgument(op, "no such bindings operation");
  OJson args;
  try {
    args = OJson::parse(argsJson);
  } catch (const nlohmann::json::exception&) {
    badArgument(op, "the arguments are not JSON text");
  }
  if (!args.is_array()) badArgument(op, "the arguments must be a JSON list");
  if (args.size() < found->minArgs || args.size() > found->maxArgs)
    badArgument(op, "takes " +
                        (found->minArgs == found->maxArgs
                             ? std::to_string(found->minArgs)
                             : std::to_string(found->minArgs) + " to " + std::to_string(found->maxArgs)) +
                        " arguments, got " + std::to_string(args.size()));
  // The answer is dumped compactly, with invalid UTF-8 replaced instead of raising. AudioError
  // keeps its own kind, CatalogueError becomes `catalogue.refused`, and a JSON type error inside a
  // handler becomes a bad argument; a BoundaryError passes through unchanged.
  try {
    return found->run(Args{op, args}).dump(-1, ' ', false, OJson::error_handler_t::replace);
  } catch (const core::AudioError& e) {
    throw BoundaryError(e.kind(), e.what());
  } catch (const core::CatalogueError& e) {
    throw BoundaryError("catalogue.refused", e.what());
  } catch (const nlohmann::json::exception& e) {
    badArgument(op, std::string("an argument has the wrong shape (") + e.what() + ")");
  }
}

}  // namespace orbel::runtime_api
