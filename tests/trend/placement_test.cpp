// Where the trend window goes beside the monitor window that opens it: on the first side with
// room, whole or shrunk, and where no side has room, over the monitor window but clear of its
// start and stop controls.
#include "trend/trend_placement.h"

#include <gtest/gtest.h>

namespace kestrine::trend {
namespace {

// Every case passes the same two sizes, so the expected rectangles differ only through screen,
// monitor window and controls.
constexpr QSize kWanted(1000, 600);
// A side with less than this counts as having no room: 448 rows below the wide window still pass
// the 360 needed, while the 83 columns to its right fail the 560.
constexpr QSize kLeast(560, 360);

// A whole place below wins over a shrunk one on the right: under a 400-high monitor window 1024 -
// 400 = 624 rows hold the wanted 600, but under a 480-high one only 544 remain, so the window goes
// right, cut to 640 columns.
TEST(TrendPlacement, BesideTheMonitorWindowOrClearOfItsControls) {
  struct Case {
    const char* what;
    QRect screen;
    QRect monitor;
    QRect controls;
    QRect placed;
  } cases[] = {
      {"right, whole",
       {0, 0, 1920, 1040},
       {100, 100, 600, 500},
       {110, 130, 150, 40},
       {700, 100, 1000, 600}},
      {"left, whole, at the right edge",
       {0, 0, 1920, 1040},
       {1200, 100, 600, 500},
       {1210, 130, 150, 40},
       {200, 100, 1000, 600}},
      {"below, whole, before a shrunk place on the right",
       {0, 0, 1280, 1024},
       {0, 0, 640, 400},
       {10, 30, 150, 40},
       {0, 400, 1000, 600}},
      {"right, shrunk",
       {0, 0, 1280, 1024},
       {0, 0, 640, 480},
       {10, 30, 150, 40},
       {640, 0, 640, 600}},
      {"below, shrunk, a wide window",
       {0, 0, 1366, 728},
       {83, 30, 1200, 250},
       {93, 60, 150, 40},
       {83, 280, 1000, 448}},
      {"on a second screen",
       {1920, 0, 1280, 1024},
       {2000, 50, 500, 400},
       {2010, 80, 150, 40},
       {2500, 50, 700, 600}},
      {"a monitor window partly off the screen",
       {0, 0, 1920, 1080},
       {-200, 100, 600, 500},
       {-190, 130, 150, 40},
       {400, 100, 1000, 600}},
      {"a screen smaller than the window",
       {0, 0, 800, 480},
       {0, 0, 200, 150},
       {10, 30, 150, 40},
       {200, 0, 600, 480}},
      {"no room: below the controls",
       {0, 0, 1024, 768},
       {12, 14, 1000, 740},
       {30, 60, 150, 30},
       {12, 168, 1000, 600}},
      {"no room: right of the controls",
       {0, 0, 1024, 768},
       {12, 14, 1000, 740},
       {30, 60, 150, 500},
       {180, 14, 844, 600}},
      {"no room on a small screen",
       {0, 0, 800, 600},
       {150, 100, 500, 400},
       {160, 130, 130, 30},
       {0, 160, 800, 440}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect placed = trendPlacement(c.monitor, c.controls, c.screen, kWanted, kLeast);
    EXPECT_EQ(placed, c.placed);
    // These checks hold the table to the rules too, so a mistyped expected rectangle cannot pass
    // by matching the result.
    EXPECT_TRUE(c.screen.contains(placed));
    // Touching is allowed, since QRect edges are inclusive: controls at x 30, 150 wide, end at
    // column 179, and a window starting at 180 does not intersect them.
    EXPECT_FALSE(placed.intersects(c.controls)) << "over the start and stop controls";
    EXPECT_LE(placed.width(), kWanted.width());
    EXPECT_LE(placed.height(), kWanted.height());
  }
}

}  // namespace
}  // namespace kestrine::trend
