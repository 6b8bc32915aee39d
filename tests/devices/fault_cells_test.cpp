// The logged cells of a device that fails, pass by pass, on the simulator: a cell holds only a
// value read in its own pass. A failed exchange leaves it empty at once, before the device counts
// as lost, and after a re-attach the first value is one read after it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/library_binding.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "logging/excel_output_db.h"
#include "logging/string_builder.h"
#include "settings/elm327_info.h"
#include "tests/support/simulated_devices.h"

namespace kestrine {
namespace {

using namespace std::chrono_literals;
using test::SimulatedDevices;

enum class Kind { Digital, Analog };

struct FaultCase {
  const char* name;
  Kind kind;
  // Options of the watched device; {n} stands for the replies it gives in all before the fault:
  // those of its opening and two reads.
  const char* fault;
  // One letter per pass: R the watched device's cells hold a value, - they are empty.
  const char* expect;
  // 0: take passes until the device has been read twice after a gap; else this many.
  int passes;
  // Lost on the way (and so re-attached when it comes back): 1 yes, 0 no, -1 either.
  int lost;
  // Lost at its first failed exchange (gone), rather than silent and not yet lost.
  bool lostAtOnce;
  // Re-plugged: a fresh device counts from 0 again.
  bool fresh;
  bool lostAtEnd;
};

// The replies a device gives while it is opened: the validating search's configuration and port
// read for a board, the identification for a probe.
int openingReplies(Kind kind) {
  return kind == Kind::Digital ? 2 : 1;
}

std::string withReplies(std::string fault, int n) {
  const auto at = fault.find("{n}");
  if (at != std::string::npos) fault.replace(at, 3, std::to_string(n));
  return fault;
}

// One pass's cells of the watched device (channel or probe 3) and of its neighbour (0).
struct PassCells {
  std::vector<LogCell> watched;
  std::vector<LogCell> neighbour;
};

// The sampling loop's order: read, re-attach, calculate, then the row.
class Digital {
 public:
  Digital() {
    settings_.Param_ALL_Clear();
    io_.openDevice();
    io_.Data_ALL_Clear();
    io_.Data_ALL_Set(settings_);
    io_.reattacher.interval = 50ms;
  }
  bool ready() const { return io_.HidCh.get(0) >= 0 && io_.HidCh.get(3) >= 0; }
  PassCells pass(double t) {
    io_.ReciveData();
    io_.reattachLost();
    io_.DataCalculation();
    PassCells cells;
    db_.DataInput_for_ch_to_text(text_, io_, settings_, t);
    // Channels 0 and 3: one value each.
    cells.neighbour = {db_.lastCells().at(0)};
    cells.watched = {db_.lastCells().at(1)};
    db_.DataInput_for_bit_to_text(text_, io_, settings_, t);
    const std::vector<LogCell>& bits = db_.lastCells();
    EXPECT_EQ(bits.size(), 16u);
    cells.neighbour.insert(cells.neighbour.end(), bits.begin(), bits.begin() + 8);
    cells.watched.insert(cells.watched.end(), bits.begin() + 8, bits.end());
    return cells;
  }
  bool lost() const { return io_.isLost(3); }

 private:
  ELM327_Info settings_;
  USB_IO_IF io_;
  Excel_OutputDB db_;
  StringBuilder text_;
};

class Analog {
 public:
  Analog() {
    settings_.Param_ALL_Clear();
    settings_.t_ViewCh = 4;
    probe_.openDevice();
    probe_.Data_ALL_Clear();
    probe_.reattacher.interval = 50ms;
  }
  bool ready() const { return probe_.HidCh.get(0) >= 0 && probe_.HidCh.get(3) >= 0; }
  PassCells pass(double t) {
    probe_.ReciveData();
    probe_.reattachLost();
    probe_.DataCalculation();
    db_.DataInput_for_AN_to_text(text_, probe_, io_, settings_, t);
    const std::vector<LogCell>& pins = db_.lastCells();
    EXPECT_EQ(pins.size(), 12u);
    return {{pins.begin() + 6, pins.end()}, {pins.begin(), pins.begin() + 6}};
  }
  bool lost() const { return probe_.isLost(3); }

