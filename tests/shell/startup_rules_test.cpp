// The spreadsheet test's effect on the settings: without a spreadsheet application the logs go to
// CSV text whatever config.dat held.
#include <gtest/gtest.h>

#include "settings/elm327_info.h"
#include "settings/startup_rules.h"

namespace kestrine {
namespace {

TEST(SpreadsheetTest, WithoutTheApplicationTheFormatBecomesCsv) {
  struct Case {
    bool available;
    int32_t storedFormat;
    int32_t installCheck;
    int32_t format;
  };
  const Case cases[] = {
      {false, 1, 0, 2},
      {false, 2, 0, 2},
      {true, 1, 1, 1},
      {true, 2, 1, 2},
  };
  for (const Case& c : cases) {
    ELM327_Info device;
    device.Param_ALL_Clear();
    device.t_LogSaveFormat = c.storedFormat;
    applySpreadsheetTest(device, c.available);
    EXPECT_EQ(device.ExcelInstallCheck, c.installCheck) << c.available << c.storedFormat;
    EXPECT_EQ(device.t_LogSaveFormat, c.format) << c.available << c.storedFormat;
  }
}

}  // namespace
}  // namespace kestrine
