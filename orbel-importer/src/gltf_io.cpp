// The one place tinygltf is compiled. The importer reads only the bytes it is
// given: file-system callbacks answer from memory (or not at all) and record
// what the document asked for, and pictures are kept as bytes, never decoded.

#include <fstream>  // tinygltf 2.7 names std::ofstream even without file-system support

#include "internal.h"

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include "gltf_model.h"

#include "orbel/schema/archive_reader.h"

#include <cstring>
#include <sstream>

namespace orbel::importer::detail {

namespace {

using Files = std::map<std::string, schema::Bytes, std::less<>>;

struct FsState {
  const Files* files = nullptr;
  std::vector<std::string> requested;  // names asked for and not found
};

std::string entryName(const std::string& path) { return std::string(schema::archiveEntryNameOf(path)); }

bool fileExists(const std::string& path, void* user) {
  auto* state = static_cast<FsState*>(user);
  if (state->files && state->files->count(entryName(path))) return true;
  state->requested.push_back(path);
  return false;
}

std::string expandFilePath(const std::string& path, void*) { return path; }

bool readWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path, void* user) {
  auto* state = static_cast<FsState*>(user);
  if (state->files) {
    auto it = state->files->find(entryName(path));
    if (it != state->files->end()) {
      out->assign(it->second.begin(), it->second.end());
      return true;
    }
  }
  if (err) *err += "not embedded";
  return false;
}

bool writeWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "the importer writes no files";
  return false;
}

// Keeps a data: URI picture's decoded bytes as they are. A picture in a
// buffer view is read later with its range checked: tinygltf hands over a
// pointer it has not bounds-checked, so it is not touched here.
bool keepPictureBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                      const unsigned char* bytes, int size, void*) {
  if (image->bufferView >= 0) return true;
  if (bytes && size > 0) image->image.assign(bytes, bytes + size);
  return true;
}

void configure(tinygltf::TinyGLTF& loader, FsState& state) {
  loader.SetFsCallbacks(tinygltf::FsCallbacks{&fileExists, &expandFilePath, &readWholeFile, &writeWholeFile, &state});
  loader.SetImageLoader(&keepPictureBytes, nullptr);
}

std::uint32_t readU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

void putU32(schema::Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

// tinygltf 2.7 silently leaves out an animation channel that names no node,
// which glTF allows (KHR_animation_pointer channels never do). Such targets
// get "node": -1 and the file is read again, so the channel can be reported.
constexpr std::string_view kMissingChannelNode = "`node` field is missing in animation.channels.target";

bool patchChannelTargets(std::string_view text, std::string& patched) {
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("animations") || !doc["animations"].is_array())
    return false;
  bool changed = false;
  for (auto& animation : doc["animations"]) {
    if (!animation.is_object() || !animation.contains("channels") || !animation["channels"].is_array()) continue;
    for (auto& channel : animation["channels"]) {
      if (!channel.is_object() || !channel.contains("target") || !channel["target"].is_object()) continue;
      if (channel["target"].contains("node")) continue;
      channel["target"]["node"] = -1;
      changed = true;
    }
  }
  if (!changed) return false;
  patched = doc.dump();
  return true;
}

LoadedGltf finish(LoadedGltf out, bool ok, std::string err, FsState& state) {
  out.ok = ok;
  out.error = std::move(err);
  while (!out.error.empty() && (out.error.back() == '\n' || out.error.back() == ' ')) out.error.pop_back();
  out.externalFiles = std::move(state.requested);
  return out;
}

LoadedGltf loadText(std::string_view text, const Files* files) {
  LoadedGltf out;
  FsState state;
  state.files = files;
  tinygltf::TinyGLTF loader;
  configure(loader, state);
  std::string err;
  std::string warn;
  bool ok = false;
  try {
    ok = loader.LoadASCIIFromString(&out.model, &err, &warn, text.data(), static_cast<unsigned int>(text.size()), "");
    std::string patched;
    if (err.find(kMissingChannelNode) != std::string::npos && patchChannelTargets(text, patched)) {
      out.model = tinygltf::Model();
      state.requested.clear();
      err.clear();
      ok = loader.LoadASCIIFromString(&out.model, &err, &warn, patched.data(),
                                      static_cast<unsigned int>(patched.size()), "");
    }
  } catch (const std::exception& e) {
    ok = false;
    err = e.what();
  }
  return finish(std::move(out), ok, std::move(err), state);
}

}  // namespace

