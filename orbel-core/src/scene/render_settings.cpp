// Render settings: defaults, presets, single edits, host-side ranges and the
// pixelation block layout.

#include "orbel/core/render_settings.h"

#include <algorithm>
#include <cmath>

#include "orbel/core/json_fields.h"
#include "orbel/schema/manifest.h"
#include "orbel/schema/pointer.h"
#include "orbel/schema/version.h"
#include "scene/scene_internal.h"

namespace orbel::core {

using scene::fail;
using scene::numberText;

namespace {

// Reads a render settings record through the manifest reader, which fills
// every default the schema publishes and refuses what a file may not hold.
SceneJson readThroughSchema(const SceneJson& renderSettings) {
  // Wraps the record in the smallest manifest the reader takes, with the current versions and an
  // empty scene, so only renderSettings can make the parse fail.
  SceneJson manifest = SceneJson::object();
  manifest["manifestVersion"] = schema::STRUCTURAL_VERSION;
  manifest["orbelRuntimeVersion"] = std::string(schema::FORMAT_VERSION);
  manifest["scene"] = SceneJson::object();
  manifest["renderSettings"] = renderSettings;
  try {
    SceneJson parsed = schema::parseManifest(manifest.dump());
    return parsed["renderSettings"];
  } catch (const schema::ManifestError& e) {
    fail(SceneErrorKind::BadInput, "renderSettings: " + e.detail());
  }
}

// Merges recursively only where both sides hold objects; arrays, scalars and members of a
// different kind replace the target member whole, and keys the target lacks are added.
void mergeInto(SceneJson& target, const SceneJson& patch) {
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it.value().is_object() && target.contains(it.key()) && target[it.key()].is_object())
      mergeInto(target[it.key()], it.value());
    else
      target[it.key()] = it.value();
  }
}

struct Preset {
  const char* name;
  const char* patch;  // JSON merged over the settings
};

// What each quality level sets; everything else (the look) is left alone.
constexpr Preset kPresets[] = {
    {"LOW", R"({"antiAliasing":"FXAA","msaa":{"enabled":false},"taa":{"enabled":false},"shadowType":"PCF",
        "vsmShadowOptions":{"anisotropy":0,"mipmapping":false,"msaaSamples":1,"highPrecision":false},
        "ssao":{"enabled":false,"quality":"LOW"},"bloom":{"quality":"LOW","resolution":384,"levels":6},
        "dynamicResolution":{"enabled":true,"minScale":0.5,"maxScale":1.0,"quality":"LOW"},
        "screenSpaceReflections":{"enabled":false}})"},
    {"MEDIUM", R"({"antiAliasing":"FXAA","msaa":{"enabled":false},"taa":{"enabled":false},"shadowType":"PCF",
        "vsmShadowOptions":{"anisotropy":0,"mipmapping":false,"msaaSamples":1,"highPrecision":false},
        "ssao":{"enabled":true,"quality":"LOW"},"bloom":{"quality":"LOW","resolution":384,"levels":6},
        "dynamicResolution":{"enabled":false,"minScale":0.5,"maxScale":1.0,"quality":"LOW"},
        "screenSpaceReflections":{"enabled":false}})"},
    {"HIGH", R"({"antiAliasing":"FXAA","msaa":{"enabled":true},"taa":{"enabled":true},"shadowType":"PCF",
        "vsmShadowOptions":{"anisotropy":1,"mipmapping":true,"msaaSamples":2,"highPrecision":false},
        "ssao":{"enabled":true,"quality":"MEDIUM"},"bloom":{"quality":"MEDIUM","resolution":384,"levels":6},
        "dynamicResolution":{"enabled":false,"minScale":0.5,"maxScale":1.0,"quality":"MEDIUM"},
        "screenSpaceReflections":{"enabled":true}})"},
    {"ULTRA", R"({"antiAliasing":"FXAA","msaa":{"enabled":true},"taa":{"enabled":true},"shadowType":"PCSS",
        "vsmShadowOptions":{"anisotropy":3,"mipmapping":true,"msaaSamples":4,"highPrecision":true},
        "ssao":{"enabled":true,"quality":"HIGH"},"bloom":{"quality":"HIGH","resolution":512,"levels":8},
        "dynamicResolution":{"enabled":false,"minScale":0.75,"maxScale":1.0,"quality":"HIGH"},
        "screenSpaceReflections":{"enabled":true}})"},
};

// A field's number must lie in 0..max inclusive; option names the record that holds the field.
struct RangeRule {
  const char* option;
  const char* field;
  double max;
};
// Checked in this order when a host applies the settings.
constexpr RangeRule kRanges[] = {
    {"toneMapping", "saturation", 2.0},          {"depthOfField", "maxForegroundCoc", 32.0},
    {"depthOfField", "maxBackgroundCoc", 32.0},  {"depthOfField", "foregroundRingCount", 17.0},
    {"depthOfField", "backgroundRingCount", 17.0}, {"depthOfField", "fastGatherRingCount", 17.0},
};

