/*
 * Builds the identifiers and enum variants an expression may use from a parsed manifest, plus
 * warnings. Each bindings entry with a string id becomes "bindings.<id>", and an enum binding also
 * lists its string options as variants. Sound data found anywhere under effectors, fields or
 * generators adds "audio.<input>.<probe id>" for each probe, in file order. Entries of the wrong
 * shape are skipped silently; the only diagnostics are warnings about one probe name declared with
 * different settings. The seeded flag is never set here.
 */
#include "orbel/expr/scope.h"

#include <map>

#include "orbel/schema/manifest.h"

namespace orbel::expr {
namespace {

using OJson = nlohmann::ordered_json;

// Sound data sits inside effectors (their params, or inline in a cloner's
// stack) and sound fields; a walk in document order finds every one and keeps
// "first declared" meaning the first in the file.
void collectSoundData(const OJson& value, std::vector<const OJson*>& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      // A sound object with a probes array is collected and not searched further; every other
      // value is searched recursively, so nesting depth does not matter.
      if (it.key() == "sound" && it->is_object() && it->contains("probes") && (*it)["probes"].is_array())
        out.push_back(&*it);
      else
        collectSoundData(*it, out);
    }
  } else if (value.is_array()) {
    for (const auto& e : value) collectSoundData(e, out);
  }
}

const OJson* findKey(const OJson& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

ExpressionScope expressionScopeOf(const OJson& manifest) {
  ExpressionScope result;
  if (const OJson* bindings = findKey(manifest, "bindings"); bindings && bindings->is_array()) {
    for (const auto& input : *bindings) {
      const OJson* id = findKey(input, "id");
      if (!id || !id->is_string()) continue;
      const std::string name = "bindings." + id->get<std::string>();
      result.scope.identifiers.push_back(name);
      const OJson* kind = findKey(input, "kind");
      // An enum whose options are missing or not an array still gets an entry, with an empty
      // variant list. Non-string options are dropped.
      if (kind && *kind == "enum") {
        std::vector<std::string> variants;
        if (const OJson* options = findKey(input, "options"); options && options->is_array())
          for (const auto& o : *options)
            if (o.is_string()) variants.push_back(o.get<std::string>());
        result.scope.enums.emplace(name, std::move(variants));
      }
    }
  }

  std::vector<const OJson*> sounds;
  for (const char* list : {"effectors", "fields", "generators"})
    if (const OJson* l = findKey(manifest, list)) collectSoundData(*l, sounds);
  std::map<std::string, const OJson*, std::less<>> declared;  // variable -> first probe
  for (const OJson* sound : sounds) {
    const OJson* input = findKey(*sound, "input");
    // A sound without a string input is read as input "music".
    const std::string inputName = input && input->is_string() ? input->get<std::string>() : "music";
    for (const auto& probe : (*sound)["probes"]) {
      const OJson* id = findKey(probe, "id");
      if (!id || !id->is_string()) continue;
      const std::string name = "audio." + inputName + "." + id->get<std::string>();
      // The first probe to declare a name wins. A later probe with identical settings is ignored
      // without comment.
      auto [it, fresh] = declared.emplace(name, &probe);
      if (fresh) {
        result.scope.identifiers.push_back(name);
      } else if (*it->second != probe) {
        const std::string warning = "'" + name + "' is declared by two probes with different settings — the first one is read";
        bool seen = false;
        for (const auto& w : result.warnings) seen = seen || w == warning;
        if (!seen) result.warnings.push_back(warning);
      }
    }
  }
  return result;
}

ExpressionScope expressionScope(std::string_view manifestText) {
  return expressionScopeOf(schema::parseManifest(manifestText));
}

nlohmann::ordered_json toJson(const ExpressionScope& scope) {
  OJson enums = OJson::object();
  for (const auto& [name, variants] : scope.scope.enums) enums[name] = variants;
  // The output has four keys in a fixed order: identifiers, enums, seeded and warnings.
  return OJson{{"identifiers", scope.scope.identifiers},
               {"enums", std::move(enums)},
               {"seeded", scope.scope.seeded},
               {"warnings", scope.warnings}};
}

}  // namespace orbel::expr
