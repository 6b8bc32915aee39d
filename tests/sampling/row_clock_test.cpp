// The rule of rows on the clock, driven by devices of different paces on a virtual clock of
// millisecond ticks: a reply comes `reply` ms after its request, and never before the device's
// previous reply, as the simulated boards answer.
#include "sampling/row_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

namespace kestrine {
namespace {

struct Pace {
  const char* name;
  double reply;       // ms from the device taking the request to its reply
  int lateEvery = 0;  // every Nth reply comes `late` ms later
  double late = 0.0;
  int64_t silentFrom = -1;  // no reply to requests of this tick on (silent or unplugged)
  // The least share of rows it fills, by logging period (1 ms, 10 ms).
  double fill1 = 0.0;
  double fill10 = 0.0;
};

struct Pending {
  int device;
  uint8_t tag;
  int64_t tick;
};

using Rows = std::vector<std::vector<std::optional<RowClock::Reading>>>;

// Runs `ticks` ticks of devices with these paces, a row every `period` ticks.
Rows runClock(const std::vector<Pace>& paces, int64_t ticks, int64_t period) {
  RowClock clock(static_cast<int>(paces.size()), 2, period, 250);
  std::vector<double> busyUntil(paces.size(), 0.0);
  std::vector<int> answered(paces.size(), 0);
  std::multimap<double, Pending> replies;
  Rows rows;
  for (int64_t k = 0; k <= ticks; ++k) {
    // Replies that came before this tick, in the order they came.
    while (!replies.empty() && replies.begin()->first <= static_cast<double>(k)) {
      const Pending reply = replies.begin()->second;
      replies.erase(replies.begin());
      RowClock::Sample value{};
      value[0] = static_cast<int32_t>(reply.tick);
      clock.reply(reply.device, reply.tag, value);
    }
    while (clock.rowDue(k)) rows.push_back(clock.take());
    clock.giveUp(k);
    for (const RowClock::Request& request : clock.requestsFor(k)) {
      const auto d = static_cast<std::size_t>(request.device);
      const Pace& pace = paces[d];
      if (pace.silentFrom >= 0 && k >= pace.silentFrom) continue;
      double at = std::max(busyUntil[d], static_cast<double>(k) + pace.reply);
      if (pace.lateEvery > 0 && ++answered[d] % pace.lateEvery == 0) at += pace.late;
      busyUntil[d] = at;
      replies.insert({at, {request.device, request.tag, k}});
    }
  }
  return rows;
}

TEST(RowClock, EachDeviceKeepsItsOwnPaceAndNoValueIsUsedTwice) {
  constexpr int64_t kTicks = 4000;
  const std::vector<Pace> paces = {
      {"at once", 0.3, 0, 0.0, -1, 0.99, 0.99},
      {"after one period and a half", 1.5, 0, 0.0, -1, 0.95, 0.99},
      // Two requests out, each answered after 20 ms: 2 of 20 rows at 1 ms, every row at 10 ms.
      {"after 20 ms", 20.0, 0, 0.0, -1, 0.9 * 2 / 20, 0.9},
      // 50 replies in 50 ms, then 60 ms waiting for the late one: at 10 ms, 6 rows of 11.
      {"every 50th reply 60 ms late", 0.3, 50, 60.0, -1, 0.9 * 50 / 110, 0.9 * 6 / 11},
      {"silent", 0.3, 0, 0.0, 0, 0.0, 0.0},
      {"unplugged at 2 s", 0.3, 0, 0.0, 2000, 0.49, 0.49},
  };
  for (const int64_t period : {1, 10}) {
    const Rows rows = runClock(paces, kTicks, period);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kTicks / period));
    for (std::size_t d = 0; d < paces.size(); ++d) {
      SCOPED_TRACE(std::string(paces[d].name) + ", period " + std::to_string(period));
      std::set<int64_t> used;
      int64_t filled = 0;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::optional<RowClock::Reading>& cell = rows[r][d];
        if (!cell) continue;
        ++filled;
        EXPECT_TRUE(used.insert(cell->tick).second)
            << "the value of tick " << cell->tick << " twice";
        EXPECT_GE(static_cast<int64_t>(r), cell->tick / period) << "a value before its request";
        EXPECT_EQ(cell->value[0], cell->tick);
      }
      const double fill = static_cast<double>(filled) / static_cast<double>(rows.size());
      EXPECT_GE(fill, period == 1 ? paces[d].fill1 : paces[d].fill10);
      if (paces[d].silentFrom == 0) {
        EXPECT_EQ(filled, 0);
      }
      if (paces[d].silentFrom > 0) {
        EXPECT_LE(fill, 0.51);
      }
    }
  }
}

