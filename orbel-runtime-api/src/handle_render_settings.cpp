// The render settings a host applies each frame: the file's settings, the
// values clips animate and the host's own overrides, in that order.

#include <string>

#include "orbel/core/json_fields.h"
#include "orbel/core/render_settings.h"
#include "orbel/core/scene_error.h"
#include "orbel/runtime_api/handle.h"

namespace orbel::runtime_api {

namespace {

constexpr std::string_view kPrefix = "/render_settings";

[[noreturn]] void rethrow(const core::SceneError& e) {
  throw RuntimeError(std::string(core::sceneErrorKindCode(e.kind())), e.what());
}

// A clip's value in the shape of the option it lands on: numbers, 0/1 for a
// switch, lists of the same length; nullopt when it does not fit.
std::optional<OJson> fitted(const OJson& current, const OJson& value) {
  if (current.is_boolean() && value.is_number()) return OJson(value.get<double>() != 0.0);
  if (current.is_boolean() && value.is_boolean()) return value;
  if (current.is_number() && value.is_number()) return value;
  if (current.is_array() && value.is_array() && current.size() == value.size()) return value;
  return std::nullopt;
}

}  // namespace

OJson RuntimeHandle::renderSettingsWith(const OJson& overrides) {
  ensureLive();
  if (!overrides.is_null() && !overrides.is_object())
    throw RuntimeError("argument.invalid", "renderSettingsWith takes a partial render settings record (an object) or null");
  const std::vector<std::pair<std::string, OJson>> animated = output_.drivenUnder(std::string(kPrefix) + "/");
  const OJson& stored = core::fieldOf(manifest(), "renderSettings");
  const bool overridden = overrides.is_object() && !overrides.empty();

  OJson settings;
  try {
    const auto effective = core::effectiveRenderSettings(stored);
    if (!effective && animated.empty() && !overridden) return OJson();
    settings = effective ? *effective : core::defaultRenderSettings();
  } catch (const core::SceneError& e) {
    rethrow(e);
  }

  for (const auto& [pointer, value] : animated) {
    const std::string path = pointer.substr(kPrefix.size());
    OJson::json_pointer at;
    try {
      at = OJson::json_pointer(path);
    } catch (const nlohmann::json::exception&) {
      continue;
    }
    if (!settings.contains(at)) continue;
    const auto v = fitted(settings.at(at), value);
    if (!v) continue;
    OJson next = settings;
    next[at] = *v;
    // An animated value out of range keeps the file's value.
    if (!core::renderSettingsProblem(next)) settings = std::move(next);
  }

  if (overridden) {
    settings.merge_patch(overrides);
    try {
      const auto checked = core::effectiveRenderSettings(settings);  // the reader refuses unknown options and types
      if (checked) settings = *checked;
    } catch (const core::SceneError& e) {
      rethrow(e);
    }
    if (auto problem = core::renderSettingsProblem(settings))
      throw RuntimeError(std::string(core::sceneErrorKindCode(core::SceneErrorKind::OutOfRange)), *problem);
  }
  return settings;
}

}  // namespace orbel::runtime_api
