/*
 * Settles the log format and the first view mode; read config.dat before applySpreadsheetTest, or
 * its stored t_LogSaveFormat would replace the forced 2.
 */
#include "startup_rules.h"

#include "settings/elm327_info.h"

namespace kestrine {

void applySpreadsheetTest(ELM327_Info& device, bool available) {
  device.ExcelInstallCheck = available ? 1 : 0;
  if (!available) device.t_LogSaveFormat = 2;
}

bool isMonitorViewCh(int32_t viewCh) {
  return viewCh >= 1 && viewCh <= 4;
}

int32_t firstViewCh(int32_t t_ViewCh) {
  return isMonitorViewCh(t_ViewCh) ? t_ViewCh : 1;
}

}  // namespace kestrine
