/*
 * Walks a report descriptor once and adds up the bits of its Input and Output items for each
 * report ID. Global items change a running state, and each Input or Output item adds that state's
 * size times count to the total of the current ID. The longest total in each direction is then
 * turned into bytes.
 */
#include "hid/report_descriptor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

namespace kestrine::hid {
namespace {

// Item prefix: bits 0-1 data size code, 2-3 type, 4-7 tag.
constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTypeGlobal = 1;
constexpr uint8_t kMainInput = 0x8;
constexpr uint8_t kMainOutput = 0x9;
constexpr uint8_t kGlobalReportSize = 0x7;
constexpr uint8_t kGlobalReportId = 0x8;
constexpr uint8_t kGlobalReportCount = 0x9;
constexpr uint8_t kGlobalPush = 0xA;
constexpr uint8_t kGlobalPop = 0xB;
constexpr std::size_t kMaxPushDepth = 8;
constexpr std::size_t kReportIds = 256;

// Size and count come from items of at most 32 bits but are kept in 64, so their product cannot
// wrap.
struct GlobalState {
  uint64_t report_size = 0;
  uint64_t report_count = 0;
  uint8_t report_id = 0;
};

// Bits per report ID and direction; saturates instead of wrapping on hostile descriptors.
struct ReportBits {
  std::array<uint64_t, kReportIds> input{};
  std::array<uint64_t, kReportIds> output{};
};

uint64_t add_saturated(uint64_t total, uint64_t bits) {
  // Tests the room left before adding, since the sum itself could already have wrapped.
  return bits > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max()
                                                             : total + bits;
}

int32_t length_in_bytes(const std::array<uint64_t, kReportIds>& bits) {
  const uint64_t longest = *std::max_element(bits.begin(), bits.end());
  if (longest == 0) return 0;
  // Rounds up to whole bytes and adds the ID byte: 512 bits give 65, 513 give 66.
  const uint64_t bytes = longest / 8 + (longest % 8 != 0) + 1;
  return static_cast<int32_t>(std::min<uint64_t>(bytes, std::numeric_limits<int32_t>::max()));
}

uint32_t read_item_data(std::span<const uint8_t> data) {
  uint32_t value = 0;
  // The least significant byte comes first: 0x2C 0x01 gives 300.
  for (std::size_t i = 0; i < data.size(); ++i) value |= uint32_t{data[i]} << (8 * i);
  return value;
}

}  // namespace

ReportLengths report_lengths(std::span<const uint8_t> descriptor) noexcept {
  ReportBits bits;
  std::array<GlobalState, kMaxPushDepth> stack{};
  std::size_t depth = 0;
  GlobalState state;

  std::size_t at = 0;
  while (at < descriptor.size()) {
    const uint8_t prefix = descriptor[at];
    if (prefix == kLongItemPrefix) {
      // Long items carry vendor data only: prefix, data size, long tag, data.
      if (at + 1 >= descriptor.size()) break;
      // A data size that points past the end simply ends the loop.
      at += 3 + std::size_t{descriptor[at + 1]};
      continue;
    }
    const std::size_t size_code = prefix & 0x3;
    // Size codes 0 to 2 are byte counts, but code 3 stands for four bytes.
    const std::size_t data_size = size_code == 3 ? 4 : size_code;
    if (at + 1 + data_size > descriptor.size()) break;
    const uint32_t value = read_item_data(descriptor.subspan(at + 1, data_size));
    const uint8_t type = (prefix >> 2) & 0x3;
    const uint8_t tag = prefix >> 4;
    at += 1 + data_size;

    if (type == kTypeMain && (tag == kMainInput || tag == kMainOutput)) {
      auto& totals = tag == kMainInput ? bits.input : bits.output;
      // Fields of one report may be spread over several items, so the bits accumulate: 8 bits
      // times 64, twice, makes 1024.
      totals[state.report_id] =
          add_saturated(totals[state.report_id], state.report_size * state.report_count);
    } else if (type == kTypeGlobal) {
      switch (tag) {
        case kGlobalReportSize:
          state.report_size = value;
          break;
        case kGlobalReportCount:
          state.report_count = value;
          break;
        case kGlobalReportId:
          // Keeping the low byte keeps the ID within the 256 totals.
          state.report_id = static_cast<uint8_t>(value);
          break;
        case kGlobalPush:
          // A push on a full stack and a pop on an empty one leave the state as it is.
          if (depth < kMaxPushDepth) stack[depth++] = state;
          break;
        case kGlobalPop:
          // Restores the report ID along with size and count.
          if (depth > 0) state = stack[--depth];
          break;
        default:
          break;
      }
    }
  }
  return {length_in_bytes(bits.input), length_in_bytes(bits.output)};
}

}  // namespace kestrine::hid
