/*
 * Lays out a compound file around a single stream and builds the bytes that go before and after
 * it. compoundLayout settles the sector counts first; compoundHeader and compoundTrailer then
 * derive every sector number from that result, so both need the same layout. Sectors are numbered
 * from 0 just after the header, which puts the stream at sector 0. The stream itself and its zero
 * padding are not produced here and belong between the two outputs.
 */
#include "compound_file.h"

#include <algorithm>
#include <string_view>

namespace kestrine::workbook {

namespace {

constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

constexpr std::uint32_t kEntriesPerFatSector = kSectorSize / 4;
constexpr std::uint32_t kHeaderDifatEntries = 109;
// The last of a sector's 128 entries links to the next DIFAT sector, leaving 127 for FAT sectors.
constexpr std::uint32_t kDifatEntriesPerSector = kEntriesPerFatSector - 1;

std::uint32_t divideRoundingUp(std::uint32_t value, std::uint32_t divisor) {
  return (value + divisor - 1) / divisor;
}

enum class EntryType : std::uint8_t { Unused = 0, Stream = 2, Root = 5 };

// Appends one 128-byte entry. The name field holds 64 bytes including the terminating zero, so a
// name may have at most 31 UTF-16 units.
void putDirectoryEntry(Bytes& out, std::u16string_view name, EntryType type, std::uint32_t child,
                       std::uint32_t startSector, std::uint32_t size) {
  const std::size_t start = out.size();
  for (const char16_t c : name) put16(out, c);
  out.resize(start + 64, 0);
  // The length is in bytes and counts the terminator: "Workbook" gives (8 + 1) * 2 = 18.
  put16(out, static_cast<std::uint16_t>(name.empty() ? 0 : (name.size() + 1) * 2));
  put8(out, static_cast<std::uint8_t>(type));
  put8(out, type == EntryType::Unused ? 0 : 1);  // black
  put32(out, kNoStream);                         // left sibling
  put32(out, kNoStream);                         // right sibling
  put32(out, child);
  putZeros(out, 16 + 4 + 8 + 8);  // class id, state bits, creation and modification times
  put32(out, startSector);
  put32(out, size);
  put32(out, 0);  // high half of the size
}

}  // namespace

CompoundLayout compoundLayout(std::uint32_t streamSize) {
  CompoundLayout layout;
  layout.streamSize = std::max(streamSize, kMinStreamSize);
  layout.streamSectors = divideRoundingUp(layout.streamSize, kSectorSize);
  // The FAT covers its own sectors and the DIFAT's, so grow both until they cover everything.
  for (;;) {
    const std::uint32_t sectors = layout.directorySector() + 1;
    const std::uint32_t fat = divideRoundingUp(sectors, kEntriesPerFatSector);
    const std::uint32_t difat =
        fat <= kHeaderDifatEntries
            ? 0
            : divideRoundingUp(fat - kHeaderDifatEntries, kDifatEntriesPerSector);
    // Neither count shrinks between passes, so the loop settles on the smallest fit. For 4096
    // bytes, 8 stream sectors and the directory first ask for 1 FAT sector; the second pass counts
    // 10 sectors, still needs 1 and returns.
    if (fat == layout.fatSectors && difat == layout.difatSectors) return layout;
    layout.fatSectors = fat;
    layout.difatSectors = difat;
  }
}

Bytes compoundHeader(const CompoundLayout& layout) {
  Bytes out;
  out.reserve(kSectorSize);
  for (const std::uint8_t b : {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}) put8(out, b);
  putZeros(out, 16);   // class id
  put16(out, 0x003E);  // minor version
  put16(out, 0x0003);  // major version
  put16(out, 0xFFFE);  // little-endian
  put16(out, 9);       // 512-byte sectors
  put16(out, 6);       // 64-byte mini sectors
  putZeros(out, 6);
  put32(out, 0);  // directory sectors: not counted in version 3
  put32(out, layout.fatSectors);
  put32(out, layout.directorySector());
  put32(out, 0);  // transactions: none
  put32(out, kMinStreamSize);
  put32(out, kEndOfChain);  // no mini FAT
  put32(out, 0);
  put32(out, layout.difatSectors == 0 ? kEndOfChain : layout.firstDifatSector());
  put32(out, layout.difatSectors);
  // All 109 slots are written even when unused: 76 bytes so far plus 436 fill the 512-byte header.
  for (std::uint32_t i = 0; i < kHeaderDifatEntries; ++i) {
    put32(out, i < layout.fatSectors ? layout.firstFatSector() + i : kFreeSector);
  }
  return out;
}

Bytes compoundTrailer(const CompoundLayout& layout) {
  Bytes out;
  out.reserve(std::size_t{layout.fatSectors + layout.difatSectors + 1} * kSectorSize);

  // FAT: the stream's chain, then the FAT, DIFAT and directory sectors themselves.
  for (std::uint32_t sector = 0; sector + 1 < layout.streamSectors; ++sector)
    put32(out, sector + 1);
  put32(out, kEndOfChain);
  for (std::uint32_t i = 0; i < layout.fatSectors; ++i) put32(out, kFatSector);
  for (std::uint32_t i = 0; i < layout.difatSectors; ++i) put32(out, kDifatSector);
  put32(out, kEndOfChain);
  // Filling with 0xFF bytes makes each leftover entry equal kFreeSector. This must happen while
  // out holds nothing but the FAT.
  out.resize(std::size_t{layout.fatSectors} * kSectorSize, 0xFF);

  // DIFAT: the FAT sectors past the header's 109, chained through each sector's last entry.
  for (std::uint32_t d = 0; d < layout.difatSectors; ++d) {
    for (std::uint32_t i = 0; i < kDifatEntriesPerSector; ++i) {
      // The header lists FAT sectors 0 to 108, so DIFAT sector 0 starts at 109 and sector 1 at 109
      // + 127 = 236.
      const std::uint32_t fat = kHeaderDifatEntries + d * kDifatEntriesPerSector + i;
      put32(out, fat < layout.fatSectors ? layout.firstFatSector() + fat : kFreeSector);
    }
    put32(out, d + 1 < layout.difatSectors ? layout.firstDifatSector() + d + 1 : kEndOfChain);
  }

  // Child 1 is the position of the Workbook entry, so the order of these entries matters.
  putDirectoryEntry(out, u"Root Entry", EntryType::Root, 1, kEndOfChain, 0);
  putDirectoryEntry(out, u"Workbook", EntryType::Stream, kNoStream, 0, layout.streamSize);
  // Two unused entries bring the directory to 4 * 128 = 512 bytes, one full sector.
  putDirectoryEntry(out, u"", EntryType::Unused, kNoStream, 0, 0);
  putDirectoryEntry(out, u"", EntryType::Unused, kNoStream, 0, 0);
  return out;
}

}  // namespace kestrine::workbook
