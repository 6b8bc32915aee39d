#include "spreadsheet_application.h"

namespace kestrine {

bool SpreadsheetApplication::Available() {
  // The workbook layer is linked into the program, so it can always be "started".
  return true;
}

}  // namespace kestrine
