// Accessor reading with every range checked: tinygltf parses accessors but
// leaves their bounds to the reader.

#include <cmath>
#include <cstring>

#include "gltf_model.h"

namespace orbel::importer::detail {

namespace {

// One of these is stored in reason on every failure. kRange covers several different checks, so
// the text alone does not tell which one failed.
constexpr const char* kNoData = "accessor without bufferView or sparse data";
constexpr const char* kUnresolved = "buffer data not resolved (an external file reference?)";
constexpr const char* kMatrix = "matrix-typed vertex attribute";
constexpr const char* kRange = "accessor range exceeds buffer, or a sparse index is out of range";

// Byte width of one component. Unknown types give 0, which callers treat as a rejection.
std::size_t componentBytesOf(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    default: return 0;
  }
}

// Components per element for scalars and vectors. Other types give 0; matrix types are rejected
// before this is reached, with their own reason.
std::size_t componentsOfType(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    default: return 0;
  }
}

// The byte range [offset, offset + length) of a buffer view inside its
// buffer, or null when it does not fit.
const std::vector<unsigned char>* viewData(const tinygltf::Model& model, int viewIndex, std::size_t& offset,
                                           std::size_t& length, std::string& reason) {
  // A missing or out-of-range view index counts as a range fault, not as unresolved data.
  if (viewIndex < 0 || static_cast<std::size_t>(viewIndex) >= model.bufferViews.size()) {
    reason = kRange;
    return nullptr;
  }
  const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(viewIndex)];
  if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size()) {
    reason = kUnresolved;
    return nullptr;
  }
  const auto& data = model.buffers[static_cast<std::size_t>(view.buffer)].data;
  // An empty buffer under a non-empty view means the bytes were never loaded. A zero-length view
  // over an empty buffer still passes.
  if (data.empty() && view.byteLength > 0) {
    reason = kUnresolved;
    return nullptr;
  }
  // Testing the offset first keeps data.size() - byteOffset from wrapping. For example, with size
  // 100, offset 120 fails the first test, and offset 40 with length 70 fails the second because 70
  // > 60.
  if (view.byteOffset > data.size() || view.byteLength > data.size() - view.byteOffset) {
    reason = kRange;
    return nullptr;
  }
  offset = view.byteOffset;
  length = view.byteLength;
  return &data;
}

// Normalised signed values divide by the positive maximum and clamp at -1, so a byte of -128 gives
// -1.0 rather than about -1.008. Unsigned values divide by their maximum, so 255 gives 1.0. Every
// other type is read as a 4-byte float.
double componentValue(const std::uint8_t* p, int componentType, bool normalized) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const auto v = static_cast<std::int8_t>(*p);
      return normalized ? std::max(double(v) / 127.0, -1.0) : double(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? double(*p) / 255.0 : double(*p);
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? std::max(double(v) / 32767.0, -1.0) : double(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return normalized ? double(v) / 65535.0 : double(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return normalized ? double(v) / 4294967295.0 : double(v);
    }
    default: {
      float v;
      std::memcpy(&v, p, 4);
      return double(v);
    }
  }
}

}  // namespace

