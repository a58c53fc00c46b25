// The manifest operations on arbitrary text: parse, accept, validate, prune
// and the stamp read. Only ManifestError (ManifestRefused included) may
// escape, and the operations must agree on whether the text parses.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "orbel/schema/manifest.h"

using namespace orbel::schema;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)readManifestHead(text);  // never throws

  bool parses = false;
  Json manifest;
  try {
    manifest = parseManifestWithWarnings(text).manifest;
    parses = true;
  } catch (const ManifestError& e) {
    ORBEL_FUZZ_CHECK(e.kind() == "validate.failed", "parse error of kind %s", e.kind().c_str());
    ORBEL_FUZZ_CHECK(!e.detail().empty(), "parse error without a detail");
  }

  const Json problems = validateManifest(text);
  ORBEL_FUZZ_CHECK(problems.is_null() == parses, "validate says %s, parse says %s", problems.dump().c_str(),
                   parses ? "ok" : "error");
  if (!parses) ORBEL_FUZZ_CHECK(problems.is_array() && problems.size() == 1, "%s", problems.dump().c_str());

  try {
    const Json pruned = pruneUnusedRecordsJson(text);
    ORBEL_FUZZ_CHECK(parses, "prune accepted what parse refused");
    for (const char* key : {"droppedDatablocks", "droppedImages", "droppedTextures", "droppedSamplers"})
      ORBEL_FUZZ_CHECK(pruned.contains(key) && pruned[key].is_array(), "prune result lacks list %s", key);
    ORBEL_FUZZ_CHECK(pruned.contains("patch") && pruned["patch"].is_object(), "prune result lacks its patch");
  } catch (const ManifestError& e) {
    ORBEL_FUZZ_CHECK(!parses, "prune refused what parse accepted: %s", e.what());
    ORBEL_FUZZ_CHECK(e.kind() == "prune.failed", "prune error of kind %s", e.kind().c_str());
  }

  try {
    (void)acceptManifest(text);
  } catch (const ManifestRefused&) {
  }

  if (parses) {
    // A parsed manifest has every migration applied and every default filled
    // in, so reading its own text again changes nothing.
    const std::string again = manifest.dump(-1, ' ', false, Json::error_handler_t::strict);
    Json reparsed;
    try {
      reparsed = parseManifest(again);
    } catch (const ManifestError& e) {
      ORBEL_FUZZ_CHECK(false, "own dump refused: %s", e.what());
    }
    ORBEL_FUZZ_CHECK(reparsed == manifest, "round trip changed the manifest:\n%s\n%s", again.c_str(),
                     reparsed.dump().c_str());
  }
  return 0;
}
