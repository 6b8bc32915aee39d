#include "program_folder.h"

#include <QFileInfo>

namespace kestrine {

QString programFolder() {
  // /proc/self/exe works without a QCoreApplication, so plain tests can use it too.
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return QFileInfo(exe).absolutePath();
}

QString settingsFolder() {
  return programFolder();
}

}  // namespace kestrine
