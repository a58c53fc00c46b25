/*
 * Serves the editor's compiled-in user-interface files. A request path loses any query or fragment
 * and becomes a table key with a leading slash. The key is found by a linear search of the table,
 * and its bytes are Brotli-decompressed into a buffer of the recorded raw size. The content type
 * comes from the key's extension.
 */
#include "assets/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace orbel::shell {

namespace {

// Returns the text after the last dot, lower-cased, or empty when there is no dot or the last dot
// lies in a folder name: "/assets/app.v2/LOGO" gives empty, "/a/Font.WOFF2" gives "woff2".
std::string lowerExtension(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

std::string contentTypeFor(std::string_view path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ktx", "image/ktx"},
      {"ktx2", "image/ktx2"},
      {"filamat", "application/octet-stream"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"glb", "model/gltf-binary"},
      {"gltf", "model/gltf+json"},
  };
  // The extension is compared after lower-casing, so "INDEX.HTML" gets the html type, and a path
  // with no extension gets the octet-stream default.
  const std::string ext = lowerExtension(path);
  for (const auto& [e, type] : kTypes)
    if (ext == e) return type;
  return "application/octet-stream";
}

std::optional<ServedAsset> AssetTable::serve(std::string_view requestPath) const {
  // Query strings and fragments never name a different file.
  auto cut = requestPath.find_first_of("?#");
  if (cut != std::string_view::npos) requestPath = requestPath.substr(0, cut);
  // Both an empty path and "/" map to the index page; other paths get a leading slash, so "app.js"
  // and "/app.js" find the same entry.
  std::string key(requestPath.empty() || requestPath == "/" ? "/index.html" : requestPath);
  if (key.front() != '/') key.insert(key.begin(), '/');

  auto it = std::find_if(assets_.begin(), assets_.end(),
                         [&](const EmbeddedAsset& a) { return key == a.path; });
  if (it == assets_.end()) return std::nullopt;

  ServedAsset out;
  // The decoder writes into a buffer of exactly rawSize bytes. Any result other than success, or a
  // decoded length other than rawSize, yields nullopt rather than short bytes.
  out.bytes.resize(it->rawSize);
  std::size_t decoded = it->rawSize;
  const auto rc = BrotliDecoderDecompress(it->size, it->data, &decoded, out.bytes.data());
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->rawSize) return std::nullopt;
  // The type comes from the trimmed key, so a query such as "?v=2" cannot change it.
  out.contentType = contentTypeFor(key);
  return out;
}

}  // namespace orbel::shell
