// Archive, checksum and manifest throughput, each against a baseline measured
// in the same run: CRC-32 against zlib, the stored writer and reader against a
// plain copy of the same bytes, the scene archive reader against libzip on the
// same deflated archive, and the manifest parse against a bare JSON parse.

#include <malloc.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orbel/schema/archive.h"
#include "orbel/schema/archive_reader.h"
#include "orbel/schema/crc32.h"
#include "orbel/schema/manifest.h"
#include "ratio_report.h"

namespace {

using orbel::schema::Bytes;
using orbel::schema::ByteView;
using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t kMiB = 1024 * 1024;

// ---------------------------------------------------------------------------
// Inputs, made once on first use and outside every timed loop.

// A deterministic stream, so every run measures the same bytes.
class Xorshift {
 public:
  // A zero seed becomes 1, because an all-zero state stays zero through every shift and xor and
  // the stream would be nothing but zeros.
  explicit Xorshift(std::uint64_t seed) : s_(seed ? seed : 1) {}
  // Three shift-and-xor steps per call update the 64-bit state in place, and the new state is the
  // output, so the same seed always gives the same sequence.
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }

 private:
  std::uint64_t s_;
};

// Each draw fills eight bytes in host byte order. Any tail shorter than eight bytes takes the low
// byte of one fresh draw per byte, so n = 13 uses one draw for bytes 0–7 and five more for bytes
// 8–12.
void fillRandom(std::uint8_t* p, std::size_t n, std::uint64_t seed) {
  Xorshift rng(seed);
  std::size_t i = 0;
  // Writing the bound as i + 8 <= n, rather than i <= n - 8, keeps the test correct when n < 8,
  // where n - 8 would wrap around.
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng.next();
    std::memcpy(p + i, &v, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(rng.next());
}

// Built on the first call and kept for the whole process, so every CRC benchmark checksums the
// same 64 MiB.
const Bytes& crcInput() {
  // The function-local static runs this lambda only once, and that first run happens before any
  // timed loop reaches the data.
  static const Bytes data = [] {
    Bytes d(64 * kMiB);
    fillRandom(d.data(), d.size(), 0x0C0FFEE);
    return d;
  }();
  return data;
}

// 256 MiB in a mix a scene exports: a few large blobs and many small files.
struct StoredSet {
  // The three vectors share their index: names[i], payloads[i] and views[i] describe one entry.
  // The stored read checks and the read baseline depend on that pairing.
  std::vector<std::string> names;
  std::vector<Bytes> payloads;
  std::vector<orbel::schema::StoredEntryView> views;
  // Sum of payload sizes only. The archive is larger because of headers, but every stored
  // benchmark reports this sum as its bytes processed.
  std::size_t payloadBytes = 0;
  Bytes archive;  // the same entries written once by our writer, for the read side
};

const StoredSet& storedSet() {
  static const StoredSet set = [] {
    StoredSet s;
    for (int i = 0; i < 3; ++i) {
      s.names.push_back("assets/blob_" + std::to_string(i) + ".bin");
      s.payloads.emplace_back(80 * kMiB);
    }
    for (int i = 0; i < 4096; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "geometry/part_%04d.bin", i);
      s.names.emplace_back(name);
      s.payloads.emplace_back(4096);
    }
    // Total payload is 3 × 80 MiB + 4096 × 4096 B = 256 MiB. The seeds 1000 + i give each payload
    // its own byte stream.
    for (std::size_t i = 0; i < s.payloads.size(); ++i) {
      fillRandom(s.payloads[i].data(), s.payloads[i].size(), 1000 + i);
      // Views are taken only after names and payloads have reached their final size, so later
      // growth of either vector cannot move the elements a view was made from.
      s.views.push_back({s.names[i], s.payloads[i]});
      s.payloadBytes += s.payloads[i].size();
    }
    // This archive is written once here. BM_StoredWrite_Ours compares a fresh write against it,
    // and storedReadBaseline derives its payload offsets from it.
    s.archive = orbel::schema::writeStoredArchive(s.views);
    return s;
  }();
  return set;
}

// A canonical hyphenated UUID made from a number, so records stay distinct.
std::string uuidOf(std::uint64_t n) {
  // The formatted text is 36 characters plus the terminating NUL, which fits in 40.
  char buf[40];
  // The version nibble 4 and the variant nibble 8 are literal text, and the other fields come from
  // n. uuidOf(0) gives 00000000-0000-4000-8000-000000000000. Each argument is cast to match %llx.
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-4%03llx-8%03llx-%012llx", static_cast<unsigned long long>(n >> 32),
                static_cast<unsigned long long>((n >> 16) & 0xFFFF), static_cast<unsigned long long>(n & 0xFFF),
                static_cast<unsigned long long>((n * 7) & 0xFFF),
                static_cast<unsigned long long>((n * 0x9E3779B97F4AULL) & 0xFFFFFFFFFFFFULL));
  return buf;
}

