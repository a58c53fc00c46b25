// The size and sample layout of a PNG or JPEG read from its header alone:
// the PNG IHDR chunk, or the JPEG frame (SOF) marker found by walking the
// marker segments. Every read is checked against the bytes given, so a
// truncated or hostile header is refused rather than read past.

#include <algorithm>
#include <array>

#include "orbel/core/material_pictures.h"
#include "scene/scene_internal.h"

namespace orbel::core {

using scene::fail;

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
unsigned be16(std::span<const std::uint8_t> b, std::size_t at) { return (unsigned{b[at]} << 8) | b[at + 1]; }

ImageInfo pngInfo(std::span<const std::uint8_t> b, const std::string& what) {
  // Signature, then IHDR: length 13, "IHDR", width, height, depth, colour type, …
  constexpr std::size_t kHeaderEnd = 8 + 8 + 13;
  if (b.size() < kHeaderEnd)
    fail(SceneErrorKind::BadInput, what + " is truncated: its PNG header needs " + std::to_string(kHeaderEnd) +
                                       " bytes, it has " + std::to_string(b.size()));
  if (be32(b, 8) != 13 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R')
    fail(SceneErrorKind::BadInput, what + " is a damaged PNG: it does not start with its IHDR chunk");
  ImageInfo info;
  info.format = "png";
  const std::uint32_t w = be32(b, 16), h = be32(b, 20);
  // PNG caps both sides at 2^31 - 1.
  if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu)
    fail(SceneErrorKind::BadInput,
         what + " is a damaged PNG: its size " + std::to_string(w) + "×" + std::to_string(h) + " is not allowed");
  info.width = w;
  info.height = h;
  info.bitDepth = b[24];
  switch (b[25]) {
    case 0: info.channels = 1; break;  // grey
    case 2: info.channels = 3; break;  // RGB
    case 3: info.channels = 1; break;  // palette indices
    case 4: info.channels = 2; break;  // grey and alpha
    case 6: info.channels = 4; break;  // RGBA
    default:
      fail(SceneErrorKind::BadInput, what + " is a damaged PNG: unknown colour type " + std::to_string(b[25]));
  }
  const unsigned d = info.bitDepth;
  if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16)
    fail(SceneErrorKind::BadInput, what + " is a damaged PNG: bit depth " + std::to_string(d) + " is not allowed");
  return info;
}

// Frame markers: C0–CF except DHT (C4), JPG (C8) and DAC (CC).
bool isFrameMarker(std::uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

ImageInfo jpegInfo(std::span<const std::uint8_t> b, const std::string& what) {
  auto truncated = [&]() -> ImageInfo {
    fail(SceneErrorKind::BadInput, what + " is truncated: its JPEG header ends before the frame header");
  };
  std::size_t at = 2;  // past SOI
  while (true) {
    if (at >= b.size()) return truncated();
    if (b[at] != 0xFF)
      fail(SceneErrorKind::BadInput, what + " is a damaged JPEG: no marker at byte " + std::to_string(at));
    while (at < b.size() && b[at] == 0xFF) ++at;  // fill bytes
    if (at >= b.size()) return truncated();
    const std::uint8_t marker = b[at++];
    // Markers without a segment: TEM, RSTn, a stray SOI.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (marker == 0xD9 || marker == 0xDA)
      fail(SceneErrorKind::BadInput, what + " is a damaged JPEG: it has no frame header before its image data");
    if (at + 2 > b.size()) return truncated();
    const unsigned length = be16(b, at);  // counts its own two bytes
    if (length < 2) fail(SceneErrorKind::BadInput, what + " is a damaged JPEG: a segment of length " + std::to_string(length));
    if (isFrameMarker(marker)) {
      // precision, height, width, components
      if (length < 8 || at + 8 > b.size()) return truncated();
      ImageInfo info;
      info.format = "jpeg";
      info.bitDepth = b[at + 2];
      info.height = be16(b, at + 3);
      info.width = be16(b, at + 5);
      info.channels = b[at + 7];
      info.progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
      // A height of 0 is given later by a DNL marker; renderers here do not read those.
      if (info.width == 0 || info.height == 0)
        fail(SceneErrorKind::BadInput, what + " is a JPEG whose frame header gives no size (" +
                                           std::to_string(info.width) + "×" + std::to_string(info.height) + ")");
      if (info.channels == 0) fail(SceneErrorKind::BadInput, what + " is a damaged JPEG: its frame has no components");
      return info;
    }
    at += length;
  }
}

}  // namespace

SceneJson ImageInfo::toJson() const {
  SceneJson out = SceneJson::object();
  out["format"] = format;
  out["width"] = width;
  out["height"] = height;
  out["bitDepth"] = bitDepth;
  out["channels"] = channels;
  out["progressive"] = progressive;
  return out;
}

ImageInfo imageInfo(std::span<const std::uint8_t> bytes, std::string_view what) {
  const std::string name(what);
  if (bytes.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()))
    return pngInfo(bytes, name);
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return jpegInfo(bytes, name);
  fail(SceneErrorKind::BadInput, name + " is not PNG or JPEG");
}

}  // namespace orbel::core
