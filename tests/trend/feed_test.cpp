// The engine hands every pass to the trend's sample feed, with or without logging, and the feed
// never holds the loop: a full queue drops rows and counts them, a closed feed is forgotten.
#include "trend/sample_feed.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTimer>
#include <cmath>

#include "tests/sampling/engine_on_devices.h"
#include "tests/support/simulated_devices.h"

namespace kestrine::trend {
namespace {

using test::SimulatedDevices;

// An engine on simulated devices, stopped after `passes` passes have reached the feed.
class FeedRun : public test::EngineOnDevices {
 public:
  using EngineOnDevices::EngineOnDevices;

  // Runs until the feed holds `rows` rows (or 20 s have gone), taking the queue at a display
  // rate as the render thread would.
  std::vector<SampleFeed::Segment> run(SampleFeed& feed, std::size_t rows) {
    takeSettings();
    std::vector<SampleFeed::Segment> taken;
    std::size_t counted = 0;
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&] {
      for (SampleFeed::Segment& s : feed.take()) {
        if (!s.series.empty()) width = s.series.size() + 1;
        if (width) counted += s.rows.size() / width;
        taken.push_back(std::move(s));
      }
      if (counted >= rows) surface.rxFlag = 0;
    });
    drain.start(30);
    QTimer::singleShot(20000, [&] { surface.rxFlag = 0; });
    surface.rxFlag = 1;
    engine.start_timer();
    for (SampleFeed::Segment& s : feed.take()) taken.push_back(std::move(s));
    return taken;
  }

  std::size_t width = 0;
};

TEST(SampleFeed, AnLedViewRunWithoutLoggingHandsOverEveryPassWithBitsAndChannelValues) {
  SimulatedDevices sim({"io:0,port=fixed:0xB4", "io:3,port=fixed:0x0F"});
  FeedRun run(1);
  auto feed = std::make_shared<SampleFeed>();
  run.engine.addSampleSink(feed);
  const std::vector<SampleFeed::Segment> segments = run.run(*feed, 50);

  ASSERT_FALSE(segments.empty());
  const SampleFeed::Segment& first = segments.front();
  EXPECT_TRUE(first.started);
  EXPECT_EQ(first.viewCh, 1);
  ASSERT_EQ(first.series.size(), 2u + 16u);
  EXPECT_EQ(first.series[1].name, QStringLiteral("ch3"));
  EXPECT_EQ(first.series[2].name, QStringLiteral("ch0 b0"));
  EXPECT_TRUE(segments.back().ended);

  std::vector<double> rows;
  for (const SampleFeed::Segment& s : segments)
    rows.insert(rows.end(), s.rows.begin(), s.rows.end());
  const std::size_t stride = 1 + 18;
  ASSERT_GE(rows.size() / stride, 50u);
  EXPECT_EQ(rows.size() % stride, 0u);
  // The port byte 0xB4 is the bits 1 0 1 1 0 1 0 0, bit 0 first; the channel values are computed
  // in the LED view for the trend (the whole byte with the default settings).
  const double bits0[] = {1, 0, 1, 1, 0, 1, 0, 0};
  double lastTime = -1;
  for (std::size_t at = 0; at < rows.size(); at += stride) {
    EXPECT_GE(rows[at], lastTime);
    lastTime = rows[at];
    EXPECT_EQ(rows[at + 1], 180.0);
    EXPECT_EQ(rows[at + 2], 15.0);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(rows[at + 3 + k], bits0[k]) << "bit " << k;
  }
  // Nothing was logged.
  EXPECT_TRUE(QDir(run.logs.path()).entryList({QStringLiteral("*.csv")}, QDir::Files).isEmpty());
}

TEST(SampleFeed, AnAnalogRunHandsOverThePinsOfTheConnectedProbes) {
  SimulatedDevices sim({"probe:1,pin0=fixed:1000,pin5=fixed:64000"});
  FeedRun run(4);
  run.probes.AN_pin_multiply.set(6, 0.5);
  auto feed = std::make_shared<SampleFeed>();
  run.engine.addSampleSink(feed);
  const std::vector<SampleFeed::Segment> segments = run.run(*feed, 20);
  ASSERT_FALSE(segments.empty());
  ASSERT_EQ(segments.front().series.size(), 6u);
  EXPECT_EQ(segments.front().series.front().name, QStringLiteral("Ch1-1"));
  const std::vector<double>& rows = segments.front().rows;
  ASSERT_GE(rows.size(), 7u);
  EXPECT_EQ(rows[1], run.probes.USBProbe_Value.get(6));
  EXPECT_EQ(rows[6], run.probes.USBProbe_Value.get(11));
  EXPECT_NE(rows[1], rows[6]);
}

