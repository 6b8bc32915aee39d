// Turns a workbook's contents into an Excel 97-2003 file.
#pragma once

#include "workbook.h"

#include <QString>

class QIODevice;

namespace kestrine::workbook {

// See Workbook::saveAs() and Workbook::write().
bool saveWorkbook(const WorkbookContents& contents, const QString& path, ExistingFile existing,
                  QString* reason);
bool writeWorkbook(const WorkbookContents& contents, QIODevice& device, QString* reason);

}  // namespace kestrine::workbook
