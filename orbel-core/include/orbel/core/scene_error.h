#pragma once

// The one error the scene content operations raise (lights, cameras, render
// settings, materials, tags): a closed kind beside the exact message, turned
// into a wire code only where a host needs one.

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orbel::core {

using SceneJson = nlohmann::ordered_json;

enum class SceneErrorKind {
  UnknownName,   // a light type, operator, preset, family or setting this release does not know
  OutOfRange,    // a value outside the range its field allows
  BadInput,      // a record or value of the wrong shape
  NotAvailable,  // a known name whose operation this release does not offer
};

// "scene.unknown", "scene.range", "scene.input", "scene.unavailable".
std::string_view sceneErrorKindCode(SceneErrorKind kind);

class SceneError : public std::runtime_error {
 public:
  SceneError(SceneErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  SceneErrorKind kind() const noexcept { return kind_; }
  // {"kind": <code>, "message": <what()>}
  SceneJson toRecord() const;

 private:
  SceneErrorKind kind_;
};

}  // namespace orbel::core
