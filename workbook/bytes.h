// Little-endian byte output and the BIFF record frame.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kestrine::workbook {

using Bytes = std::vector<std::uint8_t>;

inline void put8(Bytes& out, std::uint8_t value) {
  out.push_back(value);
}

inline void put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void put32(Bytes& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}

inline void putDouble(Bytes& out, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  put32(out, static_cast<std::uint32_t>(bits));
  put32(out, static_cast<std::uint32_t>(bits >> 32));
}

inline void putZeros(Bytes& out, std::size_t count) {
  out.insert(out.end(), count, 0);
}

inline void patch32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = std::uint8_t(value >> (8 * i));
}

// Data of one record; longer data goes on in CONTINUE records.
inline constexpr std::size_t kMaxRecordData = 8224;
inline constexpr std::size_t kRecordHeaderSize = 4;

// Starts a record whose length is filled in by endRecord(); returns where it starts.
inline std::size_t beginRecord(Bytes& out, std::uint16_t id) {
  const std::size_t start = out.size();
  put16(out, id);
  put16(out, 0);
  return start;
}

inline void endRecord(Bytes& out, std::size_t start) {
  const std::size_t length = out.size() - start - kRecordHeaderSize;
  out[start + 2] = static_cast<std::uint8_t>(length);
  out[start + 3] = static_cast<std::uint8_t>(length >> 8);
}

}  // namespace kestrine::workbook
