// The importer's entry: size limits, the format sniff, the model or archive
// path, and the result record hosts print.

#include <cctype>
#include <cstdio>

#include "gltf_model.h"
#include "internal.h"

namespace orbel::importer {

namespace {

using detail::code::kInternal;

bool startsWith(schema::ByteView bytes, const char* magic, std::size_t n) {
  // Fewer than n bytes never match, so a 3-byte input cannot be taken for a GLB.
  return bytes.size() >= n && std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                                         reinterpret_cast<const std::uint8_t*>(magic));
}

// JSON text opens with an object after an optional byte-order mark and space.
bool looksLikeJsonText(schema::ByteView bytes) {
  std::size_t i = startsWith(bytes, "\xEF\xBB\xBF", 3) ? 3 : 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
  // Only an object counts: an array, or input that is nothing but space, falls through to the
  // format-unknown refusal.
  return i < bytes.size() && bytes[i] == '{';
}

// Up to 8 bytes as hex, then as text with unprintable bytes shown as dots.
std::string firstBytes(schema::ByteView bytes) {
  // For the bytes "PK" the result is "50 4b “PK”"; only printable ASCII from 0x20 to 0x7E shows as
  // itself.
  const std::size_t n = std::min<std::size_t>(bytes.size(), 8);
  std::string hex;
  std::string text;
  char buffer[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buffer, sizeof buffer, "%02x", bytes[i]);
    hex += (i ? " " : "") + std::string(buffer);
    text.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
  }
  return hex + " \u201C" + text + "\u201D";
}

ImportResult run(schema::ByteView bytes, const ImportOptions& options, detail::PhaseClock* clock) {
  // The empty and size checks come before any parsing, so oversized input is refused without being
  // read.
  if (bytes.empty()) detail::fail(detail::code::kEmpty, "imported buffer is empty");
  if (bytes.size() > kImportSizeLimit)
    detail::fail(detail::code::kTooLarge, "input exceeds hard size limit (" + std::to_string(bytes.size()) + " bytes > " +
                                              std::to_string(kImportSizeLimit) + ")");
  // The options' seed drives every minted identifier, so the same seed and input give the same
  // uuids.
  detail::Minter ids(options.seed);
  detail::Warnings warnings;
  detail::FinishOptions finish;
  finish.projectName = options.projectName;
  finish.clock = clock;
  try {
    // The GLB magic wins; text counts as glTF JSON only when it does not also open like a zip
    // archive.
    if (startsWith(bytes, "glTF", 4) || (!startsWith(bytes, "PK\x03\x04", 4) && looksLikeJsonText(bytes))) {
      const bool glb = startsWith(bytes, "glTF", 4);
      detail::LoadedGltf loaded =
          glb ? detail::loadGlb(bytes)
              : detail::loadGltfText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      // The parsed model is checked before importModel takes anything from it, so a refused model
      // yields no partial records.
      detail::checkModel(loaded, glb ? "GLB" : "glTF");
      detail::SceneParts parts = detail::importModel(loaded.model, bytes, ids, warnings);
      finish.sourceFormat = glb ? "glb" : "gltf";
      return detail::finishImport(std::move(parts), finish, ids, warnings);
    }
    if (startsWith(bytes, "PK\x03\x04", 4)) {
      detail::SceneParts parts = detail::importArchive(bytes, ids, warnings);
      finish.sourceFormat = "orb";
      // On the archive path the viewport GLB is built from the baked scene, and a manifest the
      // bake refuses is the archive's fault, hence manifest-invalid rather than internal.
      finish.viewportFromCanonical = true;
      finish.bakeFailureKind = detail::code::kManifestInvalid;
      return detail::finishImport(std::move(parts), finish, ids, warnings);
    }
  } catch (const ImportError&) {
    throw;
  } catch (const std::exception& e) {
    detail::failInternal(e.what());
  }
  // Reached only when no sniff matched, because both branches above return or throw.
  detail::fail(detail::code::kFormatUnknown, "format unknown (first-bytes sniff: " + firstBytes(bytes) + ")");
}

}  // namespace

ImportOptions importOptionsFrom(const Json& record) {
  ImportOptions options;
  // A null record gives the defaults, and a null field leaves its option unset.
  if (record.is_null()) return options;
  if (!record.is_object()) detail::failInternal("import options must be a record");
  if (record.contains("projectName") && !record["projectName"].is_null()) {
    if (!record["projectName"].is_string()) detail::failInternal("import option projectName must be text");
    options.projectName = record["projectName"].get<std::string>();
  }
  if (record.contains("seed") && !record["seed"].is_null()) {
    const Json& seed = record["seed"];
    // A seed must be a whole number of zero or more: 42 is taken, while -1 or 1.5 is an internal
    // error.
    if (seed.is_number_unsigned())
      options.seed = seed.get<std::uint64_t>();
    else if (seed.is_number_integer() && seed.get<std::int64_t>() >= 0)
      options.seed = static_cast<std::uint64_t>(seed.get<std::int64_t>());
    else
      detail::failInternal("import option seed must be a whole number of 0 or more");
  }
  return options;
}

ImportResult ImportHandle::import(schema::ByteView bytes, const ImportOptions& options) const {
  return run(bytes, options, nullptr);
}

ImportResult ImportHandle::importWithDiagnostics(schema::ByteView bytes, const ImportOptions& options) const {
  // The clock starts before the options are copied, so the "options" phase times that copy; later
  // phases are marked through the clock that run hands on in FinishOptions.
  detail::PhaseClock clock;
  const ImportOptions copied = options;
  clock.mark("options");
  ImportResult result = run(bytes, copied, &clock);
  result.phases = clock.phases;
  result.totalMs = clock.totalMs();
  return result;
}

Json importSummaryRecord(const ImportResult& result) {
  Json warnings = Json::array();
  for (const auto& w : result.warnings) warnings.push_back(Json{{"code", w.code}, {"message", w.message}});
  Json out{{"sourceFormat", result.sourceFormat}, {"warnings", std::move(warnings)}, {"metadata", result.metadata}};
  // Phases and totalMs are written only when the result has phases, so a record from an import
  // with no marked phases carries neither key.
  if (!result.phases.empty()) {
    Json phases = Json::array();
    for (const auto& p : result.phases) phases.push_back(Json{{"name", p.name}, {"ms", p.ms}});
    out["phases"] = std::move(phases);
    out["totalMs"] = result.totalMs;
  }
  return out;
}

}  // namespace orbel::importer