// Field order matters because kLargeManifest and kSmallManifest are initialised by position.
struct ManifestShape {
  int nodes;
  int datablocks;
  int materials;
  int timelines;
  int keyedPerTimeline;
  int keysPerChannel;
  int bindings;
  int states;
};

// A manifest of the given size with every kind of record a scene commonly
// holds: a node tree, geometry datablocks with their buffers, materials,
// keyed timelines, bindings, lights, cameras and a state machine.
std::string makeManifest(const ManifestShape& shape) {
  // ordered_json keeps keys in insertion order, so the dumped text follows the construction order
  // below and stays byte-identical from run to run.
  OrderedJson m;
  m["manifestVersion"] = 7;
  m["orbelRuntimeVersion"] = "0.72.0";

  OrderedJson states = OrderedJson::array();
  OrderedJson transitions = OrderedJson::array();
  for (int i = 0; i < shape.states; ++i) {
    // clipRef wraps over the timelines, and max(…, 1) avoids a modulo by zero when there are none.
    // With 12 states and 60 timelines, states point at tl_0 to tl_11.
    states.push_back({{"id", "state_" + std::to_string(i)},
                      {"uuid", uuidOf(900000 + i)},
                      {"name", "State " + std::to_string(i)},
                      {"clipRef", "tl_" + std::to_string(i % std::max(shape.timelines, 1))},
                      {"speed", 1.0},
                      {"captureMeta", {{"capturedAt", "2026-01-01T00:00:00Z"}, {"nodeRefs", OrderedJson::array()}}}});
    // Transitions form a ring, state_i to state_(i+1 mod states), so with 12 states state_11 leads
    // back to state_0. Each condition names binding b_(i mod bindings).
    transitions.push_back({{"id", "tr_" + std::to_string(i)},
                           {"uuid", uuidOf(910000 + i)},
                           {"from", "state_" + std::to_string(i)},
                           {"to", "state_" + std::to_string((i + 1) % shape.states)},
                           {"when", OrderedJson::array({{{"kind", "comparison"},
                                                         {"bindingId", "b_" + std::to_string(i % shape.bindings)},
                                                         {"op", "gt"},
                                                         {"value", {{"kind", "number"}, {"value", 0.5}}}}})},
                           {"durationMs", 250},
                           {"interpolation", "cubic"}});
  }
  // activeCamera cam_0 and initialStateId state_0 name records that exist because the camera loop
  // always makes four and both shapes have at least one state.
  m["scene"] = {{"gltfPath", "./scene.gltf"},
                {"activeCamera", "cam_0"},
                {"environment", {{"type", "preset"}, {"name", "studio"}}},
                {"stateMachines", OrderedJson::array({{{"id", "main"},
                                                       {"name", "Main"},
                                                       {"states", states},
                                                       {"transitions", transitions},
                                                       {"initialStateId", "state_0"}}})}};

  OrderedJson bindings = OrderedJson::array();
  for (int i = 0; i < shape.bindings; ++i)
    bindings.push_back({{"id", "b_" + std::to_string(i)},
                        {"uuid", uuidOf(800000 + i)},
                        {"kind", "number"},
                        {"default", {{"kind", "number"}, {"value", 0.25}}},
                        {"min", 0},
                        {"max", 1},
                        {"doc", "Slider " + std::to_string(i)}});
  m["bindings"] = bindings;

  OrderedJson timelines = OrderedJson::array();
  for (int t = 0; t < shape.timelines; ++t) {
    OrderedJson keyed = OrderedJson::array();
    for (int k = 0; k < shape.keyedPerTimeline; ++k) {
      // Keyed objects walk through the nodes in order and wrap modulo the node count. The large
      // shape's 60 × 10 keyed objects land on nodes 0 to 599.
      const int node = (t * shape.keyedPerTimeline + k) % shape.nodes;
      OrderedJson translation = OrderedJson::array();
      OrderedJson rotation = OrderedJson::array();
      OrderedJson visible = OrderedJson::array();
      for (int f = 0; f < shape.keysPerChannel; ++f) {
        // Keys are spaced at 24 fps. With 24 keys they run from 0 to 23/24 s, and the timeline
        // duration below comes out at 24/24 = 1.0 s.
        const double time = f / 24.0;
        translation.push_back({{"time", time},
                               {"value", {{"kind", "vec3"}, {"value", {0.1 * f, 0.5 * k, -0.25 * t}}}},
                               {"interpolation", f % 4 == 0 ? "spline" : "linear"}});
        rotation.push_back({{"time", time},
                            {"value", {{"kind", "quat"}, {"value", {0.0, 0.38268343, 0.0, 0.92387953}}}}});
        // Visibility is keyed every sixth frame and alternates, so f = 0, 6, 12 and 18 give true,
        // false, true, false.
        if (f % 6 == 0)
          visible.push_back({{"time", time}, {"value", {{"kind", "bool"}, {"value", f % 12 == 0}}}, {"interpolation", "step"}});
      }
      keyed.push_back({{"target", "/nodes/" + uuidOf(node)},
                       {"channels", OrderedJson::array({{{"property", "translation"}, {"valueKind", "vec3"}, {"keyframes", translation}},
                                                        {{"property", "rotation"}, {"valueKind", "quat"}, {"keyframes", rotation}},
                                                        {{"property", "visible"}, {"valueKind", "bool"}, {"keyframes", visible}}})}});
    }
    timelines.push_back({{"id", "tl_" + std::to_string(t)},
                         {"uuid", uuidOf(700000 + t)},
                         {"name", "Timeline " + std::to_string(t)},
                         {"fps", 24},
                         {"duration", shape.keysPerChannel / 24.0},
                         {"loopMode", t % 2 ? "pingPong" : "loop"},
                         {"keyedObjects", keyed}});
  }
  m["timelines"] = timelines;

  OrderedJson materials = OrderedJson::array();
  for (int i = 0; i < shape.materials; ++i)
    materials.push_back({{"id", "mat_" + std::to_string(i)},
                         {"name", "Material " + std::to_string(i)},
                         {"materialType", i % 5 ? "lit" : "unlit"},
                         {"baseColor", {0.8, 0.1 * (i % 10), 0.3, 1.0}},
                         {"metallic", (i % 3) * 0.5},
                         {"roughness", 0.35},
                         {"emissive", {0.0, 0.0, 0.0}},
                         {"alphaMode", i % 7 ? "opaque" : "blend"},
                         {"doubleSided", i % 2 == 0}});
  m["materialOverrides"] = materials;

  OrderedJson lights = OrderedJson::array();
  for (int i = 0; i < 8; ++i)
    lights.push_back({{"id", "light_" + std::to_string(i)},
                      {"lightType", i ? "point" : "directional"},
                      {"color", {1.0, 0.95, 0.9}},
                      {"intensity", 500.0 * (i + 1)},
                      {"position", {1.0 * i, 3.0, -2.0}}});
  m["lights"] = lights;

  OrderedJson cameras = OrderedJson::array();
  for (int i = 0; i < 4; ++i)
    cameras.push_back({{"id", "cam_" + std::to_string(i)}, {"kind", "perspective"}, {"yfov", 0.8}, {"znear", 0.1}, {"zfar", 200.0},
                       {"position", {0.0, 1.6, 5.0 + i}}});
  m["cameras"] = cameras;

  OrderedJson datablocks = OrderedJson::array();
  for (int i = 0; i < shape.datablocks; ++i) {
    const std::string uri = "geometry/db_" + std::to_string(i) + ".bin";
    // The vertex count runs from 500 to 2100 in steps of 100 and repeats every 17 datablocks.
    const int vertices = 500 + (i % 17) * 100;
    // byteLength is vertices × components × 4, since every attribute is f32.
    auto attribute = [&](const char* kind, const char* element, int components, int offset) {
      return OrderedJson{{"semantic", {{"kind", kind}}},
                         {"componentType", "f32"},
                         {"elementType", element},
                         {"count", vertices},
                         {"data", {{"uri", uri}, {"byteOffset", offset}, {"byteLength", vertices * components * 4}}}};
    };
    // The attributes and indices are packed back to back in one file. For 500 vertices: positions
    // 0–6000, normals 6000–12000, texCoords 12000–16000, then 500 × 3 u32 indices from 16000, 6000
    // bytes long.
    OrderedJson primitive = {
        {"topology", "triangles"},
        {"attributes", OrderedJson::array({attribute("position", "vec3", 3, 0), attribute("normal", "vec3", 3, vertices * 12),
                                           attribute("texCoord", "vec2", 2, vertices * 24)})},
        {"indices", {{"componentType", "u32"},
                     {"count", vertices * 3},
                     {"data", {{"uri", uri}, {"byteOffset", vertices * 32}, {"byteLength", vertices * 12}}}}},
        {"material", "mat_" + std::to_string(i % std::max(shape.materials, 1))}};
    datablocks.push_back({{"uid", uuidOf(500000 + i)},
                          {"name", "Mesh " + std::to_string(i)},
                          {"primitives", OrderedJson::array({primitive})},
                          {"provenance", {{"sourceAssetId", "import-" + std::to_string(i % 9)}}}});
  }
  m["datablocks"] = datablocks;

  OrderedJson nodes = OrderedJson::array();
  // Nodes are laid out on a 40-column grid: x is 0.5 × (i mod 40) and z is −0.5 × (i / 40).
  for (int i = 0; i < shape.nodes; ++i) {
    OrderedJson node = {{"uid", uuidOf(i)},
                        {"name", "Node " + std::to_string(i)},
                        {"kind", i % 3 ? "mesh" : "group"},
                        {"translation", {0.5 * (i % 40), 0.0, -0.5 * (i / 40)}},
                        {"rotation", {0.0, 0.0, 0.0, 1.0}},
                        {"scale", {1.0, 1.0, 1.0}}};
    OrderedJson children = OrderedJson::array();
    // This makes an implicit four-way tree whose children are written as indices. With 5000 nodes,
    // node 1249 gets only 4997–4999, and every node from 1250 on is a leaf.
    for (int c = 1; c <= 4; ++c)
      if (i * 4 + c < shape.nodes) children.push_back(i * 4 + c);
    if (!children.empty()) node["children"] = children;
    // Mesh nodes (i mod 3 ≠ 0) refer to the uid 500000 + i mod datablocks, the same numbers given
    // to the datablocks above. The guard avoids a modulo by zero when there are no datablocks.
    if (i % 3 && shape.datablocks > 0) node["datablock"] = uuidOf(500000 + i % shape.datablocks);
    node["visible"] = i % 11 != 0;
    nodes.push_back(node);
  }
  m["nodes"] = nodes;
  // The two-space-indented text is what the parse benchmarks read and count as bytes processed.
  return m.dump(2);
}

