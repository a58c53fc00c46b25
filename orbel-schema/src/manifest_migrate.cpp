// Migrations every manifest read applies before any consumer sees it.


#include "manifest_internal.h"
#include "orbel/schema/version.h"

namespace orbel::schema::detail {
namespace {


// Builders for path tokens used to point failures at a key or a list index.
PathToken key(std::string k) { return PathToken{std::move(k), 0, false}; }
PathToken index(std::size_t i) { return PathToken{{}, i, true}; }

// Gives "?" when the record has no string id, so the messages still read whole.
std::string idOf(const Json& record) {
  const auto it = record.find("id");
  if (it != record.end() && it->is_string()) return it->get<std::string>();
  return "?";
}

// What a value is, for "`conditions` is not a list (…)".
std::string whatItIs(const Json& v) {
  // Every numeric kind (integer, unsigned, float) falls to the default branch.
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "a list";
    default: return "a number";
  }
}

// Older scenes held one graph on the scene itself; it becomes the machine `main`.
void migrateSceneStateMachine(Json& doc) {
  const auto sceneIt = doc.find("scene");
  if (sceneIt == doc.end() || !sceneIt->is_object()) return;
  Json& scene = *sceneIt;
  // These older keys are copied into the new machine and then removed from the scene, even when
  // stateMachines already exists and the copy is thrown away.
  static const char* const kOldKeys[] = {"states", "transitions", "initialStateId", "rules"};
  bool any = false;
  for (const char* k : kOldKeys) any = any || scene.contains(k);
  if (!any) return;

  Json machine = Json::object();
  machine["id"] = "main";
  for (const char* k : kOldKeys)
    if (scene.contains(k)) machine[k] = scene[k];
  for (const char* k : kOldKeys) scene.erase(k);

  const auto machines = scene.find("stateMachines");
  // Missing, null or an empty list all count as empty; any other value, including a non-list,
  // keeps the old keys out.
  const bool empty = machines == scene.end() || machines->is_null() || (machines->is_array() && machines->empty());
  if (!empty) return;  // the machines written beside the older keys win

  // With no initialStateId, the first state's id becomes it; for example states [{"id":"idle"},…]
  // gives initialStateId "idle".
  const bool hasInitial = machine.contains("initialStateId") && !machine["initialStateId"].is_null();
  const auto states = machine.find("states");
  if (!hasInitial && states != machine.end() && states->is_array() && !states->empty()) {
    const Json& first = states->front();
    if (first.is_object() && first.contains("id") && first["id"].is_string()) {
      machine["initialStateId"] = first["id"];
    } else {
      // Raised only when states is non-empty but its first entry has no string id.
      throw DecodeFailure{
          "manifest migration: `states` is non-empty but could not determine `initialStateId` (add "
          "`scene.initialStateId` or keep a state in `states[]`)",
          {key("scene")}, Where::Value};
    }
  }
  // The old graph becomes the only machine, replacing a null or empty stateMachines.
  scene["stateMachines"] = Json::array({std::move(machine)});
}

// An older `trigger` becomes one condition, looked up against the inputs.
void addTriggerCondition(const Json& doc, const Json& trigger, const std::string& id, Json& when, bool& always,
                         const Path& at) {
  // A trigger may be a bare string kind or an object with a string kind; any other shape leaves
  // kind empty and ends in the failure below, which then shows the trigger's JSON.
  std::string kind;
  if (trigger.is_string()) kind = trigger.get<std::string>();
  else if (trigger.is_object() && trigger.contains("kind") && trigger["kind"].is_string()) kind = trigger["kind"].get<std::string>();
  // always adds no condition; the caller uses the flag to decide on an exitTime.
  if (kind == "always") {
    always = true;
    return;
  }
  if (kind == "expression" && trigger.is_object()) {
    // The ast key wins over expression when both exist; a non-string value falls through to the
    // unknown-kind failure.
    const auto ast = trigger.find("ast") != trigger.end() ? trigger.find("ast") : trigger.find("expression");
    if (ast != trigger.end() && ast->is_string()) {
      when.push_back(Json{{"kind", "expression"}, {"ast", *ast}});
      return;
    }
  }
  if ((kind == "binding" || kind == "input") && trigger.is_object() && trigger.contains("bindingId") &&
      trigger["bindingId"].is_string()) {
    const std::string binding = trigger["bindingId"].get<std::string>();
    std::string inputKind;
    // The binding's input kind comes from the root bindings list; when several entries share the
    // id, the last one read wins.
    if (const auto b = doc.find("bindings"); b != doc.end() && b->is_array())
      for (const auto& input : *b)
        if (input.is_object() && input.value("id", Json()) == binding && input.contains("kind") && input["kind"].is_string())
          inputKind = input["kind"].get<std::string>();
    // A trigger input becomes a fired check, a bool input a check for true, a number input a check
    // for non-zero; other input kinds fail.
    if (inputKind == "trigger") {
      when.push_back(Json{{"kind", "fired"}, {"bindingId", binding}});
      return;
    }
    if (inputKind == "bool") {
      when.push_back(Json{{"kind", "comparison"}, {"bindingId", binding}, {"op", "eq"},
                          {"value", Json{{"kind", "bool"}, {"value", true}}}});
      return;
    }
    if (inputKind == "number") {
      when.push_back(Json{{"kind", "comparison"}, {"bindingId", binding}, {"op", "ne"},
                          {"value", Json{{"kind", "number"}, {"value", 0}}}});
      return;
    }
  }
  throw DecodeFailure{"transition '" + id + "': unknown trigger kind " + (kind.empty() ? trigger.dump() : kind), at,
                      Where::Value};
}

// Turns trigger and conditions into one when list: the trigger's condition comes first, then each
// listed condition in order.
void migrateTransition(const Json& doc, Json& t, const Path& at) {
  if (!t.is_object()) return;
  const bool hasTrigger = t.contains("trigger");
  const bool hasConditions = t.contains("conditions");
  // Records with neither older key, including those already migrated, are left untouched, so
  // running this twice changes nothing.
  if (!hasTrigger && !hasConditions) return;
  const std::string id = idOf(t);
  // A record mixing when with older keys is refused rather than merged.
  if (t.contains("when"))
    throw DecodeFailure{"transition '" + id + "' holds both `when` and the older `trigger` / `conditions` — keep `when`",
                        at, Where::Value};
  Json when = Json::array();
  bool always = false;
  if (hasTrigger) {
    Path triggerAt = at;
    triggerAt.push_back(key("trigger"));
    // A null trigger is dropped without adding a condition.
    if (!t["trigger"].is_null()) addTriggerCondition(doc, t["trigger"], id, when, always, triggerAt);
  }
  if (hasConditions) {
    const Json& conditions = t["conditions"];
    if (!conditions.is_array() && !conditions.is_null()) {
      Path conditionsAt = at;
      conditionsAt.push_back(key("conditions"));
      throw DecodeFailure{"transition '" + id + "': `conditions` is not a list (" + whatItIs(conditions) + ")",
                          conditionsAt, Where::Value};
    }
    if (conditions.is_array())
      for (const auto& c : conditions) when.push_back(c);
  }
  // "always" beside other conditions fires at the end of the source clip.
  if (always && !when.empty() && (!t.contains("exitTime") || t["exitTime"].is_null()))
    t["exitTime"] = Json{{"kind", "percent"}, {"value", 1}};
  t.erase("trigger");
  t.erase("conditions");
  t["when"] = std::move(when);
}

// Walks each machine's own transitions and those of each of its layers; the path built here lets a
// failure point at the exact transition.
void migrateTransitions(Json& doc) {
  const auto sceneIt = doc.find("scene");
  if (sceneIt == doc.end() || !sceneIt->is_object()) return;
  const auto machines = sceneIt->find("stateMachines");
  if (machines == sceneIt->end() || !machines->is_array()) return;
  for (std::size_t m = 0; m < machines->size(); ++m) {
    Json& machine = (*machines)[m];
    if (!machine.is_object()) continue;
    const Path machineAt{key("scene"), key("stateMachines"), index(m)};
    auto migrateList = [&](Json& owner, const Path& ownerAt) {
      const auto list = owner.find("transitions");
      if (list == owner.end() || !list->is_array()) return;
      for (std::size_t i = 0; i < list->size(); ++i) {
        Path at = ownerAt;
        at.push_back(key("transitions"));
        at.push_back(index(i));
        migrateTransition(doc, (*list)[i], at);
      }
    };
    migrateList(machine, machineAt);
    const auto layers = machine.find("layers");
    if (layers == machine.end() || !layers->is_array()) continue;
    for (std::size_t l = 0; l < layers->size(); ++l) {
      if (!(*layers)[l].is_object()) continue;
      Path layerAt = machineAt;
      layerAt.push_back(key("layers"));
      layerAt.push_back(index(l));
      migrateList((*layers)[l], layerAt);
    }
  }
}

// Before 0.43.0 `strength` scaled the result after the clamps, which is now `multiplier`'s role.
void migrateFieldRemaps(Json& doc) {
  const auto fields = doc.find("fields");
  if (fields == doc.end() || !fields->is_array()) return;
  for (auto& field : *fields) {
    if (!field.is_object()) continue;
    const auto remap = field.find("remap");
    if (remap == field.end() || !remap->is_object()) continue;
    const auto multiplier = remap->find("multiplier");
    // A missing multiplier counts as 1; a non-number multiplier counts as set, so that remap is
    // skipped.
    const bool multiplierIsOne = multiplier == remap->end() || (multiplier->is_number() && multiplier->get<double>() == 1.0);
    const auto strength = remap->find("strength");
    // For example {strength: 0.5} becomes {multiplier: 0.5, strength: 1}. A second run sees
    // multiplier 0.5, not 1, and leaves it alone.
    if (!multiplierIsOne || strength == remap->end() || !strength->is_number()) continue;
    (*remap)["multiplier"] = *strength;
    (*remap)["strength"] = 1;
  }
}

// Gives an empty string when the key is missing or is not a string.
std::string runtimeVersionOf(const Json& doc) {
  const auto v = doc.find("orbelRuntimeVersion");
  return v != doc.end() && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

void migrateBeforeDecode(Json& document, std::vector<std::string>& warnings) {
  // A non-object document gets no migrations and no warnings here.
  if (!document.is_object()) return;
  // Only a warning is added; the outputs entries themselves stay in the document.
  if (const auto outputs = document.find("outputs"); outputs != document.end() && outputs->is_array() && !outputs->empty())
    warnings.push_back("manifest.outputs[] has " + std::to_string(outputs->size()) +
                       " entries — outputs are retired: report an events[] row from a state / transition action "
                       "instead. Entries are ignored.");
  // The scene-level graph must become stateMachines[0] first, so that migrateTransitions also
  // reshapes its transitions.
  migrateSceneStateMachine(document);
  migrateTransitions(document);
  // Field remaps are reshaped only for documents whose runtime version is older than 0.43.0.
  if (isOlderThan(runtimeVersionOf(document), FormatVersion{0, 43, 0})) migrateFieldRemaps(document);
}

}  // namespace orbel::schema::detail
