#pragma once

// CRC-32 as ZIP defines it (reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final complement), by the fastest method the processor has.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace orbel::schema {

// Continues a CRC-32 over `size` more bytes. Start from 0; feeding the data
// in pieces gives the same value as feeding it whole.
std::uint32_t crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) noexcept;

inline std::uint32_t crc32(std::span<const std::uint8_t> data) noexcept {
  return crc32Update(0, data.data(), data.size());
}

inline std::uint32_t crc32(std::string_view data) noexcept {
  return crc32Update(0, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

}  // namespace orbel::schema