TEST(SampleFeed, AFullQueueDropsRowsInsteadOfWaitingAndAClosedFeedIsForgotten) {
  SimulatedDevices sim({"io:0,port=counter"});
  FeedRun run(3);
  // Room for ten rows of time and nine values.
  auto small = std::make_shared<SampleFeed>(10 * 10);
  auto closed = std::make_shared<SampleFeed>();
  closed->close();
  run.engine.addSampleSink(small);
  run.engine.addSampleSink(closed);
  std::size_t passes = 0;
  QTimer count;
  QObject::connect(&count, &QTimer::timeout, [&] {
    if (small->dropped() >= 100) run.surface.rxFlag = 0;
    ++passes;
  });
  count.start(5);
  QTimer::singleShot(20000, [&] { run.surface.rxFlag = 0; });
  run.io.Data_ALL_Clear();
  run.io.Data_ALL_Set(run.device);
  run.surface.rxFlag = 1;
  run.engine.start_timer();

  EXPECT_GE(small->dropped(), 100);
  std::size_t rows = 0;
  for (const SampleFeed::Segment& s : small->take()) rows += s.rows.size();
  EXPECT_EQ(rows, 100u);
  EXPECT_TRUE(closed->take().empty());
  // The engine let go of the closed feed: only the test holds it now.
  EXPECT_EQ(closed.use_count(), 1);
}

// A device that the pass did not read (a failed exchange, lost or not yet) gives gaps, not the
// values it held from an earlier pass; read again, it gives its values.
TEST(SampleFeed, DevicesTheLastPassDidNotReadAreGaps) {
  USB_IO_IF io;
  io.HidCh.set(0, 0);
  io.HidCh.set(2, 1);
  io.USBIO_Value.set(0, 5.0);
  io.USBIO_Value.set(2, 7.0);
  io.USBIO_J1_MakeData_Bit.set(0, 1);
  io.USBIO_J1_MakeData_Bit.set(16, 1);
  ORV_USB_Probe probes;
  probes.HidCh.set(1, 0);
  probes.USBProbe_Value.set(6, 3.5);
  const auto rowOf = [&](int viewCh, bool read) {
    io.HidRead.set(0, 1);
    io.HidRead.set(2, read ? 1 : 0);
    probes.HidRead.set(1, read ? 1 : 0);
    SampleFeed feed;
    feed.runStarted(viewCh);
    feed.sampled(10, io, probes);
    return feed.take().front().rows;
  };
  for (const bool read : {false, true}) {
    SCOPED_TRACE(read);
    // Time, ch0, ch2, the bits of ch0, the bits of ch2.
    const std::vector<double> digital = rowOf(3, read);
    ASSERT_EQ(digital.size(), 1u + 2u + 16u);
    EXPECT_EQ(digital[1], 5.0);
    EXPECT_EQ(digital[3], 1.0);
    EXPECT_EQ(std::isnan(digital[2]), !read);
    for (std::size_t k = 11; k < 19; ++k) EXPECT_EQ(std::isnan(digital[k]), !read) << k;
    if (read) {
      EXPECT_EQ(digital[2], 7.0);
      EXPECT_EQ(digital[11], 1.0);
    }
    const std::vector<double> analog = rowOf(4, read);
    ASSERT_EQ(analog.size(), 1u + 6u);
    for (std::size_t k = 1; k < 7; ++k) EXPECT_EQ(std::isnan(analog[k]), !read) << k;
    if (read) {
      EXPECT_EQ(analog[1], 3.5);
    }
  }
}

