// The compound file (version 3, 512-byte sectors) that holds the Workbook stream: header, the
// stream's sectors chained in order, the FAT sectors, the DIFAT sectors, one directory sector.
#pragma once

#include "bytes.h"

#include <cstdint>

namespace kestrine::workbook {

inline constexpr std::uint32_t kSectorSize = 512;
// A shorter stream would go to the mini stream; it is padded with zeros to this size instead.
inline constexpr std::uint32_t kMinStreamSize = 4096;

struct CompoundLayout {
  std::uint32_t streamSize = 0;
  std::uint32_t streamSectors = 0;
  std::uint32_t fatSectors = 0;
  std::uint32_t difatSectors = 0;

  std::uint32_t firstFatSector() const { return streamSectors; }
  std::uint32_t firstDifatSector() const { return streamSectors + fatSectors; }
  std::uint32_t directorySector() const { return streamSectors + fatSectors + difatSectors; }
  // Header, all sectors.
  std::uint64_t fileSize() const { return std::uint64_t{directorySector() + 2} * kSectorSize; }
  // Zero bytes after the stream up to its last sector's end.
  std::uint32_t streamPadding() const { return streamSectors * kSectorSize - streamSize; }
};

// The layout for a Workbook stream of streamSize bytes (at least kMinStreamSize).
CompoundLayout compoundLayout(std::uint32_t streamSize);

// The 512-byte header.
Bytes compoundHeader(const CompoundLayout& layout);
// The FAT, DIFAT and directory sectors that follow the stream.
Bytes compoundTrailer(const CompoundLayout& layout);

}  // namespace kestrine::workbook
