// The runtime module's JavaScript surface: a thin shell over the JSON-boundary
// layer. Every fallible call returns an envelope object, never throws:
//   success  {json?: string, text?: string, bytes?: Uint8Array,
//             files?: Array<{name: string, data: Uint8Array}>}
//   refusal  {error: {kind: string, message: string, reason?: string}}
// The TypeScript wrapper turns a refusal into its OrbelError. Letting a JS
// exception unwind through wasm frames would skip C++ destructors, so errors
// travel as values until they are out of the module. Each handle has an
// explicit dispose so the editor frees what it replaces.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "expr_text.h"
#include "orbel/exporter/bake.h"
#include "orbel/importer/import.h"
#include "orbel/runtime_api/binding_edits.h"
#include "orbel/runtime_api/bindings_ops.h"
#include "orbel/runtime_api/core_info.h"
#include "orbel/runtime_api/handle.h"
#include "orbel/runtime_api/handle_error.h"
#include "orbel/runtime_api/json_road.h"
#include "orbel/runtime_api/procedural_ops.h"
#include "orbel/runtime_api/procedural_typed.h"
#include "orbel/runtime_api/scene_ops.h"
#include "orbel/runtime_api/schema_ops.h"
#include "orbel/runtime_api/typed_frame.h"

namespace {

using emscripten::val;
namespace api = orbel::runtime_api;

std::string formatVersion() { return api::coreInfo().formatVersion; }

val errorEnvelope(const std::string& kind, const std::string& message, const std::string& reason = {}) {
  val error = val::object();
  error.set("kind", kind);
  error.set("message", message);
  if (!reason.empty()) error.set("reason", reason);
  val envelope = val::object();
  envelope.set("error", error);
  return envelope;
}

template <class F>
val guarded(F&& body) {
  try {
    return body();
  } catch (const api::BoundaryError& e) {
    return errorEnvelope(e.kind(), e.message(), e.reason());
  } catch (const api::RuntimeError& e) {
    return errorEnvelope(e.kind(), e.message());
  } catch (const orbel::importer::ImportError& e) {
    return errorEnvelope(e.kind(), e.what());
  } catch (const orbel::exporter::BakeError& e) {
    return errorEnvelope(e.kind(), e.what());
  } catch (const std::bad_alloc&) {
    return errorEnvelope("internal", "out of memory");
  } catch (const std::exception& e) {
    return errorEnvelope("internal", e.what());
  }
}

// One copy each way: a view on the wasm heap is filled by the engine's own
// TypedArray.set, and nothing allocates between making the view and using it.
api::Bytes bytesFrom(const val& array) {
  const auto length = array["length"].as<std::size_t>();
  api::Bytes out(length);
  if (length) val(emscripten::typed_memory_view(length, out.data())).call<void>("set", array);
  return out;
}

val bytesTo(const api::Bytes& bytes) {
  val out = val::global("Uint8Array").new_(bytes.size());
  if (!bytes.empty()) out.call<void>("set", val(emscripten::typed_memory_view(bytes.size(), bytes.data())));
  return out;
}

std::vector<api::NamedBytes> filesFrom(const val& list) {
  std::vector<api::NamedBytes> out;
  const auto count = list["length"].as<std::size_t>();
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const val entry = list[i];
    out.push_back({entry["name"].as<std::string>(), bytesFrom(entry["data"])});
  }
  return out;
}

val filesTo(const std::vector<api::NamedBytes>& files) {
  val list = val::array();
  for (std::size_t i = 0; i < files.size(); ++i) {
    val entry = val::object();
    entry.set("name", files[i].name);
    entry.set("data", bytesTo(files[i].data));
    list.set(i, entry);
  }
  return list;
}

val jsonEnvelope(const std::string& json) {
  val envelope = val::object();
  envelope.set("json", json);
  return envelope;
}

val withFiles(const api::JsonWithFiles& result) {
  val envelope = jsonEnvelope(result.json);
  envelope.set("files", filesTo(result.files));
  return envelope;
}

// The text operations that answer JSON text: one wrapper serves them all,
// each argument crossing as a JS string.
template <auto Op, typename... Text>
val jsonOf(const Text&... text) {
  return guarded([&] { return jsonEnvelope(Op(text...)); });
}