// Positional order is nodes, datablocks, materials, timelines, keyedPerTimeline, keysPerChannel,
// bindings, states. The large shape drives the parse benchmarks, and the small one becomes the
// deflated archive's manifest.json.
constexpr ManifestShape kLargeManifest{5000, 500, 300, 60, 10, 24, 100, 12};
constexpr ManifestShape kSmallManifest{40, 8, 6, 2, 4, 12, 6, 3};

const std::string& largeManifest() {
  // Generated once on first call, outside every timed loop.
  static const std::string text = makeManifest(kLargeManifest);
  return text;
}

// A deflated scene archive as a ZIP tool would write it: the manifest, the
// glTF document and its buffer, textures and per-mesh geometry files, every
// entry deflated at the default level by libzip.
struct DeflatedSet {
  Bytes archive;
  std::size_t uncompressedBytes = 0;
  std::size_t entries = 0;
  std::string error;  // empty when the archive was built
};

// Returns 563 entries in this order: manifest, glTF, its buffer, 48 textures and 512 geometry
// files.
std::vector<std::pair<std::string, Bytes>> sceneFiles() {
  std::vector<std::pair<std::string, Bytes>> files;
  const std::string manifest = makeManifest(kSmallManifest);
  files.emplace_back("manifest.json", Bytes(manifest.begin(), manifest.end()));

  // Vertex data of a gently curved grid: positions, normals and texture
  // coordinates as float32, the way an exporter lays them out.
  const int side = 1024;
  std::vector<float> floats;
  // 1024 × 1024 vertices × 8 floats gives 8,388,608 floats, which is 32 MiB once copied into bin.
  floats.reserve(static_cast<std::size_t>(side) * side * 8);
  for (int z = 0; z < side; ++z)
    for (int x = 0; x < side; ++x) {
      const float fx = x / 64.0f, fz = z / 64.0f;
      // For each vertex: position (x/64, height, z/64), a straight-up normal, and texture
      // coordinates x/1024, z/1024.
      floats.insert(floats.end(), {fx, 0.25f * std::sin(fx) * std::cos(fz), fz, 0.0f, 1.0f, 0.0f, x / float(side), z / float(side)});
    }
  Bytes bin(floats.size() * sizeof(float));
  std::memcpy(bin.data(), floats.data(), bin.size());
  // byteLength is read from bin before bin is moved into files on the next lines. Swapping that
  // order would write the size of a moved-from buffer.
  const std::string gltf = R"({"asset":{"version":"2.0","generator":"bench"},"buffers":[{"uri":"scene.bin","byteLength":)" +
                           std::to_string(bin.size()) + R"(}],"scene":0,"scenes":[{"nodes":[]}]})";
  files.emplace_back("scene.gltf", Bytes(gltf.begin(), gltf.end()));
  files.emplace_back("scene.bin", std::move(bin));

  // Raw RGBA texels: smooth gradients with a little noise.
  Xorshift rng(77);
  for (int t = 0; t < 48; ++t) {
    Bytes texels(256 * 256 * 4);
    for (std::size_t i = 0; i < texels.size(); ++i) {
      const std::size_t px = i / 4, x = px % 256, y = px / 256;
      // Each byte is a gradient plus 0–3 of noise, truncated to 8 bits. For t = 0, pixel x = 10, y
      // = 0, channel 0, that is 10/4 = 2 plus noise. Each texture is 262,144 bytes, 12 MiB for all
      // 48.
      texels[i] = static_cast<std::uint8_t>((x * (t + 1) + y * (i % 4 + 1)) / 4 + (rng.next() & 3));
    }
    files.emplace_back("assets/textures/tex_" + std::to_string(t) + ".rgba", std::move(texels));
  }
  // Many small geometry files.
  for (int g = 0; g < 512; ++g) {
    // 512 files of 2048 floats, 8 KiB each and 4 MiB in total.
    std::vector<float> v(2048);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(std::sin(0.01 * i + g)) * 3.0f;
    Bytes b(v.size() * sizeof(float));
    std::memcpy(b.data(), v.data(), b.size());
    files.emplace_back("geometry/db_" + std::to_string(g) + ".bin", std::move(b));
  }
  return files;
}

