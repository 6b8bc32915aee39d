// A probe reply whose status is not the expected one answers (the probe is there) but carries no
// pins: the pass has not read the probe, its pins keep their readings and its cells stay empty.
#include <gtest/gtest.h>

#include "common/library_binding.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "logging/excel_output_db.h"
#include "logging/string_builder.h"
#include "settings/elm327_info.h"

namespace kestrine {
namespace {

TEST(ProbeStatus, AReplyWithAnotherStatusLeavesThePassUnread) {
  setLibraryFolder(QStringLiteral(STATUS_PROBE_LIBRARY_DIR));
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  USB_IO_IF io;
  Excel_OutputDB db;
  StringBuilder text;
  {
    ORV_USB_Probe probe;
    probe.openDevice();
    ASSERT_EQ(probe.HidCh.get(2), 0);
    probe.Data_ALL_Clear();
    // Pass 0: a good reply; 1: another status; 2: good again.
    const bool read[] = {true, false, true};
    const int32_t pin0[] = {1000, 1000, 1002};
    for (int pass = 0; pass < 3; ++pass) {
      SCOPED_TRACE(pass);
      probe.ReciveData();
      probe.DataCalculation();
      EXPECT_EQ(probe.readInLastPass(2), read[pass]);
      EXPECT_FALSE(probe.isLost(2));
      for (int16_t j = 0; j < 6; ++j)
        EXPECT_EQ(probe.USBProbe_AN_Data.get(static_cast<int16_t>(12 + j)), pin0[pass] + j) << j;
      db.DataInput_for_AN_to_text(text, probe, io, settings, pass);
      ASSERT_EQ(db.lastCells().size(), 6u);
      for (const LogCell& cell : db.lastCells()) EXPECT_EQ(cell.present, read[pass]);
    }
  }
  setLibraryFolder(QString());
}

}  // namespace
}  // namespace kestrine
