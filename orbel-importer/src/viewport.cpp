// The GLB the viewport draws: the model with its buffers joined into one
// binary chunk and every picture embedded (a white pixel stands in for one
// that could not come in, so texture indices stay valid).

#include <algorithm>

#include "gltf_model.h"
#include "orbel/schema/archive_reader.h"

namespace orbel::importer::detail {

namespace {

// A 1×1 white PNG.
constexpr std::uint8_t kWhitePixel[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
    0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xFF, 0xFF, 0x3F, 0x00, 0x05, 0xFE, 0x02, 0xFE, 0xDC,
    0xCC, 0x59, 0xE7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Pads with zero bytes to the next multiple of 4 so whatever is appended next starts aligned; a
// 5-byte buffer grows to 8, an 8-byte one is left alone.
void align(schema::Bytes& bin) {
  while (bin.size() % 4 != 0) bin.push_back(0);
}

// Appends bytes as a new view in buffer 0 and returns that view's index; with bin at 10 bytes the
// view starts at 12 after padding. The view is only right once bin becomes the model's sole
// buffer.
int appendView(tinygltf::Model& model, schema::Bytes& bin, schema::ByteView bytes) {
  align(bin);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = bin.size();
  view.byteLength = bytes.size();
  bin.insert(bin.end(), bytes.begin(), bytes.end());
  model.bufferViews.push_back(view);
  return static_cast<int>(model.bufferViews.size() - 1);
}

// Removes every copy of name; an absent name leaves the list unchanged.
void dropExtension(std::vector<std::string>& list, const std::string& name) {
  list.erase(std::remove(list.begin(), list.end(), name), list.end());
}

}  // namespace

// The model is taken by value and edited in place. Pictures are read before the buffers are joined
// because imageBytes reads the buffers as they stand; then buffers are merged and views rebased,
// pictures without a kept view are appended, and with a scene the nodes are renumbered and only
// that scene is kept.
schema::Bytes glbOf(tinygltf::Model model, const SceneNodes* scene, const Blobs* files, const char* writeFailure,
                    const char* reparseFailure) {
  // Pictures first, read from the buffers as the file has them.
  struct Picture {
    // True when the picture is recognised and already lives in a view, so that view is rebased
    // with the rest instead of the bytes being copied.
    bool keepView = false;
    // These defaults describe the white placeholder, the one case that leaves kind and keepView
    // untouched.
    std::string_view kind = "png";
    schema::Bytes bytes;
  };
  std::vector<Picture> pictures(model.images.size());
  for (std::size_t i = 0; i < model.images.size(); ++i) {
    const tinygltf::Image& image = model.images[i];
    schema::Bytes scratch;
    std::string reason;
    const schema::Bytes* bytes = imageBytes(model, i, scratch, reason);
    // Falls back to the given files only for an image that names a uri and no view; the lookup key
    // is the uri's archive entry name.
    if (!bytes && files && image.bufferView < 0 && !image.uri.empty()) {
      auto it = files->find(std::string(schema::archiveEntryNameOf(image.uri)));
      if (it != files->end()) bytes = &it->second;
    }
    const std::string_view kind = bytes ? pictureKind(*bytes) : std::string_view();
    Picture& picture = pictures[i];
    // An empty kind, from missing or unrecognised bytes, takes the placeholder.
    if (kind.empty()) {
      picture.bytes.assign(std::begin(kWhitePixel), std::end(kWhitePixel));
    } else {
      picture.kind = kind;
      picture.keepView = image.bufferView >= 0;
      // Copied now, while scratch, which imageBytes was handed to fill, is still alive; it ends
      // with this iteration.
      if (!picture.keepView) picture.bytes = *bytes;
    }
  }

  // One buffer: every buffer's bytes, 4-byte aligned.
  schema::Bytes bin;
  // at[i] is where buffer i starts in bin; buffers of 10 and 8 bytes start at 0 and 12.
  std::vector<std::size_t> at(model.buffers.size(), 0);
  for (std::size_t i = 0; i < model.buffers.size(); ++i) {
    align(bin);
    at[i] = bin.size();
    bin.insert(bin.end(), model.buffers[i].data.begin(), model.buffers[i].data.end());
  }
  // With the sizes above, a view at offset 4 of buffer 1 becomes offset 16 of buffer 0. Views
  // naming no existing buffer are left as they are.
  for (auto& view : model.bufferViews) {
    if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= at.size()) continue;
    view.byteOffset += at[static_cast<std::size_t>(view.buffer)];
    view.buffer = 0;
  }
  // Appended views come after every original buffer, so rebased offsets stay valid. Any kind other
  // than "png" is labelled JPEG; uri and decoded pixels are cleared so the view alone carries the
  // picture.
  for (std::size_t i = 0; i < model.images.size(); ++i) {
    tinygltf::Image& image = model.images[i];
    if (!pictures[i].keepView) image.bufferView = appendView(model, bin, pictures[i].bytes);
    image.mimeType = pictures[i].kind == "png" ? "image/png" : "image/jpeg";
    image.uri.clear();
    image.image.clear();
  }
  align(bin);
  tinygltf::Buffer buffer;
  buffer.data = std::move(bin);
  model.buffers.assign(1, std::move(buffer));
  // A model with no buffers and no pictures ends with no buffer rather than an empty one.
  if (model.buffers[0].data.empty()) model.buffers.clear();

