// The archive path: a scene archive (or the archive inside a project file)
// read as players read it, its baked clips lifted into timelines, and every
// other record passed through to be written again in canonical form.

#include <cmath>
#include <set>

#include "animation_keys.h"
#include "gltf_model.h"
#include "orbel/core/timeline.h"
#include "orbel/core/timeline_baked.h"
#include "orbel/schema/archive_reader.h"
#include "orbel/schema/uid.h"
#include "orbel/schema/version.h"

namespace orbel::importer::detail {

namespace {

// rfind starting at position 0 can only match at the start, so this is a prefix test;
// "assets/clips/a.bin" is under "assets/clips/".
bool underFolder(std::string_view name, std::string_view folder) { return name.rfind(folder, 0) == 0; }

// Adds the archive entry name of a string "uri". Refs that are not objects, or that lack a string
// uri, add nothing.
void noteUri(const Json& ref, std::set<std::string, std::less<>>& names) {
  if (ref.is_object() && ref.contains("uri") && ref["uri"].is_string())
    names.insert(std::string(schema::archiveEntryNameOf(ref["uri"].get<std::string>())));
}

// Blob names the manifest refers to.
std::set<std::string, std::less<>> referencedBlobs(const Json& manifest) {
  // Missing lists read as empty through value(). The result decides which datablock, clip, texture
  // and font blobs survive the rewrite.
  std::set<std::string, std::less<>> names;
  for (const auto& block : manifest.value("datablocks", Json::array()))
    for (const auto& primitive : block.value("primitives", Json::array())) {
      for (const auto& attribute : primitive.value("attributes", Json::array())) noteUri(attribute.value("data", Json()), names);
      if (primitive.contains("indices") && primitive["indices"].is_object()) noteUri(primitive["indices"].value("data", Json()), names);
      for (const auto& target : primitive.value("morphTargets", Json::array()))
        for (const auto& attribute : target) noteUri(attribute.value("data", Json()), names);
    }
  for (const auto& clip : manifest.value("bakedClips", Json::array()))
    for (const auto& channel : clip.value("channels", Json::array())) {
      noteUri(channel.value("input", Json()), names);
      noteUri(channel.value("output", Json()), names);
    }
  for (const auto& image : manifest.value("images", Json::array())) noteUri(image, names);
  for (const auto& font : manifest.value("fonts", Json::array()))
    if (font.contains("file") && font["file"].is_string())
      names.insert(std::string(schema::archiveEntryNameOf(font["file"].get<std::string>())));
  return names;
}

// Identifiers the scene already holds are never minted again.
void reserveIdentities(const Json& value, Minter& ids) {
  // Walks every object and array at any depth, so ids nested inside nodes, timelines or clips are
  // reserved too. Non-string values under "uid" or "uuid" are skipped.
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if ((it.key() == "uid" || it.key() == "uuid") && it.value().is_string()) ids.reserve(it.value().get<std::string>());
      reserveIdentities(it.value(), ids);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) reserveIdentities(item, ids);
  }
}

// Every baked interpolation other than Step and CubicSpline is treated as Linear.
Shape shapeOf(core::BakedInterpolation interpolation) {
  switch (interpolation) {
    case core::BakedInterpolation::Step: return Shape::Step;
    case core::BakedInterpolation::CubicSpline: return Shape::Cubic;
    default: return Shape::Linear;
  }
}

