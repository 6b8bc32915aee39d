// The records of an autofilter: the hidden _FilterDatabase name in the globals, AUTOFILTERINFO and
// one drop-down object per column in the sheet.
#pragma once

#include "bytes.h"
#include "cell_range.h"

namespace kestrine::workbook {

// The reference to this workbook that the name's 3-D reference goes through.
void writeSupBook(Bytes& out);
void writeExternSheet(Bytes& out);
// The built-in name that tells readers where the filter is.
void writeFilterDatabaseName(Bytes& out, const CellRange& range);
// The drawing group that the drop-down shapes belong to.
void writeMsoDrawingGroup(Bytes& out, const CellRange& range);
void writeAutoFilterInfo(Bytes& out, const CellRange& range);
// The MSODRAWING + OBJ pair of each column's drop-down button.
void writeFilterDropDowns(Bytes& out, const CellRange& range);

}  // namespace kestrine::workbook
