// One table of the scene-content operations: name, argument count and the
// handler that reads the arguments and calls the core. A new operation is one
// row here.
#include "orbel/runtime_api/scene_ops.h"

#include <cmath>
#include <functional>
#include <limits>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/core/lights_cameras.h"
#include "orbel/core/material_catalogue.h"
#include "orbel/core/material_pictures.h"
#include "orbel/core/materials.h"
#include "orbel/core/render_settings.h"
#include "orbel/core/scene_error.h"
#include "orbel/core/tags.h"
#include "orbel/runtime_api/schema_ops.h"

namespace orbel::runtime_api {
namespace {

using OJson = nlohmann::ordered_json;
namespace core = orbel::core;

// Every argument failure leaves through here as a BoundaryError of the invalid-argument kind, with
// the operation name in front of the message, for example "toneCurve: argument 2 must be a
// number". Being [[noreturn]], it lets the readers below skip a return after the check.
[[noreturn]] void badArgument(std::string_view op, const std::string& why) {
  throw BoundaryError(std::string(error_kind::kInvalidArgument), std::string(op) + ": " + why);
}

// Standard or URL-safe alphabet, padding optional.
bool decodeBase64(const std::string& text, std::vector<std::uint8_t>& out) {
  // Maps one character to its 6-bit value. '+' and '-' both give 62, and '/' and '_' both give 63,
  // so one decoder reads both alphabets. Any other character gives -1 and rejects the whole text.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  // Bit accumulator. Each character adds 6 bits, and once 8 or more are pending the top 8 go out
  // as a byte. For "TWE" the values are 19, 22 and 4. The accumulator becomes 1238 with 12 bits,
  // so the byte is 1238>>4 = 77. Then it becomes 79236 with 10 bits, so the byte is
  // (79236>>2)&0xFF = 97. Fewer than 8 leftover bits are dropped.
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t i = 0;
  // Decoding stops at the first '='. Bytes are appended to `out` as they come, so on failure `out`
  // may already hold some bytes.
  for (; i < text.size() && text[i] != '='; ++i) {
    const int v = value(text[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // After the first '=', only further '=' characters are accepted. How many there are is not
  // checked.
  for (; i < text.size(); ++i)
    if (text[i] != '=') return false;
  return true;
}

// A view of one call's argument list, plus the operation name used in messages. It holds a
// reference to the parsed list, so it must not outlive it. `list[i]` is unchecked. Indices below
// minArgs are safe because sceneCall checks the count first. Handlers read optional arguments only
// after testing list.size().
struct Args {
  std::string_view op;
  const OJson& list;

  // Hands over the raw JSON. The core reads it itself, and a wrong shape surfaces as a json
  // exception that sceneCall turns into a "wrong shape" message.
  const OJson& at(std::size_t i) const { return list[i]; }
  std::string text(std::size_t i) const {
    if (!list[i].is_string()) badArgument(op, "argument " + std::to_string(i + 1) + " must be text");
    return list[i].get<std::string>();
  }
  double number(std::size_t i) const {
    if (!list[i].is_number()) badArgument(op, "argument " + std::to_string(i + 1) + " must be a number");
    return list[i].get<double>();
  }
  // A whole number from 0 to `max`.
  std::size_t count(std::size_t i, std::size_t max) const {
    // Negative values, fractions and values above `max` are refused. For example, -1 and 2.5 fail,
    // and 3.0 gives 3. The `!(v >= 0)` form also refuses NaN.
    const double v = number(i);
    if (!(v >= 0) || v != std::floor(v) || v > static_cast<double>(max))
      badArgument(op, "argument " + std::to_string(i + 1) + " must be a whole number from 0 to " + std::to_string(max));
    return static_cast<std::size_t>(v);
  }
  int pixels(std::size_t i) const {
    // Capping at INT_MAX keeps the cast to int from wrapping.
    return static_cast<int>(count(i, static_cast<std::size_t>(std::numeric_limits<int>::max())));
  }
  core::MaterialFamily family(std::size_t i) const {
    const std::string name = text(i);
    const auto f = core::parseMaterialFamily(name);
    if (!f) badArgument(op, "unknown material family '" + name + "' (mesh, generated or instanced)");
    return *f;
  }
  core::ScenePictures pictures(std::size_t i) const {
    // An explicit null means no pictures, giving an empty ScenePictures.
    return list[i].is_null() ? core::ScenePictures{} : core::ScenePictures::fromJson(list[i]);
  }
  core::ScenePictures picturesOrNone(std::size_t i) const {
    // For a trailing optional argument: absent gives an empty set, and present goes through
    // pictures().
    return list.size() > i ? pictures(i) : core::ScenePictures{};
  }
  // Bytes as a list of numbers 0 to 255, or as base64 text (hosts with a
  // whole file at hand send it that way).
  std::vector<std::uint8_t> bytes(std::size_t i) const {
    std::vector<std::uint8_t> out;
    // A text argument is taken as base64.
    if (list[i].is_string()) {
      if (!decodeBase64(list[i].get_ref<const std::string&>(), out))
        badArgument(op, "argument " + std::to_string(i + 1) + " is not base64 text");
      return out;
    }
    if (!list[i].is_array()) badArgument(op, "argument " + std::to_string(i + 1) + " must be bytes (a list of numbers 0 to 255, or base64 text)");
    out.reserve(list[i].size());
    for (const OJson& b : list[i]) {
      // Only JSON unsigned integers pass. The parser stores non-negative whole numbers that way,
      // so 200 passes, while 200.0, -1 and 256 are refused.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        badArgument(op, "argument " + std::to_string(i + 1) + " must be bytes (a list of numbers 0 to 255, or base64 text)");
      out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return out;
  }

};

// Turns an optional message into a JSON string or JSON null.
OJson orNull(const std::optional<std::string>& text) { return text ? OJson(*text) : OJson(nullptr); }

// One table row. sceneCall checks that the argument count lies in [minArgs, maxArgs] before
// calling `run`.
struct SceneOperation {
  std::string_view name;
  std::size_t minArgs;
  std::size_t maxArgs;
  std::function<OJson(const Args&)> run;
};

const std::vector<SceneOperation>& sceneOperations() {
  // A function-local static, built once on first use and shared by sceneOperationNames and
  // sceneCall.
  static const std::vector<SceneOperation> table = {
      // lights and cameras
      {"lightRange", 2, 2,
       [](const Args& a) {
         // An empty optional from the core becomes JSON null.
         const auto r = core::lightRange(a.text(0), a.number(1));
         return r ? OJson(*r) : OJson(nullptr);
       }},
      {"defaultLight", 0, 0, [](const Args&) { return core::defaultLight(); }},
      {"isDefaultLight", 1, 1, [](const Args& a) { return OJson(core::isDefaultLight(a.at(0))); }},
      {"effectiveLight", 1, 1, [](const Args& a) { return core::effectiveLight(a.at(0)).toJson(); }},
      {"effectiveCamera", 1, 1, [](const Args& a) { return core::effectiveCamera(a.at(0)).toJson(); }},
      {"cameraOrientation", 1, 1, [](const Args& a) { return OJson(core::cameraOrientation(a.at(0))); }},
      {"renderingCamera", 1, 1,
       [](const Args& a) {
         // The core returns a pointer or null. The record it points to is copied into the returned
         // value.
         const OJson* camera = core::renderingCamera(a.at(0));
         return camera ? *camera : OJson(nullptr);
       }},
      {"cameraNotices", 1, 1, [](const Args& a) { return OJson(core::cameraNotices(a.at(0))); }},
      // render settings
      {"effectiveRenderSettings", 1, 1,
       [](const Args& a) {
         const auto s = core::effectiveRenderSettings(a.at(0));
         return s ? *s : OJson(nullptr);
       }},
      {"renderSettingsForFile", 1, 1, [](const Args& a) { return core::renderSettingsForFile(a.at(0)); }},
      {"applyQualityPreset", 2, 2, [](const Args& a) { return core::applyQualityPreset(a.at(0), a.text(1)); }},
      {"setRenderSetting", 3, 3,
       [](const Args& a) { return core::setRenderSetting(a.at(0), a.text(1), a.at(2)); }},
      {"renderSettingsProblem", 1, 1, [](const Args& a) { return orNull(core::renderSettingsProblem(a.at(0))); }},
      {"pixelationGrid", 4, 4,
       [](const Args& a) {
         return core::pixelationGrid(a.pixels(0), a.pixels(1), a.number(2), a.number(3)).toJson();
       }},
      {"toneCurve", 2, 3,
       [](const Args& a) {
         // The third argument is optional and defaults to 1.0. The count is capped at 65536.
         const double maxInput = a.list.size() > 2 ? a.number(2) : 1.0;
         return core::toneCurveJson(a.text(0), a.count(1, 65536), maxInput);
       }},
      // materials
      {"materialCatalogue", 0, 0, [](const Args&) { return core::materialCatalogueJson(); }},
      {"materialGraphProblem", 1, 2,
       [](const Args& a) {
         // Without a second argument the check runs with no pictures.
         return orNull(core::materialGraphProblem(a.at(0), a.list.size() > 1 ? a.pictures(1) : core::ScenePictures{}));
       }},
      {"materialGraphKey", 2, 2, [](const Args& a) { return OJson(core::materialGraphKey(a.at(0), a.family(1))); }},
      {"effectiveMaterial", 1, 1, [](const Args& a) { return core::effectiveMaterial(a.at(0)); }},
      {"materialDrawPlan", 2, 3,
       [](const Args& a) {
         return core::materialDrawPlan(a.at(0), a.family(1), a.list.size() > 2 ? a.pictures(2) : core::ScenePictures{})
             .toJson();
       }},
      {"materialPackageRecords", 1, 1, [](const Args& a) { return core::materialPackageRecords(a.at(0)); }},
      {"sampleGradient", 2, 2, [](const Args& a) { return core::sampleGradientJson(a.at(0), a.count(1, 65536)); }},
      {"sequenceProblem", 2, 3,
       [](const Args& a) {
         return orNull(core::sequenceProblem(a.text(0), a.at(1),
                                             a.list.size() > 2 ? a.pictures(2) : core::ScenePictures{}));
       }},
      {"materialNeedsTangents", 1, 1, [](const Args& a) { return OJson(core::materialNeedsTangents(a.at(0))); }},
      {"materialPackageInfo", 2, 3,
       [](const Args& a) { return core::materialPackageInfo(a.at(0), a.family(1), a.picturesOrNone(2)); }},
      {"imageInfo", 1, 2,
       [](const Args& a) {
         const std::vector<std::uint8_t> bytes = a.bytes(0);
         // The optional second argument is text passed to imageInfo. Without it, "the picture" is
         // passed.
         return core::imageInfo(bytes, a.list.size() > 1 ? a.text(1) : "the picture").toJson();
       }},
      {"imageSlots", 1, 1, [](const Args& a) { return core::imageSlots(a.at(0)); }},
      {"sequenceMemoryBytes", 2, 2,
       [](const Args& a) { return OJson(core::sequenceMemoryBytes(a.at(0), a.pictures(1))); }},
      {"materialSwatchImages", 1, 1, [](const Args& a) { return core::materialSwatchImages(a.at(0)); }},
      {"materialSwatch", 2, 3,
       [](const Args& a) {
         // The size is capped at 4096. An absent third argument is passed as a null JSON value.
         return core::materialSwatchJson(a.at(0), a.count(1, 4096), a.list.size() > 2 ? a.at(2) : OJson());
       }},
      // tags
      {"tagRotations", 2, 2, [](const Args& a) { return core::tagRotations(a.at(0), a.at(1)).toJson(); }},
  };
  return table;
}

}  // namespace

// Names come out in table order.
std::vector<std::string_view> sceneOperationNames() {
  std::vector<std::string_view> names;
  for (const auto& op : sceneOperations()) names.push_back(op.name);
  return names;
}

// Looks up the row, parses the arguments as a JSON list, checks the count, then runs the handler
// and returns its result as compact JSON text.
std::string sceneCall(std::string_view op, std::string_view argsJson) {
  const SceneOperation* found = nullptr;
  // A linear scan with no break, so if two rows shared a name the later row would be used.
  for (const auto& row : sceneOperations())
    if (row.name == op) found = &row;
  if (!found) badArgument(op, "no such scene operation");
  OJson args;
  try {
    args = OJson::parse(argsJson);
  } catch (const nlohmann::json::exception&) {  // syntax, or a number out of range
    // This covers both bad syntax and a number the parser cannot hold.
    badArgument(op, "the arguments are not JSON text");
  }
  if (!args.is_array()) badArgument(op, "the arguments must be a JSON list");
  // The message reads like "takes 2 to 3 arguments, got 4", or "takes 1 arguments, got 0" when
  // both bounds are equal.
  if (args.size() < found->minArgs || args.size() > found->maxArgs)
    badArgument(op, "takes " +
                        (found->minArgs == found->maxArgs
                             ? std::to_string(found->minArgs)
                             : std::to_string(found->minArgs) + " to " + std::to_string(found->maxArgs)) +
                        " arguments, got " + std::to_string(args.size()));
  try {
    // The `replace` handler swaps invalid UTF-8 for U+FFFD instead of throwing. The Args temporary
    // refers to `args`, which outlives this expression.
    return found->run(Args{op, args}).dump(-1, ' ', false, OJson::error_handler_t::replace);
  } catch (const core::SceneError& e) {
    // Core scene errors keep their own kind code and message rather than becoming invalid-argument
    // errors.
    throw BoundaryError(std::string(core::sceneErrorKindCode(e.kind())), e.what());
  } catch (const nlohmann::json::exception& e) {
    // A record of the wrong shape met a typed read inside the core.
    badArgument(op, std::string("an argument has the wrong shape (") + e.what() + ")");
  }
}

}  // namespace orbel::runtime_api