// Baked clips with readable channel data become timelines keyed as a glTF
// animation is; clips whose data an older version lost stay as they are
// (they play nothing) and are named in a warning.
void liftBakedClips(Json& manifest, const Blobs& assets, Minter& ids, Warnings& warnings) {
  // With no non-empty bakedClips array, the manifest is left exactly as read.
  if (!manifest.contains("bakedClips") || !manifest["bakedClips"].is_array() || manifest["bakedClips"].empty()) return;
  // Channel uris are resolved to archive blobs by entry name; an unknown uri yields nullptr.
  const core::BakedClips clips = core::compileBakedClips(manifest, [&](std::string_view uri) -> const std::vector<std::uint8_t>* {
    auto it = assets.find(std::string(schema::archiveEntryNameOf(uri)));
    return it != assets.end() ? &it->second : nullptr;
  });
  // Seeded with existing timeline ids and grown as clips are lifted (see below). Of two baked
  // clips sharing an id, only the first can be lifted; the second stays baked.
  std::set<std::string> timelineIds;
  for (const auto& timeline : manifest["timelines"])
    if (timeline.contains("id") && timeline["id"].is_string()) timelineIds.insert(timeline["id"].get<std::string>());
  Json kept = Json::array();
  std::size_t lifted = 0;
  // Every record is either lifted or kept, and kept records stay in their original order.
  for (const auto& record : manifest["bakedClips"]) {
    const std::string id = record.value("id", std::string());
    auto found = clips.find(id);
    const core::BakedClip* clip = found ? &clips.clips[*found] : nullptr;
    const std::string label = record.contains("name") && record["name"].is_string() && !record["name"].get<std::string>().empty()
                                  ? record["name"].get<std::string>()
                                  : id;
    // The warning does not depend on whether the clip is lifted afterwards.
    if (clip && clip->lost) {
      warnings.add("clip-lost",
                   "Animation \u201C" + label +
                       "\u201D has no keyframes in this file (an older version lost them when saving). Import the source "
                       "file again to get it back.");
    }
    // A clip that cannot be read, or whose id a timeline already holds (a
    // state naming it would then play the other clip), stays baked.
    if (!clip || !clip->playable() || timelineIds.count(id)) {
      kept.push_back(record);
      continue;
    }
    KeyedObjects objects;
    // Used as the duration when the clip's own is unusable.
    double lastKey = 0.0;
    for (const auto& channel : clip->channels) {
      // Channels without times add nothing; they neither create a keyed object nor move lastKey.
      if (channel.times.empty()) continue;
      SamplerKeys keys;
      keys.shape = shapeOf(channel.interpolation);
      keys.width = channel.width;
      keys.times = channel.times;
      keys.values = channel.values;
      lastKey = std::max(lastKey, keys.times.back());
      Json& channels = objects.channelsOf("/node/" + channel.target);
      switch (channel.path) {
        // The deviation addRotationChannels returns is discarded here, so lifted clips never raise
        // the rotation-approximated warning.
        case core::BakedPath::Rotation: addRotationChannels(channels, keys); break;
        case core::BakedPath::Weights: addWeightChannels(channels, keys); break;
        case core::BakedPath::Scale: addVectorChannel(channels, "scale", keys); break;
        // Every path other than rotation, weights and scale is written as translation.
        default: addVectorChannel(channels, "translation", keys); break;
      }
    }
    std::string uuid = record.value("uuid", std::string());
    // The record's uuid is kept when it is a lowercase uuid; otherwise a new one is minted,
    // avoiding ids reserved earlier.
    if (!schema::isLowercaseUuid(uuid)) uuid = ids.uuid();
    double fps = record.contains("fps") && record["fps"].is_number() ? record["fps"].get<double>() : 30.0;
    // Missing, non-number, non-finite or below-1 rates give 30. Otherwise the rate is rounded and
    // capped at 65535, so 29.97 gives 30 and 0.5 gives 30.
    fps = std::isfinite(fps) && fps >= 1.0 ? std::min(std::round(fps), 65535.0) : 30.0;
    // A negative or non-finite stored duration falls back to the last key time over the channels.
    const double duration = std::isfinite(clip->duration) && clip->duration >= 0.0 ? clip->duration : lastKey;
    manifest["timelines"].push_back(Json{{"id", id},
                                         {"uuid", uuid},
                                         {"name", label},
                                         {"fps", static_cast<int>(fps)},
                                         {"duration", duration},
                                         {"loopMode", "loop"},
                                         {"keyedObjects", objects.toJson()}});
    // Stops a later record with the same id from being lifted over this one.
    timelineIds.insert(id);
    ++lifted;
  }
  // Only the records still baked remain, so the array can end up empty.
  manifest["bakedClips"] = std::move(kept);
  // A single warning counts every lifted clip.
  if (lifted > 0)
    warnings.add("clip-lifted", std::to_string(lifted) +
                                    " animation(s) were upgraded to the current format. Save the project to keep them.");
}

}  // namespace

