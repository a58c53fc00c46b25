#pragma once

// Reading vertex attributes and index buffers out of a stored geometry blob
// (`assets/datablocks/<uid>.bin`) by their BufferRef, stride and component type.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "orbel/schema/manifest.h"

namespace orbel::schema {

// A range or layout that does not fit its blob, or an attribute record of
// the wrong shape. The message names the blob and the sizes.
class GeometryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Components per element of an `elementType` ("scalar" 1 … "vec4" 4).
std::size_t componentsOf(const std::string& elementType);
// Bytes per component of a `componentType` ("i8", "u8" 1 … "f32" 4).
std::size_t componentSize(const std::string& componentType);

// Reads a `VertexAttribute` record: count × components values, row by row.
// Integer components read as their value, or as 0..1 / −1..1 when
// `normalized` (glTF's rule: signed values clamp at −1).
std::vector<float> readAttribute(std::span<const std::uint8_t> blob, const Json& attribute);

// Reads an `IndexBuffer` record.
std::vector<std::uint32_t> readIndices(std::span<const std::uint8_t> blob, const Json& indexBuffer);

}  // namespace orbel::schema
