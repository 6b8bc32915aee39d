// Two decisions of the start-up that only depend on the settings record.
#pragma once

#include <cstdint>

namespace kestrine {

class ELM327_Info;

// The spreadsheet test's outcome: ExcelInstallCheck 1 when the spreadsheet application can be
// started; otherwise 0, and the logs are forced to CSV text whatever config.dat said.
void applySpreadsheetTest(ELM327_Info& device, bool available);

// A view mode that has a monitor window: 1 to 4.
bool isMonitorViewCh(int32_t viewCh);

// The view mode the first monitor window is chosen by: 1 to 4 as they are, anything else 1.
int32_t firstViewCh(int32_t t_ViewCh);

}  // namespace kestrine
