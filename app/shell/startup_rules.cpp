/*
 * Applies two start-up rules: without a spreadsheet application the log format becomes 2, and a
 * view channel outside 1 to 4, such as 0 or 5, becomes 1.
 */
#include "startup_rules.h"

#include "settings/elm327_info.h"

namespace kestrine {

void applySpreadsheetTest(ELM327_Info& device, bool available) {
  device.ExcelInstallCheck = available ? 1 : 0;
  if (!available) device.t_LogSaveFormat = 2;
}

int32_t firstViewCh(int32_t t_ViewCh) {
  return t_ViewCh >= 1 && t_ViewCh <= 4 ? t_ViewCh : 1;
}

}  // namespace kestrine