LoadedGltf loadGltfText(std::string_view text) { return loadText(text, nullptr); }

LoadedGltf loadGltfWithFiles(std::string_view text, const Files& files) { return loadText(text, &files); }

LoadedGltf loadGlb(schema::ByteView bytes) {
  LoadedGltf out;
  FsState state;
  // tinygltf checks the BIN chunk's length against the container's but not
  // its 8-byte header, so a chunk that passes the end is refused here first.
  if (bytes.size() >= 20) {
    const std::uint64_t length = readU32(bytes.data() + 8);
    const std::uint64_t jsonEnd = 20ull + readU32(bytes.data() + 12);
    if (length <= bytes.size() && jsonEnd + 8 <= length) {
      const std::uint64_t binLength = readU32(bytes.data() + jsonEnd);
      if (jsonEnd + 8 + binLength > length)
        return finish(std::move(out), false, "BIN chunk data length exceeds the GLB size.", state);
    }
  }
  tinygltf::TinyGLTF loader;
  configure(loader, state);
  std::string err;
  std::string warn;
  bool ok = false;
  try {
    ok = loader.LoadBinaryFromMemory(&out.model, &err, &warn, bytes.data(), static_cast<unsigned int>(bytes.size()),
                                     "");
    if (err.find(kMissingChannelNode) != std::string::npos && bytes.size() >= 20) {
      const std::uint32_t jsonLength = readU32(bytes.data() + 12);
      const std::string_view text(reinterpret_cast<const char*>(bytes.data() + 20), jsonLength);
      std::string patched;
      if (patchChannelTargets(text, patched)) {
        while (patched.size() % 4 != 0) patched.push_back(' ');
        const std::size_t restAt = 20 + jsonLength;
        const std::size_t length = std::min<std::size_t>(readU32(bytes.data() + 8), bytes.size());
        schema::Bytes glb;
        glb.insert(glb.end(), bytes.begin(), bytes.begin() + 8);
        putU32(glb, 0);  // length, set below
        putU32(glb, static_cast<std::uint32_t>(patched.size()));
        putU32(glb, 0x4E4F534A);
        glb.insert(glb.end(), patched.begin(), patched.end());
        if (restAt < length) glb.insert(glb.end(), bytes.begin() + restAt, bytes.begin() + length);
        const auto total = static_cast<std::uint32_t>(glb.size());
        std::memcpy(glb.data() + 8, &total, 4);
        out.model = tinygltf::Model();
        state.requested.clear();
        err.clear();
        ok = loader.LoadBinaryFromMemory(&out.model, &err, &warn, glb.data(), static_cast<unsigned int>(glb.size()),
                                         "");
      }
    }
  } catch (const std::exception& e) {
    ok = false;
    err = e.what();
  }
  return finish(std::move(out), ok, std::move(err), state);
}

// tinygltf 2.7 writes a perspective camera's zfar even when it is infinite
// (0 in its model), which glTF refuses; the key is taken out again. It also
// writes an entry with nothing in it (a scene without nodes, a default
// material) as null rather than {}, which no reader, tinygltf included, takes.
void repairSerialized(nlohmann::json& doc) {
  for (auto& [key, list] : doc.items()) {
    if (!list.is_array()) continue;
    for (auto& entry : list)
      if (entry.is_null()) entry = nlohmann::json::object();
  }
  if (!doc.contains("cameras") || !doc["cameras"].is_array()) return;
  for (auto& camera : doc["cameras"])
    if (camera.contains("perspective") && camera["perspective"].contains("zfar") &&
        camera["perspective"]["zfar"].is_number() && camera["perspective"]["zfar"].get<double>() <= 0.0)
      camera["perspective"].erase("zfar");
}

