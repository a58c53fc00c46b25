// Every refusal of the importer: its code and its exact message.

#include <gtest/gtest.h>

#include "gltf_fixture.h"
#include "orbel/schema/archive.h"

namespace orbel::importer {
namespace {

using testing::Bytes;
using testing::bytesOf;
using testing::GJson;
using testing::GltfBuilder;

// Records how one import attempt ended: the error's kind code and its message.
struct Refusal {
  std::string kind;
  std::string message;
};

// Runs one import and returns the ImportError's kind and text; any other exception escapes and
// fails the test. A successful import yields the kind "(imported)", which matches no expected
// code.
Refusal refusalOf(const Bytes& bytes) {
  try {
    (void)ImportHandle().import(bytes);
  } catch (const ImportError& e) {
    return {e.kind(), e.what()};
  }
  return {"(imported)", ""};
}

// A valid one-triangle model that each refusal case spoils in one way.
GltfBuilder oneTriangle() {
  GltfBuilder b;
  b.node(GJson{{"name", "Tri"}, {"mesh", b.triangleMesh()}});
  return b;
}

// Writes a stored archive whose entries are the given name and text pairs, in the given order.
Bytes archiveOf(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<schema::StoredEntryView> entries;
  for (const auto& [name, text] : files) entries.push_back({name, schema::asBytes(text)});
  return schema::writeStoredArchive(entries);
}

TEST(ImportRefusals, EachRefusalHasItsCodeAndExactMessage) {
  GltfBuilder version = oneTriangle();
  version.doc["asset"]["version"] = "1.0";
  GltfBuilder noScene = oneTriangle();
  // Both the scene list and the default scene index are removed, so no scene remains.
  noScene.doc.erase("scenes");
  noScene.doc.erase("scene");
  GltfBuilder draco = oneTriangle();
  // Three extensions are marked required, but the expected message names only the draco and
  // meshopt ones, in that order, so KHR_materials_unlit is one the importer reads.
  draco.useExtension("KHR_draco_mesh_compression", true);
  draco.useExtension("KHR_materials_unlit", true);
  draco.useExtension("EXT_meshopt_compression", true);
  GltfBuilder external = oneTriangle();
  // The buffer is redirected to an outside file and the document is fed as glTF text, not as a
  // GLB.
  GJson externalDoc = external.finalDoc();
  externalDoc["buffers"][0]["uri"] = "scene.bin";

  struct Case {
    const char* name;
    Bytes bytes;
    std::string kind;
    std::string message;  // exact, or a prefix when `prefix`
    bool prefix = false;
  };
  // For unknown formats the message shows the first bytes in hex and as text, with dots for
  // unprintable bytes. The ten-byte input that starts with the PNG signature shows only its first
  // eight bytes, while "hi" shows both of its bytes. Three bytes of "glT" are too few to read as a
  // GLB, so they count as unknown rather than corrupt.
  const std::vector<Case> cases = {
      {"empty", {}, "import.empty", "imported buffer is empty"},
      {"not a model", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}, "import.format-unknown",
       "format unknown (first-bytes sniff: 89 50 4e 47 0d 0a 1a 0a \u201C.PNG....\u201D)"},
      {"short text", bytesOf("hi"), "import.format-unknown", "format unknown (first-bytes sniff: 68 69 \u201Chi\u201D)"},
      {"three bytes of a GLB magic", bytesOf("glT"), "import.format-unknown",
       "format unknown (first-bytes sniff: 67 6c 54 \u201CglT\u201D)"},
      {"broken GLB", bytesOf(std::string("glTF\x02\0\0\0garbage garbage", 23)), "import.format-corrupt", "GLB format corrupt: ", true},
      {"broken JSON", bytesOf("{\"asset\": "), "import.format-corrupt", "glTF format corrupt: ", true},
      {"JSON that is no glTF", bytesOf("{\"hello\": 1}"), "import.format-corrupt", "glTF format corrupt: ", true},
      {"glTF 1.0", version.glb(), "import.unsupported-version",
       "glTF version 1.0 is not supported - Orbel opens glTF 2.0"},
      {"no scene", noScene.glb(), "import.no-scene", "the glTF file has no scene, so there is nothing to show"},
      {"required compression", draco.glb(), "import.unsupported-extension",
       "the glTF file requires extensions Orbel does not read: KHR_draco_mesh_compression, EXT_meshopt_compression"},
      {"external buffer", bytesOf(externalDoc.dump()), "import.asset-missing",
       "glTF references a file that is not embedded \u2014 export as .glb or embed the buffers and textures; not "
       "resolvable: scene.bin"},
      {"archive without manifest", archiveOf({{"scene.gltf", "{}"}}), "import.archive-io",
       "archive I/O: missing required entry in .orb archive: manifest.json"},
      {"archive of an old structural version",
       archiveOf({{"manifest.json", R"({"manifestVersion": 6, "orbelRuntimeVersion": "0.40.0", "scene": {}})"},
                  {"scene.gltf", R"({"asset": {"version": "2.0"}})"}}),
       "import.manifest-invalid", "canonical manifest invalid: ", true},
      {"archive that is not a ZIP inside", bytesOf(std::string("PK\x03\x04", 4) + "not a zip at all"), "import.archive-io",
       "archive I/O: ", true},
  };
  for (const auto& c : cases) {
    const Refusal r = refusalOf(c.bytes);
    // Each failure names its case and the message actually received.
    EXPECT_EQ(r.kind, c.kind) << c.name << ": " << r.message;
    if (c.prefix)
      EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << c.name << ": " << r.message;
    else
      EXPECT_EQ(r.message, c.message) << c.name;
  }
}

TEST(ImportRefusals, InputOverTheLimitIsRefusedBeforeParsing) {
  // One byte over the limit, so the message gives both sizes, 268435457 > 268435456.
  const Bytes big(static_cast<std::size_t>(kImportSizeLimit) + 1, 'x');
  const Refusal r = refusalOf(big);
  EXPECT_EQ(r.kind, "import.too-large");
  EXPECT_EQ(r.message, "input exceeds hard size limit (268435457 bytes > 268435456)");
}

TEST(ImportRefusals, TheSameModelWithItsBufferEmbeddedImports) {
  GltfBuilder b = oneTriangle();
  // gltfText gives the same model as JSON text with its buffer embedded, so it imports as "gltf"
  // with its one mesh datablock.
  const ImportResult r = testing::importBytes(bytesOf(b.gltfText()));
  EXPECT_EQ(r.sourceFormat, "gltf");
  EXPECT_EQ(r.canonicalManifest["datablocks"].size(), 1u);
}

TEST(ImportRefusals, OptionsOfTheWrongShapeAreInternalErrors) {
  // A non-negative integer seed comes through as the unsigned 5.
  EXPECT_EQ(importOptionsFrom(Json{{"projectName", "A"}, {"seed", 5}}).seed, 5u);
  EXPECT_EQ(importOptionsFrom(Json{{"projectName", "A"}}).projectName, "A");
  // Without a seed the option stays empty, so identifiers are minted fresh.
  EXPECT_FALSE(importOptionsFrom(Json::object()).seed.has_value());
  // An array instead of an object, a negative or a fractional seed, and a non-string name each
  // throw import.internal; reaching ADD_FAILURE means the call did not throw.
  for (const Json& bad : {Json::array(), Json{{"seed", -1}}, Json{{"seed", 1.5}}, Json{{"projectName", 3}}}) {
    try {
      (void)importOptionsFrom(bad);
      ADD_FAILURE() << bad.dump();
    } catch (const ImportError& e) {
      EXPECT_EQ(e.kind(), "import.internal") << bad.dump();
      EXPECT_EQ(std::string(e.what()).rfind("importer internal error: ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace orbel::importer
