// Writes small valid inputs for each fuzz target into <out>/{stored,core,expr}:
// archives from the stored writer and from the tests' ZIP builder (deflated,
// ZIP64), and formulas that touch every operator and function. Scene archives
// also carry each manifest found in <out>/manifest, when that folder exists.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "archive_test_zip.h"
#include "orbel/schema/archive.h"

namespace fs = std::filesystem;
using namespace orbel::schema;
namespace tz = orbel::testzip;

namespace {

// Opens in binary mode so bytes pass through unchanged, then checks the stream state once after
// the write, so a failed open or a short write both throw instead of leaving a missing or
// truncated seed.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Runs name/data pairs through the stored writer in the given order, repeated names included, and
// returns the archive as a std::string so writeFile can take it.
std::string stored(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<StoredEntryView> views;
  for (const auto& [name, data] : entries) views.push_back({name, asBytes(data)});
  const Bytes b = writeStoredArchive(views);
  return std::string(b.begin(), b.end());
}

// The manifest points at scene.gltf, whose buffer names scene.bin with byteLength 4, matching the
// four-byte "abcd" payload in the scene list below.
const std::string kManifest =
    R"({"manifestVersion":7,"orbelRuntimeVersion":"0.72.0","scene":{"gltfPath":"./scene.gltf"}})";
const std::string kGltf = R"({"asset":{"version":"2.0"},"buffers":[{"uri":"scene.bin","byteLength":4}]})";

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output folder, is accepted; anything else prints usage and exits
  // with status 2.
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <out-dir>\n";
    return 2;
  }
  const fs::path out = argv[1];
  // create_directories leaves existing folders alone, so a second run overwrites the same seed
  // files in place.
  for (const char* dir : {"stored", "core", "expr"}) fs::create_directories(out / dir);

  // Stored reader: the shapes the editor writes.
  const std::vector<std::pair<std::string, std::string>> scene = {
      {"manifest.json", kManifest}, {"scene.gltf", kGltf}, {"scene.bin", "abcd"}};
  writeFile(out / "stored" / "scene.zip", stored(scene));
  writeFile(out / "stored" / "empty.zip", stored({}));
  writeFile(out / "stored" / "nested.zip",
            stored({{"project.json", "{}"}, {"assets/textures/a.png", std::string(40, '\x89')}, {"dir/", ""}}));
  // The name "a" appears twice, so the reader's corpus starts with a duplicate-name archive.
  writeFile(out / "stored" / "duplicate.zip", stored({{"a", "1"}, {"b", "2"}, {"a", "3"}}));
  tz::Options comment;
  comment.comment = "made by hand";
  writeFile(out / "stored" / "comment.zip", tz::build({{"a.txt", "hello"}}, comment));

  // Core reader: stored, deflated, ZIP64 entries and a ZIP64 end record.
  std::vector<tz::Entry> plain, deflated, zip64;
  // Each scene file gives three entries: method 0 (stored), method 8 (deflated), and method 8 with
  // its ZIP64 flag set.
  for (const auto& [name, data] : scene) {
    plain.emplace_back(name, data, 0);
    deflated.emplace_back(name, data, 8);
    zip64.emplace_back(name, data, 8);
    zip64.back().zip64 = true;
  }
  tz::Options zip64End;
  zip64End.zip64End = true;
  writeFile(out / "core" / "stored.orb", stored(scene));
  writeFile(out / "core" / "built.orb", tz::build(plain));
  writeFile(out / "core" / "deflated.orb", tz::build(deflated));
  writeFile(out / "core" / "zip64.orb", tz::build(zip64, zip64End));
  // Adds a 3000-byte deflated texture after the three stored scene entries, so one archive mixes
  // both methods.
  std::vector<tz::Entry> mixed = plain;
  mixed.emplace_back("assets/textures/a.png", std::string(3000, 'q'), 8);
  writeFile(out / "core" / "mixed.orb", tz::build(mixed));
  int n = 0;
  // Only files named "schema-full-…" are used; each replaces entry 0, the manifest.json slot, of a
  // copy of the deflated set, numbered manifest-0, manifest-1, … in directory iteration order.
  if (fs::is_directory(out / "manifest")) {
    for (const auto& entry : fs::directory_iterator(out / "manifest")) {
      if (entry.path().filename().string().rfind("schema-full-", 0) != 0) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      std::vector<tz::Entry> withManifest = deflated;
      withManifest[0].data = text.str();
      writeFile(out / "core" / ("manifest-" + std::to_string(n++) + ".orb"), tz::build(withManifest));
    }
  }

  // Expressions: every operator, function, literal form and a deep chain.
  const char* formulas[] = {
      "1 + 2 * 3 - 4 / 5",
      "-(x) + !flag",
      "x < y || x <= y && x > y || x >= y",
      "x == y != (flag == true)",
      "label == 'hello' && mode != \"wobble\"",
      "sin(x) + cos(y) + abs(-1) + floor(2.5) + sqrt(4)",
      "min(x, y) * max(x, y) + pow(2, 10) + mod(7, 3)",
      "clamp(bindings.speed, 0, 1) + lerp(0, 10, 0.5) + step(0.5, x)",
      "smoothstep(0, 1, x) + remap(x, 0, 1, -2.5e3, 1e-2)",
      "if(flag, audio.music.kick, 0)",
      "rand(x) + rand(3)",
      "pi * tau + e - phi",
      "points",
      "1.5e+3 + .5 + 0.0",
      "((((((x))))))",
      "sqrt(-1)",
      "1 / 0",
      "unknown.name + nosuchfn(1)",
  };
  // n is reset after the manifest loop, so the 18 formulas become f0.txt through f17.txt.
  n = 0;
  for (const char* f : formulas) writeFile(out / "expr" / ("f" + std::to_string(n++) + ".txt"), f);
  std::string chain = "x";
  // Even i appends " * x" and odd i appends " + y", so the chain reads "x * x + y * x + y …" with
  // 200 operators and 201 operands.
  for (int i = 0; i < 200; ++i) chain += i % 2 ? " + y" : " * x";
  writeFile(out / "expr" / "chain.txt", chain);
  // The JSON forms the decoders take.
  writeFile(out / "expr" / "ast.json",
            R"({"kind":"binary","op":"+","offset":0,"left":{"kind":"number","value":1,"offset":0},)"
            R"("right":{"kind":"call","name":"sin","offset":4,"args":[{"kind":"identifier","name":"x","offset":8}]}})");
  // Gives x, flag, label and points values matching identifiers used in the formulas, plus a
  // "$seed" field.
  writeFile(out / "expr" / "context.json", R"({"x":1,"flag":true,"label":"a","points":[1,2],"$seed":7})");
  writeFile(out / "expr" / "scope.json", R"({"identifiers":["x"],"enums":{"mode":["a","b"]},"seeded":true})");
  std::cout << "seeds written to " << out.string() << "\n";
  return 0;
}