DeflatedSet buildDeflated() {
  DeflatedSet set;
  const auto files = sceneFiles();
  zip_error_t err;
  zip_error_init(&err);
  // An empty writable in-memory source. libzip writes the finished archive into it at zip_close.
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (!sink) return {{}, 0, 0, "zip_source_buffer_create failed"};
  // The extra reference keeps sink alive after zip_close releases the archive's own reference.
  // That is why every exit path below frees sink itself.
  zip_source_keep(sink);
  // ZIP_TRUNCATE starts from an empty archive. If opening fails, no archive holds sink, so it is
  // freed directly.
  zip_t* za = zip_open_from_source(sink, ZIP_TRUNCATE, &err);
  if (!za) {
    zip_source_free(sink);
    return {{}, 0, 0, std::string("zip_open_from_source: ") + zip_error_strerror(&err)};
  }
  for (const auto& [name, data] : files) {
    // With freep 0 the source borrows files' bytes, and libzip reads them only when zip_close
    // writes. files is a local that lives until the function returns, so the borrowed bytes stay
    // valid until then.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    const zip_int64_t index = src ? zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    // Level 6 is zlib's default level. On failure src is freed only when zip_file_add did not take
    // it; once an entry is added, the archive owns its source and zip_discard releases it.
    if (index < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0) {
      if (src && index < 0) zip_source_free(src);
      zip_discard(za);
      zip_source_free(sink);
      return {{}, 0, 0, "adding " + name + " failed"};
    }
    set.uncompressedBytes += data.size();
  }
  set.entries = files.size();
  // On failure the archive is still open and must be discarded. Afterwards sink holds the complete
  // archive bytes.
  if (zip_close(za) != 0) {
    zip_discard(za);
    zip_source_free(sink);
    return {{}, 0, 0, "zip_close failed"};
  }
  // After close, sink must be reopened for reading. Its size is found by seeking to the end and
  // reading the position back.
  if (zip_source_open(sink) != 0 || zip_source_seek(sink, 0, SEEK_END) != 0) {
    zip_source_free(sink);
    return {{}, 0, 0, "cannot read the written archive back"};
  }
  const zip_int64_t size = zip_source_tell(sink);
  set.archive.resize(static_cast<std::size_t>(size));
  zip_source_seek(sink, 0, SEEK_SET);
  const zip_int64_t got = zip_source_read(sink, set.archive.data(), set.archive.size());
  zip_source_close(sink);
  zip_source_free(sink);
  if (got != size) set.error = "short read of the written archive";
  return set;
}