SceneParts importArchive(schema::ByteView bytes, Minter& ids, Warnings& warnings) {
  schema::SceneArchive archive;
  try {
    archive = schema::readSceneArchive(bytes);
  } catch (const schema::ArchiveError& e) {
    // Manifest, newer-format and old-format errors are reported as an invalid manifest; every
    // other archive error is reported as archive I/O.
    switch (e.kind()) {
      case schema::ArchiveErrorKind::Manifest:
      case schema::ArchiveErrorKind::NewerFormat:
      case schema::ArchiveErrorKind::OldFormat:
        fail(code::kManifestInvalid, "canonical manifest invalid: " + std::string(e.what()));
      default: fail(code::kArchiveIo, "archive I/O: " + std::string(e.what()));
    }
  }
  SceneParts parts;
  parts.defaultProjectName = "Orbel Project";
  Json& manifest = archive.manifest;
  // Runs before any id is minted, since lifting clips may mint uuids.
  reserveIdentities(manifest, ids);

  const std::string stamp = manifest.value("orbelRuntimeVersion", std::string());
  // A newer file is still imported; the warning tells the user that unknown parts are lost on
  // saving.
  if (schema::isNewerFormat(stamp))
    warnings.add("newer-format",
                 fill("This file was made with a newer Orbel (format {}; this version reads format {}). Parts of the "
                      "scene this version does not know are not shown and are lost if you save. Update Orbel.",
                      {stamp, std::string(schema::FORMAT_VERSION)}));

  // The embedded glTF must parse with its buffers from the archive.
  const std::string gltfText = archive.gltf.dump();
  // The parse only checks that the embedded glTF and its buffers load; its result is not used
  // further here.
  const LoadedGltf embedded = loadGltfWithFiles(gltfText, archive.assets);
  if (!embedded.ok) fail(code::kArchiveIo, "archive I/O: embedded glTF parse failed: " + embedded.error);

  core::migrateCameraRotationKeys(manifest);
  // Lifting runs after the camera-key migration and before the canonical copy, so lifted timelines
  // and the reduced bakedClips are what get written.
  liftBakedClips(manifest, archive.assets, ids, warnings);

  // Written again in canonical form: this format's stamps, every root list,
  // the metadata maps left to the bake.
  const Json base = emptyCanonicalManifest();
  Json canonical = Json::object();
  canonical["$schema"] = kSchemaUrl;
  // Every key the file holds is copied except $schema, which is set to this importer's URL.
  for (auto it = manifest.begin(); it != manifest.end(); ++it)
    if (it.key() != "$schema") canonical[it.key()] = it.value();
  // The written archive carries this format's stamps even when the source was newer.
  canonical["manifestVersion"] = base["manifestVersion"];
  canonical["orbelRuntimeVersion"] = base["orbelRuntimeVersion"];
  // Fills keys the file lacks, and replaces non-array values where the base holds a list, so a
  // "nodes": null becomes the base's list.
  for (auto it = base.begin(); it != base.end(); ++it)
    if (!canonical.contains(it.key()) || (it.value().is_array() && !canonical[it.key()].is_array()))
      canonical[it.key()] = it.value();
  // Null settings are removed rather than written as null.
  for (const char* key : {"environmentSettings", "renderSettings"})
    if (canonical.contains(key) && canonical[key].is_null()) canonical.erase(key);
  if (canonical.contains("bindingsGraph") && canonical["bindingsGraph"].is_object()) {
    const Json& graph = canonical["bindingsGraph"];
    // A bindings graph without nodes, or with an empty node list, is removed.
    if (!graph.contains("nodes") || graph["nodes"].empty()) canonical.erase("bindingsGraph");
  }
  // Cleared here because finishImport rebuilds them from the bake.
  for (const char* key : {"nodeMetadata", "meshMetadata", "carrierMetadata"}) canonical[key] = Json::array();

  // Taken after lifting, so blobs referenced only by lifted clips are no longer named, and those
  // under assets/clips/ are not carried over.
  const auto referenced = referencedBlobs(canonical);
  for (auto& [name, data] : archive.assets) {
    const bool always = underFolder(name, "assets/ibl/") || underFolder(name, "assets/materials/");
    const bool whenNamed = underFolder(name, "assets/datablocks/") || underFolder(name, "assets/clips/") ||
                           underFolder(name, "assets/textures/") || underFolder(name, "assets/fonts/");
    // IBL and material blobs are always kept; datablocks, clips, textures and fonts are kept only
    // when named; anything else is dropped. Kept bytes are moved out of the archive.
    if (always || (whenNamed && referenced.count(name))) parts.blobs[name] = std::move(data);
  }
  parts.manifest = std::move(canonical);
  return parts;
}

}  // namespace orbel::importer::detail
