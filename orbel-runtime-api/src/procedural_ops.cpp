// One table of the procedural-geometry operations: name, argument count and
// the handler that reads the arguments and calls the core. A new operation is
// one row here.
#include "orbel/runtime_api/procedural_ops.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "orbel/core/deformer.h"
#include "orbel/core/procedural.h"

namespace orbel::runtime_api {
namespace {

using OJson = nlohmann::ordered_json;
namespace core = orbel::core;

// Every refusal of an argument goes out as the invalid-argument kind, with the operation's name in
// front of the reason so the host can tell which call failed.
[[noreturn]] void badArgument(std::string_view op, const std::string& why) {
  throw BoundaryError(std::string(error_kind::kInvalidArgument), std::string(op) + ": " + why);
}

// The JSON answer of an operation, plus any whole files it made beside it; only
// buildProceduralDatablock fills the files here.
struct Answer {
  OJson json;
  std::vector<NamedBytes> files;
};

// A view over one call's argument list; `list` is a reference, so an Args must not outlive the
// JSON it was made from. Handlers index only within the counts that run() has already checked.
struct Args {
  std::string_view op;
  const OJson& list;

  // A record as an object, or as its JSON text.
  OJson record(std::size_t i) const {
    // A record given as text is parsed here. A parse failure is raised as a ProceduralError, not
    // as an invalid argument, so run() reports it under the procedural kind code for Failed.
    if (list[i].is_string()) {
      try {
        return OJson::parse(list[i].get_ref<const std::string&>());
      } catch (const nlohmann::json::exception&) {
        throw core::ProceduralError(core::ProceduralErrorKind::Failed,
                                    "recipe parse: argument " + std::to_string(i + 1) + " is not JSON text");
      }
    }
    return list[i];
  }
  std::string text(std::size_t i) const {
    if (!list[i].is_string()) badArgument(op, "argument " + std::to_string(i + 1) + " must be text");
    return list[i].get<std::string>();
  }
  // A font file's bytes as base64 text (how hosts send whole files) or a
  // list of numbers 0 to 255.
  std::vector<std::uint8_t> bytes(std::size_t i) const {
    std::vector<std::uint8_t> out;
    const std::string why = "argument " + std::to_string(i + 1) + " must be bytes (base64 text or a list of numbers 0 to 255)";
    // Decodes both the standard and the URL-safe base64 alphabets and stops at the first '=', so
    // padding is optional. Each character adds 6 bits, and a byte is taken whenever 8 or more are
    // waiting; bits left over at the end are dropped. For example, "TWE=" gives T=19, then W=22
    // (12 bits, byte 0x4D), then E=4 (10 bits, byte 0x61).
    if (list[i].is_string()) {
      std::uint32_t acc = 0;
      int bits = 0;
      for (char c : list[i].get_ref<const std::string&>()) {
        if (c == '=') break;
        const int v = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '+' || c == '-' ? 62 : c == '/' || c == '_' ? 63 : -1;
        if (v < 0) badArgument(op, why);
        // Older bits fall off the top of the 32-bit accumulator; only the newest bits, at most 14,
        // are ever read.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
      }
      return out;
    }
    if (!list[i].is_array()) badArgument(op, why);
    for (const OJson& b : list[i]) {
      // A parsed non-negative integer is number_unsigned, so negative numbers and floats such as
      // 3.0 fail here, as do values above 255.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) badArgument(op, why);
      out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return out;
  }
  // Accepts any JSON number that is whole and in range, floats included: 16.0 gives 16, while 2.5
  // is refused. NaN fails the range test because every comparison with it is false.
  int whole(std::size_t i, int lo, int hi) const {
    if (!list[i].is_number()) badArgument(op, "argument " + std::to_string(i + 1) + " must be a number");
    const double v = list[i].get<double>();
    if (!(v >= lo && v <= hi) || v != std::floor(v))
      badArgument(op, "argument " + std::to_string(i + 1) + " must be a whole number from " + std::to_string(lo) +
                          " to " + std::to_string(hi));
    return static_cast<int>(v);
  }
};

// One row of the table. minArgs and maxArgs are inclusive, and run() checks them before it calls
// `run`.
struct ProceduralOperation {
  std::string_view name;
  std::size_t minArgs;
  std::size_t maxArgs;
  std::function<Answer(const Args&)> run;
};

Answer json(OJson value) { return Answer{std::move(value), {}}; }

// A deformer helper's answer; a recipe that does not read fails as the
// deformer's own (`deformer.failed`).
template <class F>
Answer deformerAnswer(F&& run) {
  // ProceduralError from a deformer helper is rethrown here as deformer.failed, so run() never
  // sees it and never gives it a procedural kind code; a BoundaryError from badArgument passes
  // through unchanged.
  try {
    return json(run());
  } catch (const core::ProceduralError& e) {
    throw BoundaryError("deformer.failed", e.what());
  }
}

// `bendDisplayMesh(deformer, mesh)`: `mesh` is {positions, normals?}, each
// base64 text of little-endian 32-bit floats (x, y, z per vertex) in the
// deformer's space; the answer holds them bent, in the same form.
OJson bendDisplayMesh(const Args& a) {
  // A recipe that does not read as a bend throws a ProceduralError, which deformerAnswer reports
  // as deformer.failed.
  const core::Bend bend = core::Bend::fromRecipe(a.record(0));
  const OJson mesh = a.record(1);
  if (!mesh.is_object()) badArgument(a.op, "argument 2 must be a mesh {positions, normals?}");
  auto floats = [&](const char* key) {
    // The field is wrapped in a one-item list so that Args::bytes can decode it. A missing key
    // becomes null and is refused by the string check that follows.
    const OJson one = OJson::array({mesh.contains(key) ? mesh[key] : OJson()});
    const std::string why = std::string("mesh.") + key + " must be base64 text of 32-bit floats, x, y, z per vertex";
    if (!one[0].is_string()) badArgument(a.op, why);
    const std::vector<std::uint8_t> bytes = Args{a.op, one}.bytes(0);
    // Each vertex is 3 floats of 4 bytes, so the byte count must be a multiple of 12. For example,
    // 24 bytes make 6 floats, which is 2 vertices.
    if (bytes.size() % 12 != 0) badArgument(a.op, why);
    std::vector<float> out(bytes.size() / 4);
    // The bytes are copied into the floats as they are, with no change of byte order.
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  };
  std::vector<float> positions = floats("positions");
  // A normals field that is absent or null means the mesh is bent without normals; any other value
  // must decode like the positions.
  const bool withNormals = mesh.contains("normals") && !mesh["normals"].is_null();
  std::vector<float> normals = withNormals ? floats("normals") : std::vector<float>{};
  if (withNormals && normals.size() != positions.size())
    badArgument(a.op, "mesh.normals must hold one normal per position");
  const std::size_t count = positions.size() / 3;
  // A null normals pointer tells apply() that there are no normals to bend.
  bend.apply(positions.data(), withNormals ? normals.data() : nullptr, count);
  auto text = [](const std::vector<float>& v) {
    return base64Of(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(float));
  };
  // `bent` reports whether the bend is active; the positions are returned in the same base64 float
  // form they arrived in.
  OJson out{{"vertices", count}, {"bent", bend.active()}, {"positions", text(positions)}};
  if (withNormals) out["normals"] = text(normals);
  return out;
}

// The table is built once, on the first call, and is then shared. Lookups scan it in order, so a
// repeated name would only ever reach its first row.
const std::vector<ProceduralOperation>& proceduralOperations() {
  static const std::vector<ProceduralOperation> table = {
      {"proceduralDefaults", 0, 0, [](const Args&) { return json(core::proceduralDefaults()); }},
      {"proceduralLimits", 0, 0, [](const Args&) { return json(core::proceduralLimits()); }},
      {"proceduralNormalize", 1, 1, [](const Args& a) { return json(core::normalizeRecipe(a.record(0))); }},
      {"proceduralStats", 1, 1, [](const Args& a) { return json(core::proceduralStats(a.record(0))); }},
      {"buildProceduralDatablock", 3, 3,
       [](const Args& a) {
         core::BuiltDatablock built = core::buildProceduralDatablock(a.record(0), a.text(1), a.text(2));
         Answer out{std::move(built.record), {}};
         // The datablock's blob is returned as a file named after the `entry` field of its record.
         out.files.push_back({out.json["entry"].get<std::string>(), std::move(built.blob)});
         return out;
       }},
      {"contourOutline", 1, 2,
       [](const Args& a) {
         // A text needs its font's bytes beside the recipe.
         if (a.list.size() > 1) return json(core::textContourOutline(a.record(0), a.bytes(1)));
         // With only one argument, the recipe is taken as a spline and no font is read.
         return json(core::contourOutline(a.record(0)));
       }},
      {"textMeasure", 2, 2, [](const Args& a) { return json(core::textMeasure(a.record(0), a.bytes(1))); }},
      // The extrusion of spline and text recipes side by side (a text with
      // the font's bytes as the third argument): its counts and hashes.
      {"extrudeContours", 2, 3,
       [](const Args& a) {
         const OJson spec = core::extrudeNormalize(a.record(0));
         const OJson recipes = a.record(1);
         if (!recipes.is_array()) badArgument(a.op, "argument 2 must be a list of spline or text recipes");
         // Without a third argument the font is empty, and text recipes are laid out with no font
         // bytes.
         const std::vector<std::uint8_t> font = a.list.size() > 2 ? a.bytes(2) : std::vector<std::uint8_t>{};
         core::Outline all;
         for (const OJson& recipe : recipes) {
           const OJson r = core::normalizeRecipe(recipe);
           // Each recipe is normalized on its own, then its loops are merged into one outline so
           // that all of them are extruded together under one spec.
           const core::Outline o = r["type"] == "text" ? core::layoutText(r, font, "text").outline : core::splineOutline(r);
           all.loops.insert(all.loops.end(), o.loops.begin(), o.loops.end());
         }
         const core::ExtrudedMesh m = core::extrudeOutlines(all, spec);
         OJson parts = OJson::object();
         for (const auto& [name, part] : {std::pair<const char*, const core::ProceduralMesh*>{"face", &m.face},
                                          {"back", &m.back}, {"side", &m.side}, {"fillet", &m.fillet}}) {
           // Each part is serialized to a mesh blob only so that its FNV-1a hash can be reported;
           // the blob itself is not returned.
           const core::MeshBlob blob = core::meshBlob(*part, "part");
           parts[name] = OJson{{"vertices", part->vertexCount()}, {"triangles", part->triangleCount()},
                               {"hash", core::fnv1aHex(blob.bytes.data(), blob.bytes.size())}};
         }
         return json(OJson{{"vertices", m.vertexCount()}, {"triangles", m.triangleCount()},
                           {"capsMissing", m.capsMissing}, {"materials", core::extrudeMaterials(spec)},
                           {"parts", std::move(parts)}});
       }},
      {"fontInfo", 1, 1, [](const Args& a) { return json(core::fontInfo(a.bytes(0))); }},
      {"extrudeNormalize", 1, 1, [](const Args& a) { return json(core::extrudeNormalize(a.record(0))); }},
      {"bevelPresets", 0, 0, [](const Args&) { return json(core::bevelPresets()); }},
      {"sampleBevelProfile", 2, 2,
       [](const Args& a) { return json(core::sampleBevelProfile(a.record(0), a.whole(1, 1, 4096))); }},
      // The deformer's editor helpers (their failures are `deformer.failed`).
      {"deformerBoxOutline", 1, 1,
       [](const Args& a) { return deformerAnswer([&] { return core::deformerBoxOutline(a.record(0)); }); }},
      {"bendDisplayMesh", 2, 2, [](const Args& a) { return deformerAnswer([&] { return bendDisplayMesh(a); }); }},
      {"deformDisplayReach", 2, 2,
       [](const Args& a) { return deformerAnswer([&] { return core::deformDisplayReach(a.record(0), a.text(1)); }); }},
  };
  return table;
}

const ProceduralOperation* find(std::string_view op) {
  for (const auto& row : proceduralOperations())
    if (row.name == op) return &row;
  return nullptr;
}

// Checks are made in order: the arguments must form a list, then the count must be in range, then
// the handler runs. Procedural failures keep their own kind code, and JSON type errors from
// handlers become invalid arguments.
Answer run(const ProceduralOperation& row, std::string_view op, const OJson& args) {
  if (!args.is_array()) badArgument(op, "the arguments must be a JSON list");
  if (args.size() < row.minArgs || args.size() > row.maxArgs)
    badArgument(op, "takes " +
                        (row.minArgs == row.maxArgs ? std::to_string(row.minArgs)
                                                    : std::to_string(row.minArgs) + " to " + std::to_string(row.maxArgs)) +
                        " arguments, got " + std::to_string(args.size()));
  try {
    return row.run(Args{op, args});
  } catch (const core::ProceduralError& e) {
    throw BoundaryError(std::string(core::proceduralErrorKindCode(e.kind())), e.what());
  } catch (const nlohmann::json::exception& e) {
    // This covers handlers that read a field with the wrong JSON type, for example
    // get<std::string>() on a number.
    badArgument(op, std::string("an argument has the wrong shape (") + e.what() + ")");
  }
}

}  // namespace

// Standard base64 with '=' padding, 3 bytes to 4 characters. For example, the bytes 0x4D 0x61 give
// v=0x4D6100, which becomes "TWE", then one '=' because the third byte is missing.
std::string base64Of(const std::uint8_t* data, std::size_t size) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of 3 bytes: 2 bytes reserve 4 characters, and 4 bytes reserve 8.
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t b0 = data[i], b1 = i + 1 < size ? data[i + 1] : 0, b2 = i + 2 < size ? data[i + 2] : 0;
    const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < size ? alphabet[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < size ? alphabet[v & 63] : '=');
  }
  return out;
}

