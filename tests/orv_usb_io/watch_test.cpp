// The failure counting of the watching read cycles, with scripted exchange results.
#include "orv_usb_io/watch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestrine::usbio {
namespace {

using hid::ExchangeResult;

// One cycle over a single channel. expected is the failure count left after the cycle, and the
// test also derives the returned number of lost channels from it, so each case checks both.
struct CountCase {
  std::string name;
  int32_t failures;                      // before the cycle
  std::optional<ExchangeResult> result;  // nullopt: the channel must not be read
  int32_t expected;
};
void PrintTo(const CountCase& c, std::ostream* os) {
  *os << c.name;
}

class WatchCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(WatchCountTest, FollowsTheExchange) {
  const CountCase& c = GetParam();
  const std::array<int32_t, 1> channelMap{4};
  // The count is passed in by pointer and changed in place, so the array is both the input and the
  // result of the cycle.
  std::array<int32_t, 1> failures{c.failures};
  int reads = 0;
  const int32_t lost =
      watch_channels(channelMap.data(), 1, failures.data(), [&](int32_t channel, int32_t slot) {
        ++reads;
        EXPECT_EQ(channel, 0);
        EXPECT_EQ(slot, 4);
        // A case without a result still needs a return value in case the callback is wrongly
        // called. kReply serves well, because a reply would clear the count and so fail the count
        // check as well as the read check.
        return c.result.value_or(ExchangeResult::kReply);
      });
  EXPECT_EQ(reads, c.result ? 1 : 0);
  EXPECT_EQ(failures[0], c.expected);
  // Lost channels are judged by the count after the cycle, so one that was skipped because it was
  // already lost is still reported: LostIsNotRead starts at 3, makes no read and returns 1.
  EXPECT_EQ(lost, c.expected >= kLostAfter ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WatchCountTest,
    testing::Values(CountCase{"ReplyClears", 2, ExchangeResult::kReply, 0},
                    CountCase{"NoReplyAddsOne", 0, ExchangeResult::kNoReply, 1},
                    CountCase{"ThirdMissLoses", 2, ExchangeResult::kNoReply, 3},
                    CountCase{"GoneLosesAtOnce", 0, ExchangeResult::kGone, 3},
                    CountCase{"LostIsNotRead", 3, std::nullopt, 3},
                    CountCase{"CallerCountAboveTheLimitStays", 9, std::nullopt, 9}),
    [](const auto& instance) { return instance.param.name; });

// Failures are indexed by channel, not by slot: channel 3 reads slot 2, and failures[3] goes from
// 1 to 2 while failures[2] stays 3. Only channel 2 is reported as lost. Channel 1 has a count of 5
// but no device, and channel 4 lies outside the count.
TEST(WatchChannels, ReadsMappedChannelsBelowTheLimitAndCountsTheirLosses) {
  const std::array<int32_t, 5> channelMap{0, -1, 1, 2, 3};
  std::array<int32_t, 5> failures{0, 5, 3, 1, 3};
  std::vector<std::pair<int32_t, int32_t>> reads;
  const int32_t lost =
      watch_channels(channelMap.data(), 4, failures.data(), [&](int32_t channel, int32_t slot) {
        reads.emplace_back(channel, slot);
        return ExchangeResult::kNoReply;
      });
  // Channel 1 has no device, channel 2 is lost, channel 4 lies past the count.
  EXPECT_EQ(reads, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {3, 2}}));
  EXPECT_EQ(failures, (std::array<int32_t, 5>{1, 5, 3, 2, 3}));
  EXPECT_EQ(lost, 1);
}

}  // namespace
}  // namespace kestrine::usbio