// Fills out with densely packed elements: the view's strided elements are copied first, then
// sparse entries overwrite their targets. out is reset early, so after a failure it may hold
// partial data, and reason says why.
bool readAccessor(const tinygltf::Model& model, int index, AccessorData& out, std::string& reason) {
  if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
    reason = kNoData;
    return false;
  }
  const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(index)];
  if (accessor.type == TINYGLTF_TYPE_MAT2 || accessor.type == TINYGLTF_TYPE_MAT3 ||
      accessor.type == TINYGLTF_TYPE_MAT4) {
    reason = kMatrix;
    return false;
  }
  const std::size_t components = componentsOfType(accessor.type);
  const std::size_t componentBytes = componentBytesOf(accessor.componentType);
  if (components == 0 || componentBytes == 0) {
    reason = kRange;
    return false;
  }
  const bool sparse = accessor.sparse.isSparse;
  if (accessor.bufferView < 0 && !sparse) {
    reason = kNoData;
    return false;
  }
  // Bytes per element; a float VEC3, for example, is 12.
  const std::size_t element = components * componentBytes;
  out = AccessorData{};
  out.componentType = accessor.componentType;
  out.components = components;
  out.componentBytes = componentBytes;
  out.normalized = accessor.normalized;
  out.count = accessor.count;
  // Keeps the total below 2^31 bytes without forming an overflowing product: with 12-byte
  // elements, count may be at most 178956970.
  if (accessor.count > (std::size_t(1) << 31) / element) {
    reason = kRange;
    return false;
  }
  // Zero-filled, so a sparse accessor without a bufferView starts from zeros before its sparse
  // values are written.
  out.bytes.assign(accessor.count * element, 0);

  if (accessor.bufferView >= 0 && accessor.count > 0) {
    std::size_t offset = 0;
    std::size_t length = 0;
    const auto* data = viewData(model, accessor.bufferView, offset, length, reason);
    if (!data) return false;
    const auto& view = model.bufferViews[static_cast<std::size_t>(accessor.bufferView)];
    // A stride of 0 means the elements are tightly packed.
    const std::size_t stride = view.byteStride > 0 ? view.byteStride : element;
    // The last element starts at byteOffset + (count - 1) * stride and needs element bytes; the
    // division form avoids overflow. For example, length 100, offset 4, element 12 and stride 16
    // give (100 - 4 - 12) / 16 = 5, allowing up to 6 elements.
    if (stride < element || accessor.byteOffset > length || element > length - accessor.byteOffset ||
        (accessor.count - 1) > (length - accessor.byteOffset - element) / stride) {
      reason = kRange;
      return false;
    }
    const std::uint8_t* base = data->data() + offset + accessor.byteOffset;
    for (std::size_t i = 0; i < accessor.count; ++i)
      std::memcpy(out.bytes.data() + i * element, base + i * stride, element);
  }

  if (sparse) {
    const auto& s = accessor.sparse;
    if (s.count < 0 || static_cast<std::size_t>(s.count) > accessor.count) {
      reason = kRange;
      return false;
    }
    const auto count = static_cast<std::size_t>(s.count);
    const std::size_t indexBytes = componentBytesOf(s.indices.componentType);
    // Sparse indices must be unsigned byte, short or int; float and signed types are rejected, as
    // are negative offsets.
    if (indexBytes == 0 || s.indices.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT ||
        s.indices.componentType == TINYGLTF_COMPONENT_TYPE_BYTE ||
        s.indices.componentType == TINYGLTF_COMPONENT_TYPE_SHORT || s.indices.byteOffset < 0 ||
        s.values.byteOffset < 0) {
      reason = kRange;
      return false;
    }
    std::size_t iOffset = 0, iLength = 0, vOffset = 0, vLength = 0;
    const auto* indexData = viewData(model, s.indices.bufferView, iOffset, iLength, reason);
    if (!indexData) return false;
    const auto* valueData = viewData(model, s.values.bufferView, vOffset, vLength, reason);
    if (!valueData) return false;
    const auto iStart = static_cast<std::size_t>(s.indices.byteOffset);
    const auto vStart = static_cast<std::size_t>(s.values.byteOffset);
    // Both the index slice and the value slice for count entries must fit inside their views.
    if (iStart > iLength || count * indexBytes > iLength - iStart || vStart > vLength ||
        count * element > vLength - vStart) {
      reason = kRange;
      return false;
    }
    // A target listed twice keeps the value of its later entry.
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* ip = indexData->data() + iOffset + iStart + i * indexBytes;
      // With normalisation off, the index comes back as its raw integer, which a double holds
      // exactly even for 32-bit indices.
      const auto target = static_cast<std::size_t>(componentValue(ip, s.indices.componentType, false));
      if (target >= accessor.count) {
        reason = kRange;
        return false;
      }
      std::memcpy(out.bytes.data() + target * element, valueData->data() + vOffset + vStart + i * element, element);
    }
  }
  return true;
}

// Decodes every component to a double, normalised where the accessor says so, and reports
// components so the caller can group them. The reason text is dropped, and on failure neither out
// nor components is touched.
bool readNumbers(const tinygltf::Model& model, int index, std::vector<double>& out, std::size_t& components) {
  AccessorData data;
  std::string reason;
  if (!readAccessor(model, index, data, reason)) return false;
  components = data.components;
  const std::size_t n = data.count * data.components;
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = componentValue(data.bytes.data() + i * data.componentBytes, data.componentType, data.normalized);
  return true;
}

}  // namespace orbel::importer::detail