// "fog.enabled" or "/fog/enabled" as keys.
std::vector<std::string> settingPath(std::string_view path) {
  // Gives the keys, or an empty list when the path cannot be read: a pointer the parser refuses or
  // any empty key, as in "fog..enabled" or a trailing dot, empties it, and setRenderSetting
  // reports that as unknown.
  std::vector<std::string> keys;
  if (!path.empty() && path.front() == '/') {
    try {
      keys = schema::parseJsonPointer(path);
    } catch (const std::exception&) {
      keys.clear();
    }
  } else {
    std::size_t start = 0;
    // The <= lets a path ending in a dot yield a final empty key, which the check below refuses.
    while (start <= path.size()) {
      const std::size_t dot = path.find('.', start);
      const std::size_t end = dot == std::string_view::npos ? path.size() : dot;
      keys.emplace_back(path.substr(start, end - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  for (const std::string& k : keys)
    if (k.empty()) return {};
  return keys;
}

// Words for error messages; anything not matched, such as an object, reads as a record.
const char* typeWord(const SceneJson& v) {
  if (v.is_boolean()) return "true or false";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a name";
  if (v.is_array()) return "a list of numbers";
  return "a record";
}

// Integer, unsigned and floating numbers all match one another, so 2 is accepted where the default
// holds 2.0; other kinds must match exactly.
bool sameType(const SceneJson& a, const SceneJson& b) {
  if (a.is_number() && b.is_number()) return true;
  return a.type() == b.type();
}

}  // namespace

const SceneJson& defaultRenderSettings() {
  // Built on first use from an empty record, so it holds just the schema's defaults; every later
  // call returns the same object.
  static const SceneJson table = readThroughSchema(SceneJson::object());
  return table;
}

std::optional<SceneJson> effectiveRenderSettings(const SceneJson& renderSettings) {
  // Null means no settings and gives nullopt; an object is filled with defaults and checked by the
  // schema.
  if (renderSettings.is_null()) return std::nullopt;
  if (!renderSettings.is_object()) fail(SceneErrorKind::BadInput, "renderSettings must be an object or null");
  return readThroughSchema(renderSettings);
}

// Drops pixelation when, merged over its defaults, it changes nothing, and drops a tone-mapping
// saturation of exactly 1; a non-object passes through, and other members stay even when they
// equal defaults.
SceneJson renderSettingsForFile(const SceneJson& renderSettings) {
  if (!renderSettings.is_object()) return renderSettings;
  SceneJson out = renderSettings;
  const SceneJson& defaults = defaultRenderSettings();
  if (out.contains("pixelation") && out["pixelation"].is_object()) {
    SceneJson merged = defaults["pixelation"];
    mergeInto(merged, out["pixelation"]);
    if (merged == defaults["pixelation"]) out.erase("pixelation");
  }
  if (out.contains("toneMapping") && out["toneMapping"].is_object()) {
    SceneJson& tm = out["toneMapping"];
    if (tm.contains("saturation") && tm["saturation"].is_number() && tm["saturation"].get<double>() == 1.0)
      tm.erase("saturation");
  }
  return out;
}

SceneJson applyQualityPreset(const SceneJson& renderSettings, std::string_view preset) {
  // Null starts from the defaults; the patch then overrides only the fields it names and leaves
  // the rest of the record as it was.
  SceneJson out = renderSettings.is_null() ? defaultRenderSettings() : renderSettings;
  if (!out.is_object()) fail(SceneErrorKind::BadInput, "renderSettings must be an object or null");
  const Preset* chosen = nullptr;
  for (const Preset& p : kPresets)
    if (preset == p.name) chosen = &p;
  // "CUSTOM" takes no patch and only records the name.
  if (!chosen && preset != "CUSTOM")
    fail(SceneErrorKind::UnknownName, "unknown quality preset '" + std::string(preset) + "'");
  if (chosen) mergeInto(out, SceneJson::parse(chosen->patch));
  out["qualityPreset"] = std::string(preset);
  return out;
}

SceneJson setRenderSetting(const SceneJson& renderSettings, std::string_view path, const SceneJson& value) {
  const std::vector<std::string> keys = settingPath(path);
  // The path must name a member present in the defaults table, walked key by key; a member only
  // the caller's record holds is unknown.
  const SceneJson* slot = &defaultRenderSettings();
  for (const std::string& key : keys) {
    if (!slot->is_object() || !slot->contains(key)) {
      slot = nullptr;
      break;
    }
    slot = &(*slot)[key];
  }
  if (keys.empty() || slot == nullptr)
    fail(SceneErrorKind::UnknownName, "unknown render setting '" + std::string(path) + "'");
  // Setting qualityPreset applies the named preset instead of storing a bare name.
  if (keys.size() == 1 && keys[0] == "qualityPreset") {
    if (!value.is_string()) fail(SceneErrorKind::BadInput, "qualityPreset must be a preset name");
    return applyQualityPreset(renderSettings, value.get<std::string>());
  }
  // The value must be of the default's kind, with any number matching any number.
  if (!sameType(*slot, value))
    fail(SceneErrorKind::BadInput, "render setting '" + std::string(path) + "' takes " + typeWord(*slot));

  SceneJson out = renderSettings.is_null() ? defaultRenderSettings() : renderSettings;
  if (!out.is_object()) fail(SceneErrorKind::BadInput, "renderSettings must be an object or null");
  // before and after are both filled with defaults, so writing the value already in effect, such
  // as a default not yet written out, leaves the preset name unchanged.
  const SceneJson before = *effectiveRenderSettings(out);
  SceneJson* target = &out;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    // Missing or non-object members on the way become empty objects, replacing any scalar found
    // there, so the last key has a record to land in.
    if (!target->contains(keys[i]) || !(*target)[keys[i]].is_object()) (*target)[keys[i]] = SceneJson::object();
    target = &(*target)[keys[i]];
  }
  (*target)[keys.back()] = value;
  const SceneJson after = *effectiveRenderSettings(out);  // refuses what the file could not hold
  // The range rules run on the filled record after the schema has accepted it.
  if (auto problem = renderSettingsProblem(after)) fail(SceneErrorKind::OutOfRange, *problem);
  // Any change in effect marks the settings CUSTOM, even when the new value equals what some
  // preset sets.
  if (after != before) out["qualityPreset"] = "CUSTOM";
  return out;
}

std::optional<std::string> renderSettingsProblem(const SceneJson& renderSettings) {
  // Reports only the first failing rule in table order; a missing or non-number field passes.
  for (const RangeRule& rule : kRanges) {
    const SceneJson& v = fieldOf(fieldOf(renderSettings, rule.option), rule.field);
    if (!v.is_number()) continue;
    const double x = v.get<double>();
    if (x >= 0.0 && x <= rule.max) continue;  // NaN fails both
    return std::string(rule.option) + "." + rule.field + " = " + numberText(x) + " is out of range 0..=" +
           numberText(rule.max);
  }
  return std::nullopt;
}

SceneJson PixelationGrid::toJson() const {
  SceneJson out = SceneJson::object();
  out["blockPixels"] = blockPixels;
  out["columns"] = columns;
  out["rows"] = rows;
  out["lastColumnPixels"] = lastColumnPixels;
  out["lastRowPixels"] = lastRowPixels;
  return out;
}

// Width 1000, pixelsPerPoint 2 and size 7 give blocks of 14 pixels, 72 columns and a last column
// of 1000 - 71 * 14 = 6 pixels.
PixelationGrid pixelationGrid(int viewWidth, int viewHeight, double pixelsPerPoint, double size) {
  if (viewWidth < 0 || viewHeight < 0)
    fail(SceneErrorKind::OutOfRange, "the view size " + std::to_string(viewWidth) + "×" + std::to_string(viewHeight) +
                                         " must not be negative");
  if (!(pixelsPerPoint > 0.0) || !std::isfinite(pixelsPerPoint))
    fail(SceneErrorKind::OutOfRange, "pixels per point = " + numberText(pixelsPerPoint) + " must be above 0");
  if (!(size >= 1.0) || !std::isfinite(size))
    fail(SceneErrorKind::OutOfRange, "pixelation.size = " + numberText(size) + " is out of range 1..");
  const double side = std::round(size * pixelsPerPoint);
  // Bounding side at 1e9 keeps it within int range before the cast below.
  if (side > 1e9)
    fail(SceneErrorKind::OutOfRange, "pixelation.size = " + numberText(size) + " makes blocks too large to draw");
  PixelationGrid grid;
  // The max keeps a block at least one pixel wide when size times pixelsPerPoint rounds to 0.
  grid.blockPixels = std::max(1, static_cast<int>(side));
  const long long block = grid.blockPixels;
  // Ceiling division in long long, so width + block - 1 cannot overflow int; a zero-width view
  // gives zero columns.
  const long long columns = (static_cast<long long>(viewWidth) + block - 1) / block;
  const long long rows = (static_cast<long long>(viewHeight) + block - 1) / block;
  grid.columns = static_cast<int>(columns);
  grid.rows = static_cast<int>(rows);
  // The last column and row hold what remains after the full blocks, between 1 and blockPixels, or
  // 0 when there are none.
  grid.lastColumnPixels = columns == 0 ? 0 : static_cast<int>(viewWidth - (columns - 1) * block);
  grid.lastRowPixels = rows == 0 ? 0 : static_cast<int>(viewHeight - (rows - 1) * block);
  return grid;
}

}  // namespace orbel::core