// What libzip hands a consumer that reads every entry into memory.
std::vector<std::pair<std::string, Bytes>> readAllWithLibzip(ByteView archive, std::string& error) {
  std::vector<std::pair<std::string, Bytes>> out;
  zip_error_t err;
  zip_error_init(&err);
  // With freep 0 the source only borrows the caller's bytes. Every entry is copied into out and
  // the archive is discarded before returning, so the borrow ends with the call.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  // The archive is opened read-only. If the open fails, the source still belongs to this function,
  // so it is freed by hand.
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (!za) {
    if (src) zip_source_free(src);
    error = "libzip cannot open the archive";
    return out;
  }
  const zip_int64_t n = zip_get_num_entries(za, 0);
  out.reserve(static_cast<std::size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_file_t* f = nullptr;
    // The stat gives the name and the uncompressed size used to size the buffer. Any failure stops
    // the loop and returns the entries read so far, with error set.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        !(f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0))) {
      error = "libzip cannot open entry " + std::to_string(i);
      break;
    }
    Bytes data(static_cast<std::size_t>(st.size));
    const zip_int64_t got = zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    if (got != static_cast<zip_int64_t>(st.size)) {
      error = "libzip read failed for entry " + std::to_string(i);
      break;
    }
    out.emplace_back(st.name, std::move(data));
  }
  // Closes the read-only archive and releases the source it took over.
  zip_discard(za);
  return out;
}

