#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orbel::shell {

// One file of the user interface, Brotli-compressed and compiled into the executable.
struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/…"
  const std::uint8_t* data;
  std::size_t size;
  std::size_t rawSize;
};

// The table the build generated from the editor bundle.
std::span<const EmbeddedAsset> embeddedAssets();

struct ServedAsset {
  std::vector<std::uint8_t> bytes;
  std::string contentType;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // Looks the request path up ("/" means "/index.html") and decompresses it. Empty when
  // the path is not in the table or its bytes do not decompress to the recorded size.
  std::optional<ServedAsset> serve(std::string_view requestPath) const;

  std::size_t size() const { return assets_.size(); }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// Content type by file extension; unknown extensions are served as plain bytes.
std::string contentTypeFor(std::string_view path);

}  // namespace orbel::shell