// Names come out in table order.
std::vector<std::string_view> proceduralOperationNames() {
  std::vector<std::string_view> names;
  for (const auto& row : proceduralOperations()) names.push_back(row.name);
  return names;
}

// An unknown name is refused before the arguments are parsed, so an unknown operation with bad
// JSON is reported as having no such operation.
JsonWithFiles proceduralCall(std::string_view op, std::string_view argsJson) {
  const ProceduralOperation* row = find(op);
  if (!row) badArgument(op, "no such procedural operation");
  OJson args;
  try {
    args = OJson::parse(argsJson);
  } catch (const nlohmann::json::exception&) {
    badArgument(op, "the arguments are not JSON text");
  }
  Answer answer = run(*row, op, args);
  // Strings that are not valid UTF-8 are replaced rather than thrown on. Files travel separately
  // from the JSON text.
  return {answer.json.dump(-1, ' ', false, OJson::error_handler_t::replace), std::move(answer.files)};
}

// Returns nullopt for an unknown name instead of throwing. Files are placed inside the answer
// under "files" as name and base64 pairs, replacing any "files" field the answer had.
std::optional<OJson> proceduralCallJson(std::string_view op, const OJson& args) {
  const ProceduralOperation* row = find(op);
  if (!row) return std::nullopt;
  Answer answer = run(*row, op, args);
  if (!answer.files.empty()) {
    OJson files = OJson::array();
    for (const auto& f : answer.files)
      files.push_back(OJson{{"name", f.name}, {"base64", base64Of(f.data.data(), f.data.size())}});
    answer.json["files"] = std::move(files);
  }
  return std::move(answer.json);
}

}  // namespace orbel::runtime_api