const DeflatedSet& deflatedSet() {
  static const DeflatedSet set = [] {
    DeflatedSet s = buildDeflated();
    // A build failure is kept, and both deflated benchmarks skip on it.
    if (!s.error.empty()) return s;
    // Both readers must hand back the same entries, or the pair measures
    // different work.
    std::string error;
    const auto theirs = readAllWithLibzip(s.archive, error);
    if (!error.empty()) {
      s.error = error;
      return s;
    }
    try {
      // Exceptions from our reader are caught below and turned into the set's error.
      const auto ours = orbel::schema::readSceneArchive(s.archive);
      std::size_t matched = 0;
      for (const auto& [name, data] : theirs) {
        // manifest.json and scene.gltf are only counted. Every other entry must be found in
        // ours.assets with identical bytes.
        if (name == "manifest.json" || name == "scene.gltf") {
          ++matched;
          continue;
        }
        const auto it = ours.assets.find(name);
        if (it == ours.assets.end() || it->second != data) {
          s.error = "the readers disagree on " + name;
          return s;
        }
        ++matched;
      }
      // Both counts must equal the 563 entries written. This catches either reader returning fewer
      // entries than were added, or our reader listing more names than libzip.
      if (matched != s.entries || ours.entryNames.size() != s.entries) s.error = "the readers disagree on the entry count";
    } catch (const std::exception& e) {
      s.error = std::string("our reader refused the archive: ") + e.what();
    }
    return s;
  }();
  return set;
}

// ---------------------------------------------------------------------------
// CRC-32 of 64 MiB