val slugFromName(const std::string& name) {
  return guarded([&] {
    val envelope = val::object();
    envelope.set("text", api::slugFromName(name));
    return envelope;
  });
}
val ruleRowProblem(const std::string& manifest, const std::string& machine, const std::string& layer,
                   const std::string& rule, double row) {
  return guarded([&] {
    if (!(row >= 0) || row != std::floor(row) || row > 1e9)
      throw api::BoundaryError("argument.invalid", "ruleRowProblem takes a row index (a whole number 0 or more)");
    return jsonEnvelope(api::ruleRowProblemJson(manifest, machine, layer, rule, static_cast<std::size_t>(row)));
  });
}
val writeStoredArchive(const val& entries) {
  return guarded([&] {
    val envelope = val::object();
    envelope.set("bytes", bytesTo(api::writeStoredArchive(filesFrom(entries))));
    return envelope;
  });
}
val readStoredArchive(const val& archive) {
  return guarded([&] {
    const api::Bytes bytes = bytesFrom(archive);
    val envelope = val::object();
    envelope.set("files", filesTo(api::readStoredArchive(bytes)));
    return envelope;
  });
}
val openSceneArchive(const val& archive) {
  return guarded([&] {
    const api::Bytes bytes = bytesFrom(archive);
    return withFiles(api::openSceneArchive(bytes));
  });
}
val readProjectAuthoring(const val& archive) {
  return guarded([&] {
    const api::Bytes bytes = bytesFrom(archive);
    return withFiles(api::readProjectAuthoring(bytes));
  });
}
val writeProjectAuthoring(const std::string& authoring, const std::string& scope, const val& soundFiles) {
  return guarded([&] { return withFiles(api::writeProjectAuthoring(authoring, scope, filesFrom(soundFiles))); });
}
val joinEditorManifest(const std::string& manifest, const std::string& editorFields) {
  return guarded([&] {
    val envelope = val::object();
    envelope.set("text", api::joinEditorManifestText(manifest, editorFields));
    return envelope;
  });
}

// Procedural operations: JSON text, and a built datablock's blob as a file.
val proceduralCall(const std::string& op, const std::string& argsJson) {
  return guarded([&] { return withFiles(api::proceduralCall(op, argsJson)); });
}

// A procedural solid's arrays as views over module memory (procedural_typed.h):
// {vertices, triangles, positions, normals, uvs: Float32Array, indices:
// Uint32Array}. One mesh for the module: the views hold until the next
// proceduralMeshTyped call, or until memory growth detaches them, when
// proceduralMeshTypedViews makes them again without building anew.
api::TypedProceduralMesh& typedProceduralMesh() {
  static api::TypedProceduralMesh mesh;
  return mesh;
}
val typedProceduralViews() {
  const orbel::core::ProceduralMesh& m = typedProceduralMesh().mesh();
  val out = val::object();
  out.set("vertices", static_cast<double>(m.vertexCount()));
  out.set("triangles", static_cast<double>(m.triangleCount()));
  // Views last: nothing allocates in the module after they are made.
  out.set("positions", val(emscripten::typed_memory_view(m.positions.size(), m.positions.data())));
  out.set("normals", val(emscripten::typed_memory_view(m.normals.size(), m.normals.data())));
  out.set("uvs", val(emscripten::typed_memory_view(m.uvs.size(), m.uvs.data())));
  out.set("indices", val(emscripten::typed_memory_view(m.indices.size(), m.indices.data())));
  return out;
}
val proceduralMeshTyped(const std::string& recipeJson) {
  return guarded([&] {
    typedProceduralMesh().buildText(recipeJson);
    return typedProceduralViews();
  });
}

// The expression engine answers in JSON text of its own (see expr_text.h).
std::string exprInternal(const char* what) {
  return std::string(R"({"error":{"kind":"internal","message":")") + what + "\"}}";
}
std::string parseExpression(const std::string& source) {
  try {
    return orbel::expr::text::parse(source);
  } catch (const std::exception&) {
    return exprInternal("the expression could not be parsed");
  }
}
std::string evaluateExpression(const std::string& ast, const std::string& context) {
  try {
    return orbel::expr::text::evaluate(ast, context);
  } catch (const std::exception&) {
    return exprInternal("the expression could not be evaluated");
  }
}
std::string evaluateExpressionSource(const std::string& source, const std::string& context) {
  try {
    return orbel::expr::text::evaluateSource(source, context);
  } catch (const std::exception&) {
    return exprInternal("the expression could not be evaluated");
  }
}
std::string lintExpression(const std::string& source, const std::string& scope) {
  try {
    return orbel::expr::text::lint(source, scope);
  } catch (const std::exception&) {
    return exprInternal("the expression could not be linted");
  }
}