  if (scene) {
    // The scene's nodes first, in file order; the others after them.
    const std::size_t n = model.nodes.size();
    // index maps old node number to new: with 4 nodes and order {2, 0}, node 2 becomes 0, node 0
    // becomes 1, node 1 becomes 2 and node 3 stays 3. Entries of order must be distinct valid node
    // indices so every slot of nodes is filled once.
    std::vector<int> index(n, -1);
    int next = 0;
    for (int node : scene->order) index[static_cast<std::size_t>(node)] = next++;
    for (std::size_t i = 0; i < n; ++i)
      if (index[i] < 0) index[i] = next++;
    // Negative and out-of-range references, such as a skeleton of -1, pass through unchanged.
    auto remap = [&](int i) { return i >= 0 && static_cast<std::size_t>(i) < n ? index[static_cast<std::size_t>(i)] : i; };
    std::vector<tinygltf::Node> nodes(n);
    for (std::size_t i = 0; i < n; ++i) {
      tinygltf::Node node = std::move(model.nodes[i]);
      for (int& child : node.children) child = remap(child);
      nodes[static_cast<std::size_t>(index[i])] = std::move(node);
    }
    model.nodes = std::move(nodes);
    for (auto& skin : model.skins) {
      for (int& joint : skin.joints) joint = remap(joint);
      skin.skeleton = remap(skin.skeleton);
    }
    // scene->scene must be a valid index; only a copy of that scene survives, with its roots
    // renumbered, and it becomes the default.
    tinygltf::Scene shown = model.scenes[static_cast<std::size_t>(scene->scene)];
    for (int& root : shown.nodes) root = remap(root);
    model.scenes.assign(1, std::move(shown));
    model.defaultScene = 0;
    // Clips play through the runtime, never through the viewport's file.
    model.animations.clear();
    // With the animations gone nothing here needs the extension, so it leaves both lists.
    dropExtension(model.extensionsUsed, "KHR_animation_pointer");
    dropExtension(model.extensionsRequired, "KHR_animation_pointer");
  }

  schema::Bytes glb;
  std::string error;
  if (!writeGlb(model, glb, error)) failInternal(std::string(writeFailure) + error);
  // Only the archive path passes reparseFailure; the written GLB is then loaded again and any load
  // error is fatal under that prefix.
  if (reparseFailure) {
    const LoadedGltf check = loadGlb(glb);
    if (!check.ok) failInternal(std::string(reparseFailure) + check.error);
  }
  return glb;
}

// The model path writes the file tinygltf has just read, so the copy is not
// read back; an archive's GLB is joined from its parts and is.
schema::Bytes viewportGlb(tinygltf::Model&& model, const SceneNodes& nodes) {
  return glbOf(std::move(model), &nodes, nullptr, "glTF JSON re-serialization failed: ", nullptr);
}

// The blobs are copied so bin can join them as "scene.bin", replacing any blob of that name; the
// same map then serves glbOf's lookup of pictures by uri. Without a scene, node order, scenes and
// animations stay as parsed.
schema::Bytes viewportGlbOfCanonical(const schema::Bytes& gltfText, const schema::Bytes& bin, const Blobs& blobs) {
  Blobs files = blobs;
  files["scene.bin"] = bin;
  LoadedGltf loaded =
      loadGltfWithFiles(std::string_view(reinterpret_cast<const char*>(gltfText.data()), gltfText.size()), files);
  if (!loaded.ok) failInternal("canonical glTF parse failed: " + loaded.error);
  return glbOf(std::move(loaded.model), nullptr, &files, "glTF JSON re-serialization failed: ",
               "reassembled GLB re-parse failed: ");
}

}  // namespace orbel::importer::detail