void BM_Crc32_Ours(benchmark::State& state) {
  const Bytes& data = crcInput();
  // One untimed check against zlib's crc32_z with initial value 0. A mismatch skips the run rather
  // than timing a different result.
  if (orbel::schema::crc32(data) != crc32_z(0, data.data(), data.size())) {
    state.SkipWithError("CRC-32 values differ from zlib's");
    return;
  }
  for (auto _ : state) {
    std::uint32_t c = orbel::schema::crc32(data);
    benchmark::DoNotOptimize(c);
  }
  // Bytes processed is iterations × 64 MiB, the same measure the zlib run reports.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Crc32_Zlib(benchmark::State& state) {
  const Bytes& data = crcInput();
  for (auto _ : state) {
    uLong c = crc32_z(0, data.data(), data.size());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// ---------------------------------------------------------------------------
// Stored write: 3 x 80 MiB + 4096 x 4 KiB

void BM_StoredWrite_Ours(benchmark::State& state) {
  const StoredSet& s = storedSet();
  // One untimed write first, as the read side has: it checks the bytes and
  // leaves the heap as warm for this side as the baselines find it after it.
  if (orbel::schema::writeStoredArchive(s.views) != s.archive) {
    state.SkipWithError("the stored writer does not give the same bytes twice");
    return;
  }
  for (auto _ : state) {
    Bytes out = orbel::schema::writeStoredArchive(s.views);
    // These two calls keep the written buffer observable, so the write cannot be dropped. out is
    // freed at the end of every iteration, so each iteration allocates again, and that is where
    // the warm-heap setting in main matters.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payloadBytes));
}

// The least any writer does: copy every payload once into a fresh buffer of
// the archive's size; with `withCrc` also the checksum every entry needs.
void storedWriteBaseline(benchmark::State& state, bool withCrc) {
  const StoredSet& s = storedSet();
  const std::size_t size = s.archive.size();
  for (auto _ : state) {
    // The buffer is sized as the whole archive, headers included, but only payloads are copied,
    // packed from its start. new[] leaves the bytes uninitialised, so the unused tail costs only
    // the allocation.
    std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
    std::uint8_t* p = out.get();
    uLong crcs = 0;
    for (const auto& view : s.views) {
      std::memcpy(p, view.data.data(), view.data.size());
      // XOR-ing the per-entry CRCs into one value only keeps every checksum result live.
      if (withCrc) crcs ^= crc32_z(0, view.data.data(), view.data.size());
      p += view.data.size();
    }
    benchmark::DoNotOptimize(out.get());
    benchmark::DoNotOptimize(crcs);
    benchmark::ClobberMemory();
  }
  // Counts payload bytes, not archive size, exactly as the writer benchmark does, so the two rates
  // compare.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payloadBytes));
}

void BM_StoredWrite_Memcpy(benchmark::State& state) { storedWriteBaseline(state, false); }
void BM_StoredWrite_MemcpyZlibCrc(benchmark::State& state) { storedWriteBaseline(state, true); }

// ---------------------------------------------------------------------------
// Stored read of the same archive

void BM_StoredRead_Ours(benchmark::State& state) {
  const StoredSet& s = storedSet();
  {
    const auto files = orbel::schema::readStoredArchive(s.archive);
    // Checks the entry count and the last entry's payload only.
    if (files.size() != s.views.size() || *files.find(s.names.back()) != s.payloads.back()) {
      state.SkipWithError("the stored reader does not give back what was written");
      return;
    }
  }
  for (auto _ : state) {
    auto files = orbel::schema::readStoredArchive(s.archive);
    benchmark::DoNotOptimize(files.entries().data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payloadBytes));
}

// Copies each payload out of the archive into its own buffer, as the reader's
// result holds them; the payload places come from the known layout.
void storedReadBaseline(benchmark::State& state, bool withCrc) {
  const StoredSet& s = storedSet();
  std::vector<std::pair<std::size_t, std::size_t>> places;
  std::size_t at = 0;
  for (const auto& view : s.views) {
    // Assumes each entry is a 30-byte header, then the name, then the payload, with nothing in
    // between. The first name is 17 bytes, so its payload starts at 47 and the next header at 47 +
    // 80 MiB.
    at += 30 + view.name.size();  // local header and name
    places.emplace_back(at, view.data.size());
    at += view.data.size();
  }
  // Compares the first and last payload at their computed offsets before timing. If the writer
  // ever puts anything else between entries, the run skips instead of copying the wrong bytes.
  for (std::size_t i : {std::size_t{0}, places.size() - 1})
    if (std::memcmp(s.archive.data() + places[i].first, s.payloads[i].data(), places[i].second) != 0) {
      state.SkipWithError("the payload layout is not the one assumed");
      return;
    }
  for (auto _ : state) {
    std::vector<Bytes> files;
    files.reserve(places.size());
    uLong crcs = 0;
    for (const auto& [offset, length] : places) {
      const std::uint8_t* p = s.archive.data() + offset;
      if (withCrc) crcs ^= crc32_z(0, p, length);
      // Copies each payload into its own Bytes, 4099 allocations per iteration, as the reader's
      // result holds them.
      files.emplace_back(p, p + length);
    }
    benchmark::DoNotOptimize(files.data());
    benchmark::DoNotOptimize(crcs);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payloadBytes));
}

void BM_StoredRead_Memcpy(benchmark::State& state) { storedReadBaseline(state, false); }
void BM_StoredRead_MemcpyZlibCrc(benchmark::State& state) { storedReadBaseline(state, true); }

// ---------------------------------------------------------------------------
// Deflated scene archive: our core reader against libzip

void BM_DeflatedRead_Ours(benchmark::State& state) {
  const DeflatedSet& s = deflatedSet();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto scene = orbel::schema::readSceneArchive(s.archive);
    benchmark::DoNotOptimize(scene.assets.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.uncompressedBytes));
  // Extra reported columns: the compressed archive size and the unpacked total, in MiB.
  state.counters["archive_MiB"] = static_cast<double>(s.archive.size()) / kMiB;
  state.counters["unpacked_MiB"] = static_cast<double>(s.uncompressedBytes) / kMiB;
}

void BM_DeflatedRead_Libzip(benchmark::State& state) {
  const DeflatedSet& s = deflatedSet();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  std::string error;
  for (auto _ : state) {
    auto files = readAllWithLibzip(s.archive, error);
    benchmark::DoNotOptimize(files.data());
    benchmark::ClobberMemory();
  }
  // error is written inside the loop but checked only here, so a failing read marks the run after
  // its timings were taken.
  if (!error.empty()) state.SkipWithError(error.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.uncompressedBytes));
}