 private:
  ELM327_Info settings_;
  USB_IO_IF io_;
  ORV_USB_Probe probe_;
  Excel_OutputDB db_;
  StringBuilder text_;
};

class FaultCells : public ::testing::TestWithParam<FaultCase> {
 protected:
  static void SetUpTestSuite() { setLibraryFolder(QStringLiteral(KESTRINE_PROGRAM_DIR)); }
  static void TearDownTestSuite() { setLibraryFolder(QString()); }

  template <typename Devices>
  void run(const FaultCase& c) {
    const bool digital = c.kind == Kind::Digital;
    const std::string watched =
        std::string(digital ? "io:3,port=counter," : "probe:3,pin0=ramp:1,") +
        withReplies(c.fault, openingReplies(c.kind) + 2);
    SimulatedDevices sim({digital ? "io:0,port=counter" : "probe:0,pin0=ramp:1", watched});
    Devices devices;
    ASSERT_TRUE(devices.ready());

    std::string seen;
    std::vector<double> values;  // the watched device's value in each pass it was read
    // Read values count up by one per reply, from 0 (a board's validating search took the 0),
    // and wrap round at a port byte's or a pin's range.
    const double first = digital ? 1 : 0;
    const double wrap = digital ? 256 : 65536;
    const auto next = [wrap](double value) { return std::fmod(value + 1, wrap); };
    double neighbourLast = first - 1;
    bool everLost = false;
    std::optional<bool> lostAtFirstGap;
    // A re-plugged device is unplugged again after as many replies.
    const std::regex back("-RR$");
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    for (int pass = 0; c.passes ? pass < c.passes : !std::regex_search(seen, back); ++pass) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "passes so far: " << seen;
      const PassCells cells = devices.pass(pass);
      const bool present = cells.watched.front().present;
      for (const LogCell& cell : cells.watched)
        ASSERT_EQ(cell.present, present) << "pass " << pass << ": one device, one answer";
      seen += present ? 'R' : '-';
      if (present) values.push_back(cells.watched.front().value);
      everLost = everLost || devices.lost();
      if (!present && !lostAtFirstGap) lostAtFirstGap = devices.lost();
      // The healthy neighbour is read, and read afresh, in every pass.
      for (const LogCell& cell : cells.neighbour) ASSERT_TRUE(cell.present) << "pass " << pass;
      EXPECT_EQ(cells.neighbour.front().value, next(neighbourLast)) << "pass " << pass;
      neighbourLast = cells.neighbour.front().value;
      // Passes without the watched device are quick: a short pause keeps their count small.
      if (!present) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(std::regex_match(seen, std::regex(c.expect))) << seen;
    if (c.lost >= 0) {
      EXPECT_EQ(devices.lost(), c.lostAtEnd) << seen;
      EXPECT_EQ(everLost, c.lost == 1) << seen;
    }
    EXPECT_EQ(lostAtFirstGap, c.lostAtOnce) << seen;

    const auto gap = seen.find('-');
    ASSERT_NE(gap, std::string::npos);
    ASSERT_GE(values.size(), gap);
    for (std::size_t i = 0; i < gap; ++i) EXPECT_EQ(values[i], first + static_cast<double>(i));
    if (gap == values.size()) return;
    // A board's re-attach validates it with a port read, which takes one value; a probe's
    // identification takes none.
    const double taken = digital && everLost ? 1 : 0;
    if (c.fresh) {
      EXPECT_EQ(values[gap], taken) << seen;
    } else {
      // The reply to a request given up while the device was silent is dropped when it comes:
      // a value or two may be skipped, never one repeated.
      const double step = std::fmod(values[gap] - values[gap - 1] + wrap, wrap);
      EXPECT_GE(step, 1) << seen;
      EXPECT_LE(step, 3) << seen;
    }
    for (std::size_t i = gap + 1; i < values.size(); ++i) EXPECT_EQ(values[i], next(values[i - 1]));
  }
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(FaultCells, EachCellHoldsOnlyAValueReadInItsPass) {
  if (GetParam().kind == Kind::Digital)
    run<Digital>(GetParam());
  else
    run<Analog>(GetParam());
}

// Channel 0's field runs over both boards (a 16-bit counter on two boards): once board 1 stops
// answering, channel 0's value is no longer the pass's, though board 0 still is.
TEST(FaultCellsWideField, AValueOverTwoBoardsIsLoggedOnlyWhileBothAnswer) {
  setLibraryFolder(QStringLiteral(KESTRINE_PROGRAM_DIR));
  SimulatedDevices sim({"io:0,port=fixed:0x12", "io:1,port=fixed:0x34,silent=3"});
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  settings.usbio_DataLength.set(0, 16);
  USB_IO_IF io;
  io.openDevice();
  ASSERT_GE(io.HidCh.get(1), 0);
  io.Data_ALL_Clear();
  io.Data_ALL_Set(settings);
  Excel_OutputDB db;
  StringBuilder text;
  const auto pass = [&] {
    io.ReciveData();
    io.DataCalculation();
    db.DataInput_for_ch_to_text(text, io, settings, 0);
    const std::vector<LogCell> values = db.lastCells();
    db.DataInput_for_bit_to_text(text, io, settings, 0);
    return std::pair{values, db.lastCells()};
  };

  const auto [values, bits] = pass();
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0], (LogCell{0x1234, true}));
  EXPECT_EQ(values[1], (LogCell{0x34, true}));

