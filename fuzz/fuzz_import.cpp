// The importer on arbitrary bytes: GLB, glTF JSON text and scene archives all
// arrive here by the same sniff. Only ImportError may escape; a result must be
// a canonical archive that the players' reader opens and whose manifest parses.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_check.h"
#include "orbel/importer/import.h"
#include "orbel/schema/archive_reader.h"

using namespace orbel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  importer::ImportOptions options;
  options.seed = 1;  // findings must replay byte for byte
  importer::ImportResult result;
  try {
    result = importer::ImportHandle{}.import(schema::ByteView(data, size), options);
  } catch (const importer::ImportError& e) {
    const std::string& kind = e.kind();
    ORBEL_FUZZ_CHECK(kind.rfind("import.", 0) == 0, "error kind '%s' is not an import code", kind.c_str());
    ORBEL_FUZZ_CHECK(kind != "import.internal", "internal error: %s", e.what());
    return 0;
  }
  ORBEL_FUZZ_CHECK(!result.orbBytes.empty(), "an import succeeded with no archive");
  ORBEL_FUZZ_CHECK(result.sceneGlb.size() >= 12, "an import succeeded with no viewport GLB");
  try {
    const schema::SceneArchive scene = schema::readSceneArchive(result.orbBytes);
    ORBEL_FUZZ_CHECK(scene.manifest.value("nodes", nlohmann::ordered_json::array()).size() ==
                         result.canonicalManifest.value("nodes", nlohmann::ordered_json::array()).size(),
                     "the archive's manifest and the returned one disagree on the nodes");
  } catch (const std::exception& e) {
    ORBEL_FUZZ_CHECK(false, "the canonical archive does not open: %s", e.what());
  }
  return 0;
}