// ---------------------------------------------------------------------------
// Manifest parse against a bare JSON parse of the same text

void BM_ManifestParse_Ours(benchmark::State& state) {
  const std::string& text = largeManifest();
  try {
    const auto parsed = orbel::schema::parseManifest(text);
    // Confirms that parseManifest kept all 5000 nodes. A throwing parse skips the run in the
    // handler below.
    if (parsed["nodes"].size() != static_cast<std::size_t>(kLargeManifest.nodes)) {
      state.SkipWithError("the parsed manifest lost nodes");
      return;
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (auto _ : state) {
    auto parsed = orbel::schema::parseManifest(text);
    benchmark::DoNotOptimize(parsed.size());
  }
  // Bytes processed is the text length, the same measure both JSON baselines use.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["text_MiB"] = static_cast<double>(text.size()) / kMiB;
  // The parse fills in every default, so its result is larger than its input.
  state.counters["filled_MiB"] = static_cast<double>(orbel::schema::parseManifest(text).dump(2).size()) / kMiB;
}

void BM_ManifestParse_Json(benchmark::State& state) {
  const std::string& text = largeManifest();
  for (auto _ : state) {
    // nlohmann::json keeps object keys sorted, while ordered_json keeps insertion order. Both
    // serve as baselines for the same text.
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ManifestParse_OrderedJson(benchmark::State& state) {
  const std::string& text = largeManifest();
  for (auto _ : state) {
    auto parsed = OrderedJson::parse(text);
    benchmark::DoNotOptimize(parsed.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Unit only sets the display unit of the reported times.
BENCHMARK(BM_Crc32_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredWrite_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredWrite_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredWrite_MemcpyZlibCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredRead_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredRead_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoredRead_MemcpyZlibCrc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflatedRead_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeflatedRead_Libzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestParse_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestParse_Json)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManifestParse_OrderedJson)->Unit(benchmark::kMillisecond);

// By default large buffers are kept in the heap between iterations: every
// fresh 256 MiB mapping otherwise costs page faults that, on virtual machines,
// take far longer than the copy and the checksum together and hide the
// difference between a routine and its baseline. `--cold_heap` keeps the
// allocator's defaults, to see the cost a first call pays.
static bool takeFlag(int& argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], flag) == 0) {
      // Shifts the later arguments down over the flag and shrinks argc, so the benchmark library's
      // parser never sees it. Only the first occurrence is removed: {prog, --cold_heap, --x}
      // becomes {prog, --x} with argc 2.
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      return true;
    }
  return false;
}

int main(int argc, char** argv) {
  // The flag is taken out before argv is passed on to runWithRatios.
  const bool coldHeap = takeFlag(argc, argv, "--cold_heap");
  if (!coldHeap) {
    // In glibc malloc, M_MMAP_MAX 0 serves large blocks from the main heap instead of separate
    // mappings, and an INT_MAX trim threshold keeps freed memory in the heap. Inputs are built
    // lazily inside the benchmarks, so this runs before any large buffer exists.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
  }
  std::printf("heap: %s\n", coldHeap ? "cold (fresh pages for every large buffer)" : "warm (large buffers reused)");
  // Stored write and stored read each appear twice, once per baseline, under the same label.
  return orbel::bench::runWithRatios(
      argc, argv,
      {
          {"crc32 64 MiB", "BM_Crc32_Ours", "BM_Crc32_Zlib", "zlib"},
          {"stored write 256 MiB", "BM_StoredWrite_Ours", "BM_StoredWrite_Memcpy", "memcpy"},
          {"stored write 256 MiB", "BM_StoredWrite_Ours", "BM_StoredWrite_MemcpyZlibCrc", "memcpy+zlib-crc32"},
          {"stored read 256 MiB", "BM_StoredRead_Ours", "BM_StoredRead_Memcpy", "memcpy"},
          {"stored read 256 MiB", "BM_StoredRead_Ours", "BM_StoredRead_MemcpyZlibCrc", "memcpy+zlib-crc32"},
          {"deflated scene archive read", "BM_DeflatedRead_Ours", "BM_DeflatedRead_Libzip", "libzip"},
          {"manifest parse", "BM_ManifestParse_Ours", "BM_ManifestParse_Json", "nlohmann-json"},
          {"manifest parse", "BM_ManifestParse_Ours", "BM_ManifestParse_OrderedJson", "nlohmann-ordered-json"},
      });
}