  const auto [later, laterBits] = pass();
  EXPECT_FALSE(later[0].present);
  EXPECT_FALSE(later[1].present);
  ASSERT_EQ(laterBits.size(), 16u);
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(laterBits[k].present) << k;
  for (int k = 8; k < 16; ++k) EXPECT_FALSE(laterBits[k].present) << k;
  setLibraryFolder(QString());
}

// Stalled: silent for longer than three replies take to time out, so lost, then found again on
// the same connection's device. Answering again: silent for two exchanges at most.
const FaultCase kCases[] = {
    // A silent device is given up only after its replies stayed away a while (the read cycle's
    // own tests time that); its cells are empty from its first failed pass.
    {"SilentBoard", Kind::Digital, "silent={n}", "RR----", 6, -1, false, false, false},
    {"SilentProbe", Kind::Analog, "silent={n}", "RR----", 6, -1, false, false, false},
    {"UnpluggedBoard", Kind::Digital, "disconnect={n}", "RR----", 6, 1, true, false, true},
    {"UnpluggedProbe", Kind::Analog, "disconnect={n}", "RR----", 6, 1, true, false, true},
    {"StalledBoard", Kind::Digital, "pause={n}:1200", "RR-{3,}RR", 0, 1, false, false, false},
    {"StalledProbe", Kind::Analog, "pause={n}:1200", "RR-{3,}RR", 0, 1, false, false, false},
    {"BoardAnsweringAgain", Kind::Digital, "pause={n}:350", "RR-+RR", 0, -1, false, false, false},
    {"ProbeAnsweringAgain", Kind::Analog, "pause={n}:350", "RR-+RR", 0, -1, false, false, false},
    {"RepluggedBoard", Kind::Digital, "disconnect={n},replug=300", "RR-+RR", 0, 1, true, true,
     false},
    {"RepluggedProbe", Kind::Analog, "disconnect={n},replug=300", "RR-+RR", 0, 1, true, true,
     false},
};

INSTANTIATE_TEST_SUITE_P(Patterns, FaultCells, ::testing::ValuesIn(kCases),
                         [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace kestrine
