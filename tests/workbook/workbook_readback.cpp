/*
 * Runs the dump script in a python3 process and turns the JSON it prints into an object.
 */
#include "workbook_readback.h"

#include <QJsonDocument>
#include <QProcess>

namespace kestrine::workbook::testing {

QJsonObject readBack(const QString& path, const QStringList& ranges) {
  QProcess python;
  python.start(
      QStringLiteral("/usr/bin/python3"),
      QStringList{QStringLiteral(KESTRINE_SOURCE_DIR "/tests/workbook/dump_workbook.py"), path} +
          ranges);
  // A process that fails to start or runs past 60 seconds also ends here, perhaps with empty error
  // text.
  if (!python.waitForFinished(60000) || python.exitCode() != 0) {
    return {{QStringLiteral("error"), QString::fromUtf8(python.readAllStandardError())}};
  }
  return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

}  // namespace kestrine::workbook::testing