// --- the runtime handle ------------------------------------------------------
//
// Operations cross by name with their positional arguments as JSON text, the
// same way the command line's session drives a native handle, so every
// operation the handle gains is reachable here without a new binding and its
// answer is the same text natively and in the module.
//
// The per-frame entry `frame` is the hot path: it answers with an empty string
// when the frame carries nothing new (no mutations, events, state changes or
// diagnostics, and the same clip progress as the previous answer), so a scene
// at rest costs neither a JSON dump here nor a parse on the JavaScript side.

using OJson = nlohmann::ordered_json;

// What the JavaScript side receives as text, byte for byte what a native host
// prints in its compact form.
std::string compactText(const OJson& value) { return api::compactJson(value); }

// A frame answer that is an error starts with this byte, which no JSON text does.
constexpr char kFrameErrorMark = '!';

// The per-frame entries' form of `guarded`: the body's text, or
// kFrameErrorMark followed by the error record's JSON text.
template <class F>
std::string marked(F&& body) {
  try {
    return body();
  } catch (const api::RuntimeError& e) {
    return kFrameErrorMark + compactText(e.payload());
  } catch (const api::BoundaryError& e) {
    return kFrameErrorMark + e.recordJson();
  } catch (const std::bad_alloc&) {
    return kFrameErrorMark + compactText(api::RuntimeError("internal", "out of memory").payload());
  } catch (const std::exception& e) {
    return kFrameErrorMark + compactText(api::RuntimeError("internal", e.what()).payload());
  }
}

// The host's notice log: a function taking one line, or null/undefined for the
// default (stderr, which the browser shows as console errors).
void setNoticeSink(val sink) {
  if (sink.isNull() || sink.isUndefined()) {
    api::setNoticeSink({});
    return;
  }
  api::setNoticeSink([sink](std::string_view line) { sink(std::string(line)); });
}

class WasmRuntimeHandle {
 public:
  explicit WasmRuntimeHandle(std::unique_ptr<api::RuntimeHandle> handle) : handle_(std::move(handle)) {}

