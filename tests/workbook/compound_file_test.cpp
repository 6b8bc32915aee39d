// The compound file around the Workbook stream.
#include "workbook/compound_file.h"
#include "byte_test_support.h"

#include <gtest/gtest.h>

namespace kestrine::workbook {
namespace {

using testing::hex;

// The index counts 32-bit entries, not bytes: entry 19 starts at byte 76 (0x4C). There is no
// bounds check, so callers assert the buffer size first.
std::uint32_t entryAt(const Bytes& bytes, std::size_t index) {
  const std::size_t at = index * 4;
  // Each byte is widened before its shift; a plain byte would promote to signed int, where
  // shifting 0xFF left by 24 does not fit.
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
         std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
}

// Marks that stand in a FAT entry where a chain would hold the number of its next sector.
constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEnd = 0xFFFFFFFE;
constexpr std::uint32_t kFat = 0xFFFFFFFD;
constexpr std::uint32_t kDifat = 0xFFFFFFFC;

TEST(CompoundFileTest, LayoutSizes) {
  struct Case {
    std::uint32_t streamSize;
    std::uint32_t paddedSize, streamSectors, fatSectors, difatSectors;
  };
  // Worked row: 8,000,000 bytes fill 15625 sectors. With 124 FAT, one DIFAT and one directory
  // sector that makes 15751 sectors, and 124 * 128 = 15872 entries cover them; 123 FAT sectors
  // would give only 15744.
  const Case cases[] = {
      {100, 4096, 8, 1, 0},                 // short stream padded to the mini-stream cutoff
      {4097, 4097, 9, 1, 0},                //
      {126 * 512, 126 * 512, 126, 1, 0},    // 126 + FAT + directory = 128 sectors: one FAT sector
      {127 * 512, 127 * 512, 127, 2, 0},    // one more and the FAT needs a second sector
      {8000000, 8000000, 15625, 124, 1},    // past 109 FAT sectors: one DIFAT sector
      {36000000, 36000000, 70313, 554, 4},  // a sheet of NUMBER cells
  };
  for (const Case& c : cases) {
    const CompoundLayout layout = compoundLayout(c.streamSize);
    EXPECT_EQ(layout.streamSize, c.paddedSize) << c.streamSize;
    EXPECT_EQ(layout.streamSectors, c.streamSectors) << c.streamSize;
    EXPECT_EQ(layout.fatSectors, c.fatSectors) << c.streamSize;
    EXPECT_EQ(layout.difatSectors, c.difatSectors) << c.streamSize;
  }
}

// 8,000,000 bytes: stream sectors 0-15624, FAT 15625-15748, DIFAT 15749, directory 15750.
TEST(CompoundFileTest, HeaderWithDifat) {
  const CompoundLayout layout = compoundLayout(8000000);
  const Bytes header = compoundHeader(layout);
  ASSERT_EQ(header.size(), 512u);
  // These 76 bytes end where the FAT sector list starts. 7C is the count of 124 FAT sectors, 3D86
  // the directory sector 15750 and 3D85 the DIFAT sector 15749.
  EXPECT_EQ(Bytes(header.begin(), header.begin() + 0x4C),
            hex("D0 CF 11 E0 A1 B1 1A E1  00000000 00000000 00000000 00000000"
                "3E 00 03 00 FE FF 09 00 06 00  00 00 00 00 00 00"
                "00 00 00 00  7C 00 00 00  86 3D 00 00  00 00 00 00"
                "00 10 00 00  FE FF FF FF  00 00 00 00  85 3D 00 00  01 00 00 00"));
  // The header lists the first 109 FAT sectors; the DIFAT sector lists the other 15.
  for (std::uint32_t i = 0; i < 109; ++i) EXPECT_EQ(entryAt(header, 19 + i), 15625 + i) << i;
}

TEST(CompoundFileTest, FatDifatAndDirectory) {
  const CompoundLayout layout = compoundLayout(8000000);
  const Bytes trailer = compoundTrailer(layout);
  // The trailer is what follows the stream: FAT, DIFAT, directory. As the FAT comes first, entry s
  // of the trailer describes sector s of the file.
  ASSERT_EQ(trailer.size(), (124 + 1 + 1) * 512u);

  EXPECT_EQ(entryAt(trailer, 0), 1u);
  EXPECT_EQ(entryAt(trailer, 15623), 15624u);
  EXPECT_EQ(entryAt(trailer, 15624), kEnd);
  for (std::uint32_t s = 15625; s <= 15748; ++s) EXPECT_EQ(entryAt(trailer, s), kFat) << s;
  EXPECT_EQ(entryAt(trailer, 15749), kDifat);
  EXPECT_EQ(entryAt(trailer, 15750), kEnd);
  for (std::uint32_t s = 15751; s < 124 * 128; ++s) ASSERT_EQ(entryAt(trailer, s), kFree) << s;

  // The header already holds sectors 15625 to 15733, so this list goes on at 15625 + 109 = 15734.
  // Its slot 127 is no FAT sector but the link to a next DIFAT sector, here the end mark.
  const std::size_t difat = 124 * 128;
  for (std::uint32_t i = 0; i < 15; ++i) EXPECT_EQ(entryAt(trailer, difat + i), 15734 + i) << i;
  for (std::uint32_t i = 15; i < 127; ++i) EXPECT_EQ(entryAt(trailer, difat + i), kFree) << i;
  EXPECT_EQ(entryAt(trailer, difat + 127), kEnd);

  const auto directory = trailer.begin() + 125 * 512;
  // Builds one 128-byte directory entry: 64 bytes of zero-padded name, 16 of lengths, type and
  // links, 36 zeros, 12 of start sector and size.
  const auto entry = [](const char* name, const char* links, const char* startAndSize) {
    Bytes bytes = hex(name);
    bytes.resize(64, 0);
    const Bytes middle = hex(links);
    bytes.insert(bytes.end(), middle.begin(), middle.end());
    bytes.resize(bytes.size() + 36, 0);  // class id, state bits, times
    const Bytes tail = hex(startAndSize);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  // The name length 0x16 counts bytes with the terminator: (10 + 1) * 2 = 22. The child link 1
  // leads to the Workbook entry.
  EXPECT_EQ(Bytes(directory, directory + 128),
            entry("52 00 6F 00 6F 00 74 00 20 00 45 00 6E 00 74 00 72 00 79 00",
                  "16 00 05 01  FF FF FF FF  FF FF FF FF  01 00 00 00",
                  "FE FF FF FF  00 00 00 00 00 00 00 00"));
  // The stream starts at sector 0, and 0x7A1200 is its size of 8,000,000 bytes.
  EXPECT_EQ(Bytes(directory + 128, directory + 256),
            entry("57 00 6F 00 72 00 6B 00 62 00 6F 00 6F 00 6B 00",
                  "12 00 02 01  FF FF FF FF  FF FF FF FF  FF FF FF FF",
                  "00 00 00 00  00 12 7A 00 00 00 00 00"));
  // An unused entry still needs its three links set to FF; zeros would point at entry 0.
  EXPECT_EQ(Bytes(directory + 256 + 64, directory + 256 + 80),
            hex("00 00 00 00  FF FF FF FF  FF FF FF FF  FF FF FF FF"));
}

}  // namespace
}  // namespace kestrine::workbook
