// `orbel bake`: the plain glTF view of a scene archive, written as
// OUTDIR/scene.gltf and OUTDIR/scene.bin, with the pictures it names beside
// them under their archive paths so that any viewer opens the folder whole.
// A refusal writes nothing.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.h"
#include "orbel/exporter/bake.h"
#include "orbel/schema/archive_reader.h"

namespace orbel::cli {
namespace {

using OJson = nlohmann::ordered_json;

std::string jsonText(const OJson& v) { return v.dump(2, ' ', false, OJson::error_handler_t::replace) + "\n"; }

void ensureDirectory(const std::string& path);

// Creates every missing folder of `relative` below `root` (which exists).
void ensureParents(const std::string& root, const std::string& relative) {
  std::size_t slash = relative.find('/');
  while (slash != std::string::npos) {
    ensureDirectory(root + "/" + relative.substr(0, slash));
    slash = relative.find('/', slash + 1);
  }
}

void ensureDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw std::runtime_error("`" + path + "` is not a folder");
  }
  throw std::runtime_error("cannot create `" + path + "`: " + std::strerror(errno));
}

}  // namespace

int cmdBake(const std::vector<std::string>& args, Io& io) {
  if (args.size() != 2) return usageError(io, "bake", "needs an archive path (or -) and an output folder");
  const std::string bytes = readInput(io, args[0]);
  schema::SceneArchive scene;
  try {
    scene = schema::readSceneArchive(schema::asBytes(bytes));
  } catch (const schema::ArchiveError& e) {
    io.out << jsonText(OJson{{"kind", schema::archiveErrorKindCode(e.kind())}, {"message", e.what()}});
    return kExitFailure;
  }
  exporter::AssetViews assets;
  for (const auto& [name, data] : scene.assets) assets.emplace(name, schema::ByteView(data));
  exporter::BakeOutput out;
  try {
    out = exporter::BakeHandle{}.bake(scene.manifest, assets);
  } catch (const exporter::BakeError& e) {
    io.out << jsonText(OJson{{"kind", e.kind()}, {"message", e.what()}});
    return kExitFailure;
  }
  std::string dir = args[1];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  ensureDirectory(dir);
  writeFileAtomically(dir + "/scene.gltf", out.gltfBytes);
  writeFileAtomically(dir + "/scene.bin", out.bin);
  // The pictures the glTF names: the manifest's picture table, which the bake
  // writes by archive path. Names come from the archive's own entries, which
  // the reader has already refused when unsafe; checked again here because
  // they become paths on this machine.
  if (const auto images = scene.manifest.find("images"); images != scene.manifest.end() && images->is_array()) {
    for (const auto& image : *images) {
      const auto uri = image.find("uri");
      if (uri == image.end() || !uri->is_string()) continue;
      const std::string name(schema::archiveEntryNameOf(uri->get_ref<const std::string&>()));
      const auto blob = scene.assets.find(name);
      if (blob == scene.assets.end() || schema::isUnsafeEntryName(name) || name.find('\\') != std::string::npos)
        continue;
      ensureParents(dir, name);
      writeFileAtomically(dir + "/" + name, blob->second);
    }
  }
  io.out << jsonText(exporter::bakeOutputRecord(out));
  return kExitOk;
}

}  // namespace orbel::cli