  // {handle} on success, {error: {kind, message}} when the scene does not load.
  static val open(const val& archive) {
    return guarded([&] {
      const api::Bytes bytes = bytesFrom(archive);
      auto handle = std::make_unique<api::RuntimeHandle>(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
      val envelope = val::object();
      envelope.set("handle", val(WasmRuntimeHandle(std::move(handle))));
      return envelope;
    });
  }

  // {json: result text} or {error}. `argsJson` is the JSON array of the
  // operation's positional arguments.
  val call(const std::string& op, const std::string& argsJson) {
    return guarded([&] { return jsonEnvelope(api::callJsonText(*handle_, op, argsJson)); });
  }

  // The same call answered as bare text: the result's JSON text, or
  // kFrameErrorMark followed by the error record's JSON text. No envelope
  // object is made, which on a per-frame call costs more than the call.
  std::string callText(const std::string& op, const std::string& argsJson) {
    return marked([&] { return api::callJsonText(*handle_, op, argsJson); });
  }

  // One display frame: `tickWithDiagnostics` when `withDiagnostics`, else
  // `tick`. Answers "" for a frame with nothing new, the result's JSON text
  // otherwise, or kFrameErrorMark followed by the error record's JSON text.
  std::string frame(double readingNs, bool withDiagnostics) {
    return marked([&]() -> std::string {
      const OJson reading = readingJson(readingNs);
      if (!withDiagnostics) {
        OJson mutations = handle_->tick(reading);
        return mutations.empty() ? std::string() : compactText(mutations);
      }
      OJson result = handle_->tickWithDiagnostics(reading);
      if (nothingNew(result)) return {};
      lastProgress_ = {result["clipProgress"], result["layerClipProgress"]};
      haveProgress_ = true;
      return compactText(result);
    });
  }

  // The page's scroll report, which hosts send on every scroll event. Numbers
  // cross as numbers so that a non-finite one reaches the handle's own check
  // (JSON text has no way to carry it). "" or kFrameErrorMark + error record.
  std::string scroll(double offset, double extent, double sceneTop, double sceneHeight) {
    return marked([&] {
      handle_->scroll(offset, extent, sceneTop, sceneHeight);
      return std::string();
    });
  }

  // Samples a host decoded, as a Float32Array copied into module memory in
  // one TypedArray.set: a song as base64 text inside JSON spends most of its
  // feed turning the text into UTF-8. "" or kFrameErrorMark + error record.
  std::string appendAudioSamples(const std::string& input, double startSeconds, const val& samples) {
    return marked([&] {
      const auto length = samples["length"].as<std::size_t>();
      std::vector<float> floats(length);
      if (length) val(emscripten::typed_memory_view(length, floats.data())).call<void>("set", samples);
      handle_->appendAudioSamples(input, startSeconds, floats);
      return std::string();
    });
  }

  // The typed frame (typed_frame.h): the same frame as `frame(reading, true)`
  // with its values left in module memory for typedFrameLayout's views.
  // Answers the frame's records text ("" for none), or kFrameErrorMark
  // followed by the error record's JSON text.
  std::string typedFrame(double readingNs) {
    return marked([&] {
      if (!typed_) typed_ = std::make_unique<api::TypedFrame>();
      handle_->tickTyped(readingNs, *typed_);
      return typed_->recordsText();
    });
  }

  // {revision, valuesOffset, pointers: JSON text of the slot table,
  //  header, numbers: Float64Array, entries: Uint32Array} over the storage
  // the last typed frame filled. Hosts ask again when the revision in
  // header[0] changes, or when memory growth detached their views' buffer
  // (the header never moves, so it is the one to look at).
  val typedFrameLayout() {
    if (!typed_) typed_ = std::make_unique<api::TypedFrame>();
    val layout = val::object();
    layout.set("revision", typed_->revision());
    layout.set("valuesOffset", static_cast<double>(typed_->valuesOffset()));
    layout.set("pointers", typed_->slotTableText());
    // Views last: nothing allocates in the module after they are made.
    const auto header = typed_->header();
    const auto numbers = typed_->numbers();
    const auto entries = typed_->entryStorage();
    layout.set("header", val(emscripten::typed_memory_view(header.size(), header.data())));
    layout.set("numbers", val(emscripten::typed_memory_view(numbers.size(), numbers.data())));
    layout.set("entries", val(emscripten::typed_memory_view(entries.size(), entries.data())));
    return layout;
  }

  // Releases the scene now; later operations fail with `handle.disposed`.
  void dispose() { handle_->dispose(); }
  bool disposed() const { return handle_->disposed(); }

 private:
  // A whole number of nanoseconds crosses as the unsigned integer a JSON host
  // would write, so the handle sees the same reading either way.
  static OJson readingJson(double ns) {
    if (std::isfinite(ns) && ns >= 0 && ns < 18446744073709551616.0 && std::floor(ns) == ns)
      return OJson(static_cast<std::uint64_t>(ns));
    return OJson(ns);
  }

  bool nothingNew(const OJson& r) const {
    return haveProgress_ && r["mutations"].empty() && r["events"].empty() && r["stateChanges"].empty() &&
           r["diagnostics"].empty() && r["clipProgress"] == lastProgress_.first &&
           r["layerClipProgress"] == lastProgress_.second;
  }

  std::unique_ptr<api::RuntimeHandle> handle_;
  std::unique_ptr<api::TypedFrame> typed_;
  // The clip progress of the last frame answered in full; a frame at rest
  // repeats it.
  std::pair<OJson, OJson> lastProgress_;
  bool haveProgress_ = false;
};

// --- import and bake -----------------------------------------------------------

// {json: {metadata, canonicalManifest, sourceFormat, warnings[, phases, totalMs]},
//  orbBytes, sceneGlb} or {error}. `optionsJson` is the options record's text.
class WasmImportHandle {
 public:
  val import(const val& bytes, const std::string& optionsJson) const { return run(bytes, optionsJson, false); }
  val importWithDiagnostics(const val& bytes, const std::string& optionsJson) const {
    return run(bytes, optionsJson, true);
  }