// The rows' memory goes back and forth between the reader and the engine instead of being made
// anew after every take; the rows themselves are not mixed up by it.
TEST(SampleFeed, RowMemoryHandedBackIsUsedForTheNextRows) {
  USB_IO_IF io;
  io.HidCh.set(2, 0);
  ORV_USB_Probe probes;
  SampleFeed feed;
  feed.runStarted(3);
  const std::size_t width = 1 + 1 + 8;
  for (int i = 0; i < 100; ++i) feed.sampled(i, io, probes);
  std::vector<SampleFeed::Segment> first = feed.take();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first.front().rows.size(), 100 * width);
  const double* memory = first.front().rows.data();
  std::vector<SampleFeed::Segment> second = feed.take(std::move(first));
  EXPECT_TRUE(second.empty());
  for (int i = 100; i < 150; ++i) feed.sampled(i, io, probes);
  second = feed.take(std::move(second));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second.front().rows.data(), memory);
  ASSERT_EQ(second.front().rows.size(), 50 * width);
  EXPECT_EQ(second.front().rows.front(), 100.0);
  EXPECT_EQ(second.front().rows[49 * width], 149.0);
}

// A run tells the trend its logging period, by which a hole in the passes is measured; without
// logging only the passes' own pace counts.
TEST(SampleFeed, ARunStartCarriesItsLoggingPeriod) {
  struct Case {
    int32_t enable;
    int32_t period;
    double handed;
  } cases[] = {{1, 300, 300.0}, {1, 0, 0.0}, {0, 300, 0.0}, {1, -5, 0.0}};
  USB_IO_IF io;
  io.HidCh.set(0, 0);
  ORV_USB_Probe probes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    ELM327_Info settings;
    settings.Param_ALL_Clear();
    settings.t_LogSave_Enable = c.enable;
    settings.t_LogSampling = c.period;
    SampleFeed feed(SampleFeed::kDefaultQueueLimit, &settings);
    feed.runStarted(1);
    feed.sampled(0.0, io, probes);
    const std::vector<SampleFeed::Segment> taken = feed.take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken.front().started);
    EXPECT_EQ(taken.front().loggingPeriodMs, c.handed);
  }
}

// A feed the engine takes in during a run (a trend opened then) gets no start: its first pass
// joins the run, with the view mode the settings hold (the feed's own without settings) and the
// start the pass's elapsed time tells. The next run starts as any other.
TEST(SampleFeed, AFeedAddedDuringARunJoinsItWithItsViewModeAndStart) {
  USB_IO_IF io;
  io.HidCh.set(0, 0);
  ORV_USB_Probe probes;
  probes.HidCh.set(1, 0);
  struct Case {
    bool settings;
    int viewCh;
    std::size_t listed;
    SeriesInfo::Kind first;
  } cases[] = {{true, 4, 6, SeriesInfo::Kind::Pin},
               {true, 3, 9, SeriesInfo::Kind::ChannelValue},
               {false, 4, 6, SeriesInfo::Kind::Pin},
               {false, 1, 9, SeriesInfo::Kind::ChannelValue}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.settings << " " << c.viewCh);
    ELM327_Info settings;
    settings.Param_ALL_Clear();
    settings.t_ViewCh = c.viewCh;
    // Given settings, the feed's own view mode is not the run's.
    SampleFeed feed(SampleFeed::kDefaultQueueLimit, c.settings ? &settings : nullptr,
                    c.settings ? (c.viewCh == 4 ? 1 : 4) : c.viewCh);
    const QDateTime before = QDateTime::currentDateTime();
    feed.sampled(2500.0, io, probes);
    const QDateTime after = QDateTime::currentDateTime();
    feed.sampled(2600.0, io, probes);
    std::vector<SampleFeed::Segment> taken = feed.take();
    ASSERT_EQ(taken.size(), 1u);
    const SampleFeed::Segment& joined = taken.front();
    EXPECT_TRUE(joined.started);
    EXPECT_EQ(joined.viewCh, c.viewCh);
    ASSERT_EQ(joined.series.size(), c.listed);
    EXPECT_EQ(joined.series.front().kind, c.first);
    EXPECT_EQ(joined.rows.size(), 2 * (c.listed + 1));
    EXPECT_GE(joined.runStart, before.addMSecs(-2501));
    EXPECT_LE(joined.runStart, after.addMSecs(-2499));

    feed.runEnded();
    feed.runStarted(c.viewCh == 4 ? 1 : 4);
    feed.sampled(0.0, io, probes);
    taken = feed.take();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_TRUE(taken.front().ended);
    EXPECT_TRUE(taken.back().started);
    EXPECT_EQ(taken.back().viewCh, c.viewCh == 4 ? 1 : 4);
    EXPECT_EQ(taken.back().series.size(), c.viewCh == 4 ? 9u : 6u);
  }
}

}  // namespace
}  // namespace kestrine::trend
