/*
 * Reads vertex attributes and index lists out of a binary blob, as described by JSON records. Each
 * record gives a component type, an element type, a count and an optional stride, plus a `data`
 * view with `uri`, `byteOffset` and `byteLength`. readAttribute and readIndices read those fields
 * and call checkedRange, which confirms that every element lies inside the view and the view
 * inside the blob. Only then is each component read through load and widened to float or uint32. A
 * malformed or out-of-range record throws GeometryError naming the key or the sizes involved.
 */
#include "orbel/schema/geometry.h"

#include <algorithm>
#include <cstring>

namespace orbel::schema {
namespace {

// A missing or null key gives `fallback`, or throws when `required`. Unsigned values and
// non-negative signed integers pass, so -1 is refused. Floats such as 3.0 are refused because they
// are not integer-typed JSON.
std::uint64_t wholeNumber(const Json& record, const char* key, std::uint64_t fallback, bool required) {
  const auto it = record.find(key);
  if (it == record.end() || it->is_null()) {
    if (required) throw GeometryError(std::string("geometry record lacks `") + key + "`");
    return fallback;
  }
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<long long>() >= 0))
    throw GeometryError(std::string("geometry record `") + key + "` is not a whole number");
  return it->get<std::uint64_t>();
}

std::string stringField(const Json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string()) throw GeometryError(std::string("geometry record lacks `") + key + "`");
  return it->get<std::string>();
}

template <typename T>
T load(const std::uint8_t* p) {
  // Blobs are little-endian, as is every target this builds for.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Normalized signed values are clamped at -1 because the most negative one overshoots. For i8,
// -128 / 127 is about -1.008, which becomes -1. An unnormalized u8 of 200 gives 200.0, and a
// normalized one gives about 0.784.
float component(const std::uint8_t* p, const std::string& type, bool normalized) {
  if (type == "f32") return load<float>(p);
  if (type == "u8") return normalized ? load<std::uint8_t>(p) / 255.0f : load<std::uint8_t>(p);
  if (type == "i8") return normalized ? std::max(load<std::int8_t>(p) / 127.0f, -1.0f) : load<std::int8_t>(p);
  if (type == "u16") return normalized ? load<std::uint16_t>(p) / 65535.0f : load<std::uint16_t>(p);
  if (type == "i16") return normalized ? std::max(load<std::int16_t>(p) / 32767.0f, -1.0f) : load<std::int16_t>(p);
  if (type == "u32") {
    const auto v = load<std::uint32_t>(p);
    // The u32 case divides in double, since float cannot hold 4294967295 exactly.
    return normalized ? static_cast<float>(v / 4294967295.0) : static_cast<float>(v);
  }
  throw GeometryError("unknown component type `" + type + "`");
}

// Checks that `count` elements of `elementBytes`, `stride` apart, fit the
// range and the range fits the blob; returns the first byte.
const std::uint8_t* checkedRange(std::span<const std::uint8_t> blob, const Json& data, std::uint64_t count,
                                 std::uint64_t elementBytes, std::uint64_t stride) {
  const std::string uri = stringField(data, "uri");
  const std::uint64_t offset = wholeNumber(data, "byteOffset", 0, false);
  const std::uint64_t length = wholeNumber(data, "byteLength", 0, true);
  // Testing length against size minus offset avoids computing offset + length, which could wrap.
  // Checking the offset first keeps that subtraction from wrapping.
  if (offset > blob.size() || length > blob.size() - offset)
    throw GeometryError("attribute view out of bounds in blob `" + uri + "`: need " + std::to_string(length) +
                        " bytes from offset " + std::to_string(offset) + ", blob is " + std::to_string(blob.size()) +
                        " bytes");
  // A count of 0 skips the fit test, so an empty attribute needs only a view that lies in bounds.
  if (count > 0) {
    // The last element needs only its own bytes, not a whole stride.
    const std::uint64_t maxCount = length < elementBytes ? 0 : (length - elementBytes) / stride + 1;
    if (count > maxCount)
      throw GeometryError("attribute view out of bounds in blob `" + uri + "`: " + std::to_string(count) +
                          " elements of " + std::to_string(elementBytes) + " bytes, " + std::to_string(stride) +
                          " apart, do not fit " + std::to_string(length) + " bytes");
  }
  return blob.data() + offset;
}

}  // namespace

std::size_t componentsOf(const std::string& elementType) {
  if (elementType == "scalar") return 1;
  if (elementType == "vec2") return 2;
  if (elementType == "vec3") return 3;
  if (elementType == "vec4") return 4;
  throw GeometryError("unknown element type `" + elementType + "`");
}

// Byte size per component. With componentsOf this gives the element size, for example vec3 of f32
// is 12 bytes.
std::size_t componentSize(const std::string& componentType) {
  if (componentType == "i8" || componentType == "u8") return 1;
  if (componentType == "i16" || componentType == "u16") return 2;
  if (componentType == "u32" || componentType == "f32") return 4;
  throw GeometryError("unknown component type `" + componentType + "`");
}

std::vector<float> readAttribute(std::span<const std::uint8_t> blob, const Json& attribute) {
  if (!attribute.is_object() || !attribute.contains("data")) throw GeometryError("geometry record lacks `data`");
  const std::string type = stringField(attribute, "componentType");
  const std::size_t components = componentsOf(stringField(attribute, "elementType"));
  const std::size_t size = componentSize(type);
  const std::uint64_t count = wholeNumber(attribute, "count", 0, true);
  const std::uint64_t elementBytes = components * size;
  // With no byteStride the elements are packed tightly, one element size apart.
  const std::uint64_t stride = wholeNumber(attribute, "byteStride", elementBytes, false);
  // A smaller stride would make elements overlap. The check also keeps stride above zero for the
  // division in checkedRange.
  if (stride < elementBytes)
    throw GeometryError("byteStride " + std::to_string(stride) + " is smaller than an element (" +
                        std::to_string(elementBytes) + " bytes)");
  const bool normalized = attribute.value("normalized", false);
  const std::uint8_t* base = checkedRange(blob, attribute["data"], count, elementBytes, stride);
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(count * components));
  for (std::uint64_t e = 0; e < count; ++e)
    for (std::size_t c = 0; c < components; ++c) out.push_back(component(base + e * stride + c * size, type, normalized));
  return out;
}

std::vector<std::uint32_t> readIndices(std::span<const std::uint8_t> blob, const Json& indexBuffer) {
  if (!indexBuffer.is_object() || !indexBuffer.contains("data")) throw GeometryError("geometry record lacks `data`");
  const std::string type = stringField(indexBuffer, "componentType");
  // Only unsigned types are allowed here, although componentSize would also accept i8, i16 and
  // f32.
  if (type != "u8" && type != "u16" && type != "u32") throw GeometryError("index component type `" + type + "` is not u8, u16 or u32");
  const std::size_t size = componentSize(type);
  const std::uint64_t count = wholeNumber(indexBuffer, "count", 0, true);
  // Indices are tightly packed, so stride and element size are both the component size.
  const std::uint8_t* base = checkedRange(blob, indexBuffer["data"], count, size, size);
  std::vector<std::uint32_t> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* p = base + i * size;
    // Each index is widened to uint32 whatever its stored width.
    out.push_back(size == 1 ? load<std::uint8_t>(p) : size == 2 ? load<std::uint16_t>(p) : load<std::uint32_t>(p));
  }
  return out;
}

}  // namespace orbel::schema