 private:
  static val run(const val& bytes, const std::string& optionsJson, bool diagnostics) {
    return guarded([&] {
      OJson record;
      try {
        record = optionsJson.empty() ? OJson::object() : OJson::parse(optionsJson);
      } catch (const nlohmann::json::exception&) {
        return errorEnvelope("import.internal", "importer internal error: the import options are not JSON text");
      }
      const orbel::importer::ImportOptions options = orbel::importer::importOptionsFrom(record);
      const api::Bytes input = bytesFrom(bytes);
      orbel::importer::ImportHandle handle;
      orbel::importer::ImportResult result = diagnostics ? handle.importWithDiagnostics(input, options)
                                                         : handle.import(input, options);
      OJson summary = orbel::importer::importSummaryRecord(result);
      summary["canonicalManifest"] = std::move(result.canonicalManifest);
      val envelope = jsonEnvelope(compactText(summary));
      envelope.set("orbBytes", bytesTo(result.orbBytes));
      envelope.set("sceneGlb", bytesTo(result.sceneGlb));
      return envelope;
    });
  }
};

// The assets record of a bake: a plain object (or a Map) from archive path to
// Uint8Array. The bytes are copied once onto the wasm heap and viewed from there.
struct BakeAssets {
  std::vector<std::pair<std::string, api::Bytes>> blobs;
  orbel::exporter::AssetViews views;
};

BakeAssets bakeAssetsFrom(const val& assets) {
  auto refuse = [](const std::string& message) { throw orbel::exporter::BakeError("bake.assets-invalid", message); };
  if (assets.isNull() || assets.isUndefined() || assets.typeOf().as<std::string>() != "object" ||
      assets.instanceof(val::global("Array")))
    refuse("assets must be an object of { uri: Uint8Array }");
  const bool isMap = assets.instanceof(val::global("Map"));
  const val entries = isMap ? val::global("Array").call<val>("from", assets.call<val>("entries"))
                            : val::global("Object").call<val>("entries", assets);
  const val uint8 = val::global("Uint8Array");
  BakeAssets out;
  const auto count = entries["length"].as<std::size_t>();
  out.blobs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const val entry = entries[i];
    const val key = entry[0];
    if (!key.isString()) refuse("asset blob key must be a string uri");
    std::string name = key.as<std::string>();
    const val data = entry[1];
    if (!data.instanceof(uint8)) refuse("asset blob `" + name + "` must be a Uint8Array");
    out.blobs.emplace_back(std::move(name), bytesFrom(data));
  }
  for (const auto& [name, data] : out.blobs) out.views.insert_or_assign(name, orbel::schema::ByteView(data));
  return out;
}

OJson bakeManifestFrom(const std::string& manifestJson) {
  OJson manifest;
  try {
    manifest = OJson::parse(manifestJson);
  } catch (const nlohmann::json::exception&) {
    throw orbel::exporter::BakeError("bake.manifest-invalid", "manifest: not a JSON object");
  }
  if (!manifest.is_object()) throw orbel::exporter::BakeError("bake.manifest-invalid", "manifest: not a JSON object");
  return manifest;
}

// {json: {nodeMap, meshMap, carrierMap, clipMap, degrade, status}, gltfBytes, bin} or {error}.
class WasmBakeHandle {
 public:
  val bake(const std::string& manifestJson, const val& assets) const {
    return guarded([&] {
      const OJson manifest = bakeManifestFrom(manifestJson);
      const BakeAssets blobs = bakeAssetsFrom(assets);
      const orbel::exporter::BakeOutput out = orbel::exporter::BakeHandle{}.bake(manifest, blobs.views);
      val envelope = jsonEnvelope(compactText(orbel::exporter::bakeOutputRecord(out)));
      envelope.set("gltfBytes", bytesTo(out.gltfBytes));
      envelope.set("bin", bytesTo(out.bin));
      return envelope;
    });
  }
  val decodeDatablockMesh(const std::string& manifestJson, const std::string& uid, const val& assets) const {
    return guarded([&] {
      const OJson manifest = bakeManifestFrom(manifestJson);
      const BakeAssets blobs = bakeAssetsFrom(assets);
      return jsonEnvelope(compactText(orbel::exporter::BakeHandle{}.decodeDatablockMesh(manifest, uid, blobs.views)));
    });
  }
};

}  // namespace