// The rows a value lands in, exactly: on time in its own row, late in the next open one, two late
// values of one device in two rows, a second request of a row shown but not logged.
TEST(RowClock, AValueGoesIntoItsRequestsRowOrTheNextOpenOne) {
  using Request = RowClock::Request;
  const auto value = [](int32_t v) { return RowClock::Sample{v, 0, 0, 0, 0, 0}; };
  RowClock clock(1, 2, 1, 250);
  EXPECT_EQ(clock.requestsFor(0), (std::vector<Request>{{0, 0}}));
  EXPECT_TRUE(clock.reply(0, 0, value(100)));  // before row 0 is taken
  EXPECT_EQ(clock.requestsFor(1), (std::vector<Request>{{0, 1}}));
  ASSERT_TRUE(clock.rowDue(1));
  auto row = clock.take();
  ASSERT_TRUE(row[0]);
  EXPECT_EQ(row[0]->value[0], 100);
  EXPECT_EQ(clock.requestsFor(2), (std::vector<Request>{{0, 2}}));
  EXPECT_TRUE(clock.requestsFor(3).empty()) << "two requests out at most";
  row = clock.take();  // row 1: tick 1's reply has not come
  EXPECT_FALSE(row[0]);
  EXPECT_TRUE(clock.reply(0, 1, value(101)));  // late: row 2
  EXPECT_TRUE(clock.reply(0, 2, value(102)));  // on time, but row 2 holds 101: row 3
  EXPECT_EQ(clock.take()[0]->value[0], 101);
  EXPECT_EQ(clock.take()[0]->value[0], 102);
  EXPECT_FALSE(clock.take()[0]);
  EXPECT_FALSE(clock.reply(0, 2, value(999))) << "a reply for a request no longer out is dropped";

  // Rows of 10 ticks: the first answered request of a row is logged, the next one only shown.
  RowClock tens(1, 2, 10, 250);
  const auto first = tens.requestsFor(0);
  const auto second = tens.requestsFor(1);
  EXPECT_TRUE(tens.reply(0, first[0].tag, value(1)));
  EXPECT_TRUE(tens.reply(0, second[0].tag, value(2)));
  EXPECT_FALSE(tens.rowDue(9));
  ASSERT_TRUE(tens.rowDue(10));
  EXPECT_EQ(tens.take()[0]->value[0], 1);
  EXPECT_FALSE(tens.take()[0]);
  // Both requests of row 2 answered after rows 2 and 3 were taken: late, rows 4 and 5; a third
  // value would wait two rows ahead: shown only.
  const auto late1 = tens.requestsFor(20);
  const auto late2 = tens.requestsFor(21);
  EXPECT_FALSE(tens.take()[0]);
  EXPECT_FALSE(tens.take()[0]);
  EXPECT_TRUE(tens.reply(0, late1[0].tag, value(3)));
  EXPECT_TRUE(tens.reply(0, late2[0].tag, value(4)));
  tens.land(0, 40, value(5));
  EXPECT_EQ(tens.take()[0]->value[0], 3);
  EXPECT_EQ(tens.take()[0]->value[0], 4);
  EXPECT_FALSE(tens.take()[0]);
}

TEST(RowClock, ARequestUnansweredForTooLongIsGivenUpAndTheDeviceKeepsWaiting) {
  RowClock clock(1, 2, 1, 5);
  const auto first = clock.requestsFor(0);
  clock.requestsFor(1);
  clock.giveUp(4);
  EXPECT_EQ(clock.outstanding(0), 2);
  clock.giveUp(6);
  EXPECT_EQ(clock.outstanding(0), 0);
  EXPECT_FALSE(clock.reply(0, first[0].tag, {}));
  EXPECT_EQ(clock.waitingSince(0), 0) << "given up, still unanswered since tick 0";
  const auto next = clock.requestsFor(6);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(clock.reply(0, next[0].tag, {}));
  EXPECT_FALSE(clock.waitingSince(0));
  // A request that could not be sent does not make it wait.
  clock.unsent(clock.requestsFor(7)[0]);
  EXPECT_FALSE(clock.waitingSince(0));
  EXPECT_EQ(clock.outstanding(0), 0);
}

}  // namespace
}  // namespace kestrine
