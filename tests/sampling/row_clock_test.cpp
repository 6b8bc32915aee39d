// The rule of rows on the clock, driven by devices of different paces on a virtual clock: a reply
// comes `reply` periods after its request, and never before the device's previous reply, as the
// simulated boards answer.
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
  double reply;       // periods from the device taking the request to its reply
  int lateEvery = 0;  // every Nth reply comes `late` periods later
  double late = 0.0;
  int64_t silentFrom = -1;  // no reply to requests of this step on (silent or unplugged)
};

struct Pending {
  double at;  // in periods
  int device;
  int64_t step;
};

// Runs `steps` steps of devices with these paces; returns each device's readings per row.
std::vector<std::vector<std::optional<RowClock::Reading>>> runClock(const std::vector<Pace>& paces,
                                                                    int64_t steps,
                                                                    int64_t giveUpSteps = 250) {
  RowClock clock(static_cast<int>(paces.size()), 2, giveUpSteps);
  std::vector<double> busyUntil(paces.size(), 0.0);
  std::vector<int> answered(paces.size(), 0);
  std::multimap<double, Pending> replies;
  std::vector<std::vector<std::optional<RowClock::Reading>>> rows;
  for (int64_t k = 0; k <= steps; ++k) {
    // Replies that came before this step, in the order they came.
    while (!replies.empty() && replies.begin()->first <= static_cast<double>(k)) {
      const Pending reply = replies.begin()->second;
      replies.erase(replies.begin());
      clock.reply(reply.device, reply.step, static_cast<uint64_t>(reply.step));
    }
    if (k > 0) rows.push_back(clock.take(k - 1));
    for (const int d : clock.requestsFor(k)) {
      const Pace& pace = paces[static_cast<std::size_t>(d)];
      if (pace.silentFrom >= 0 && k >= pace.silentFrom) continue;
      double at =
          std::max(busyUntil[static_cast<std::size_t>(d)], static_cast<double>(k) + pace.reply);
      if (pace.lateEvery > 0 && ++answered[static_cast<std::size_t>(d)] % pace.lateEvery == 0)
        at += pace.late;
      busyUntil[static_cast<std::size_t>(d)] = at;
      replies.insert({at, {at, d, k}});
    }
  }
  return rows;
}

TEST(RowClock, EachDeviceKeepsItsOwnPaceAndNoValueIsUsedTwice) {
  constexpr int64_t kSteps = 2000;
  const std::vector<Pace> paces = {
      {"at once", 0.3},           {"one period and a half", 1.5},
      {"twenty periods", 20.0},   {"every 50th reply 60 periods late", 0.3, 50, 60.0},
      {"silent", 0.3, 0, 0.0, 0}, {"unplugged at step 1000", 0.3, 0, 0.0, 1000},
  };
  const auto rows = runClock(paces, kSteps);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kSteps));
  for (std::size_t d = 0; d < paces.size(); ++d) {
    SCOPED_TRACE(paces[d].name);
    std::set<int64_t> used;
    int64_t filled = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::optional<RowClock::Reading>& cell = rows[r][d];
      if (!cell) continue;
      ++filled;
      EXPECT_TRUE(used.insert(cell->step).second) << "the value of step " << cell->step << " twice";
      EXPECT_GE(static_cast<int64_t>(r), cell->step) << "a value in a row before its request";
      EXPECT_EQ(cell->value, static_cast<uint64_t>(cell->step));
    }
    const double fill = static_cast<double>(filled) / static_cast<double>(rows.size());
    const std::string name = paces[d].name;
    if (name == "at once" || name == "one period and a half")
      EXPECT_GE(fill, 0.95);
    else if (name == "twenty periods")
      EXPECT_GE(fill, 0.9 * 2 / 20.0) << "two requests out, each answered after 20 periods";
    else if (name == "every 50th reply 60 periods late")
      EXPECT_GE(fill, 0.9 * 50 / 110.0) << "50 rows filled, then 60 waiting for the late one";
    else if (name == "silent")
      EXPECT_EQ(filled, 0);
    else
      EXPECT_NEAR(fill, 0.5, 0.01);
  }
}

// The rows a value lands in, exactly: on time in its own row, late in the next open one, and two
// late values of one device in two rows.
TEST(RowClock, AValueGoesIntoItsRequestsRowOrTheNextOpenOne) {
  RowClock clock(1, 2, 250);
  EXPECT_EQ(clock.requestsFor(0), std::vector<int>{0});
  EXPECT_TRUE(clock.reply(0, 0, 100));  // before row 0 is taken
  EXPECT_EQ(clock.requestsFor(1), std::vector<int>{0});
  auto row = clock.take(0);
  ASSERT_TRUE(row[0]);
  EXPECT_EQ(row[0]->value, 100u);
  EXPECT_EQ(clock.requestsFor(2), std::vector<int>{0});
  EXPECT_TRUE(clock.requestsFor(3).empty()) << "two requests out at most";
  row = clock.take(1);  // step 1's reply has not come: empty
  EXPECT_FALSE(row[0]);
  EXPECT_TRUE(clock.reply(0, 1, 101));  // late: row 2
  EXPECT_TRUE(clock.reply(0, 2, 102));  // on time, but row 2 holds 101: row 3
  EXPECT_EQ(clock.take(2)[0]->value, 101u);
  EXPECT_EQ(clock.take(3)[0]->value, 102u);
  EXPECT_FALSE(clock.take(4)[0]);
  EXPECT_FALSE(clock.reply(0, 2, 999)) << "a reply for a request no longer out is dropped";
}

TEST(RowClock, ARequestUnansweredForTooLongIsGivenUp) {
  RowClock clock(1, 2, 5);
  clock.requestsFor(0);
  clock.requestsFor(1);
  for (int64_t k = 0; k < 6; ++k) clock.take(k);
  EXPECT_EQ(clock.outstanding(0), 0);
  EXPECT_FALSE(clock.reply(0, 0, 1));
  EXPECT_EQ(clock.requestsFor(6), std::vector<int>{0});
}

}  // namespace
}  // namespace kestrine