EMSCRIPTEN_BINDINGS(orbel_runtime) {
  emscripten::function("coreInfoJson", &orbel::runtime_api::coreInfoJson);
  emscripten::function("formatVersion", &formatVersion);

  emscripten::function("parseManifest", &jsonOf<api::parseManifestJson, std::string>);
  emscripten::function("validateManifest", &jsonOf<api::validateManifestJson, std::string>);
  emscripten::function("pruneUnusedRecords", &jsonOf<api::pruneUnusedRecordsJson, std::string>);
  emscripten::function("slugFromName", &slugFromName);
  emscripten::function("morphRestWeights", &jsonOf<api::morphRestWeightsJson, std::string>);
  emscripten::function("expressionScope", &jsonOf<api::expressionScopeJson, std::string>);
  emscripten::function("setNoticeSink", &setNoticeSink);
  emscripten::function("bindingReferences", &jsonOf<api::bindingReferences, std::string, std::string>);
  emscripten::function("stateMachineProblem", &jsonOf<api::stateMachineProblemJson, std::string>);
  emscripten::function("transitionProblems", &jsonOf<api::transitionProblemsJson, std::string>);
  emscripten::function("ruleProblems", &jsonOf<api::ruleProblemsJson, std::string>);
  emscripten::function("ruleRowProblem", &ruleRowProblem);
  emscripten::function("renameBinding", &jsonOf<api::renameBinding, std::string, std::string, std::string>);
  emscripten::function("renameEnumVariant",
                       &jsonOf<api::renameEnumVariant, std::string, std::string, std::string, std::string>);
  emscripten::function("writeStoredArchive", &writeStoredArchive);
  emscripten::function("readStoredArchive", &readStoredArchive);
  emscripten::function("openSceneArchive", &openSceneArchive);
  emscripten::function("readProjectAuthoring", &readProjectAuthoring);
  emscripten::function("writeProjectAuthoring", &writeProjectAuthoring);
  emscripten::function("splitEditorManifest", &jsonOf<api::splitEditorManifestJson, std::string>);
  emscripten::function("joinEditorManifest", &joinEditorManifest);
  emscripten::function("sceneCall", &jsonOf<api::sceneCall, std::string, std::string>);
  emscripten::function("proceduralCall", &proceduralCall);
  emscripten::function("proceduralMeshTyped", &proceduralMeshTyped);
  emscripten::function("proceduralMeshTypedViews", &typedProceduralViews);
  emscripten::function("bindingsCall", &jsonOf<api::bindingsCall, std::string, std::string>);

  emscripten::function("parseExpression", &parseExpression);
  emscripten::function("evaluateExpression", &evaluateExpression);
  emscripten::function("evaluateExpressionSource", &evaluateExpressionSource);
  emscripten::function("lintExpression", &lintExpression);

  emscripten::class_<WasmRuntimeHandle>("RuntimeHandle")
      .class_function("open", &WasmRuntimeHandle::open)
      .function("call", &WasmRuntimeHandle::call)
      .function("callText", &WasmRuntimeHandle::callText)
      .function("frame", &WasmRuntimeHandle::frame)
      .function("typedFrame", &WasmRuntimeHandle::typedFrame)
      .function("typedFrameLayout", &WasmRuntimeHandle::typedFrameLayout)
      .function("scroll", &WasmRuntimeHandle::scroll)
      .function("appendAudioSamples", &WasmRuntimeHandle::appendAudioSamples)
      .function("dispose", &WasmRuntimeHandle::dispose)
      .function("disposed", &WasmRuntimeHandle::disposed);

  emscripten::class_<WasmImportHandle>("ImportHandle")
      .constructor<>()
      .function("import", &WasmImportHandle::import)
      .function("importWithDiagnostics", &WasmImportHandle::importWithDiagnostics);
  emscripten::class_<WasmBakeHandle>("BakeHandle")
      .constructor<>()
      .function("bake", &WasmBakeHandle::bake)
      .function("decodeDatablockMesh", &WasmBakeHandle::decodeDatablockMesh);
}