namespace {

// What tinygltf writes for the model, repaired: the JSON document, and for a
// binary glTF the bytes after its JSON chunk (the BIN chunk).
bool writeWithTinygltf(const tinygltf::Model& model, bool binary, nlohmann::json& doc, std::string& tail,
                       std::string& error) {
  tinygltf::TinyGLTF writer;
  std::ostringstream stream;
  if (!writer.WriteGltfSceneToStream(&model, stream, false, binary)) {
    error = binary ? "tinygltf could not write the binary glTF" : "tinygltf could not write the glTF JSON";
    return false;
  }
  const std::string bytes = stream.str();
  std::size_t jsonStart = 0, jsonEnd = bytes.size();
  if (binary) {
    if (bytes.size() < 20) {
      error = "tinygltf wrote a binary glTF without its JSON chunk";
      return false;
    }
    const std::uint32_t jsonLength = readU32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 12);
    if (20ull + jsonLength > bytes.size()) {
      error = "tinygltf wrote a JSON chunk longer than the file";
      return false;
    }
    jsonStart = 20;
    jsonEnd = 20 + jsonLength;
    tail.assign(bytes.begin() + static_cast<std::ptrdiff_t>(jsonEnd), bytes.end());
  }
  doc = nlohmann::json::parse(bytes.begin() + static_cast<std::ptrdiff_t>(jsonStart),
                              bytes.begin() + static_cast<std::ptrdiff_t>(jsonEnd));
  repairSerialized(doc);
  return true;
}

}  // namespace

bool writeGlb(const tinygltf::Model& model, schema::Bytes& out, std::string& error) {
  try {
    nlohmann::json doc;
    std::string binChunk;
    if (!writeWithTinygltf(model, true, doc, binChunk, error)) return false;
    std::string json = doc.dump();
    while (json.size() % 4 != 0) json.push_back(' ');
    static constexpr std::uint8_t kMagic[4] = {'g', 'l', 'T', 'F'};
    out.reserve(20 + json.size() + binChunk.size());
    out.assign(kMagic, kMagic + 4);
    putU32(out, 2);
    putU32(out, 0);  // length, set below
    putU32(out, static_cast<std::uint32_t>(json.size()));
    putU32(out, 0x4E4F534A);
    out.insert(out.end(), json.begin(), json.end());
    out.insert(out.end(), binChunk.begin(), binChunk.end());
    const auto total = static_cast<std::uint32_t>(out.size());
    std::memcpy(out.data() + 8, &total, 4);
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool writeGltfText(const tinygltf::Model& model, std::string& out, std::string& error) {
  try {
    nlohmann::json doc;
    std::string unused;
    if (!writeWithTinygltf(model, false, doc, unused, error)) return false;
    out = doc.dump();
    return true;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

const schema::Bytes* imageBytes(const tinygltf::Model& model, std::size_t imageIndex, schema::Bytes& scratch,
                                std::string& reason) {
  const tinygltf::Image& image = model.images[imageIndex];
  if (image.bufferView < 0) {
    if (!image.image.empty()) return &image.image;
    reason = "it is an external file, not embedded";
    return nullptr;
  }
  if (static_cast<std::size_t>(image.bufferView) >= model.bufferViews.size()) {
    reason = "its buffer view exceeds the buffer";
    return nullptr;
  }
  const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(image.bufferView)];
  if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size() ||
      model.buffers[static_cast<std::size_t>(view.buffer)].data.empty()) {
    reason = "its buffer data is not available (an external file?)";
    return nullptr;
  }
  const auto& data = model.buffers[static_cast<std::size_t>(view.buffer)].data;
  if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) {
    reason = "its buffer view exceeds the buffer";
    return nullptr;
  }
  scratch.assign(data.begin() + static_cast<std::ptrdiff_t>(view.byteOffset),
                 data.begin() + static_cast<std::ptrdiff_t>(view.byteOffset + view.byteLength));
  return &scratch;
}

std::string_view pictureKind(schema::ByteView bytes) {
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPng, 8) == 0) return "png";
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return "jpg";
  return {};
}

}  // namespace orbel::importer::detail
