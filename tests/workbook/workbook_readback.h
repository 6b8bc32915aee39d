// Reads a written workbook back with python3-xlrd through dump_workbook.py.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace kestrine::workbook::testing {

// The JSON summary of the workbook at `path` with the cells of `ranges` ("A1:M3", ...); an object
// with "error" when xlrd could not read it.
QJsonObject readBack(const QString& path, const QStringList& ranges = {});

}  // namespace kestrine::workbook::testing
