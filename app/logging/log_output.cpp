#include "log_output.h"

#include <QFile>
#include <QFileInfo>
#include <limits>

#include "logging/log_table.h"
#include "logging/string_builder.h"
#include "settings/elm327_info.h"
#include "workbook/workbook.h"

namespace kestrine {

namespace {

QString candidatePath(const QString& folder, const QString& stamp, const QString& suffix,
                      const QString& extension) {
  return folder + QStringLiteral("/SD") + stamp + u'-' + suffix + extension;
}

bool writeRows(QIODevice& file, const LogLayout& layout, const LogRows& rows,
               const QDateTime& moment, QString& reason) {
  if (const auto* text = std::get_if<const StringBuilder*>(&rows)) {
    const QByteArray head = csvHead(layout, moment);
    const std::string_view body = (*text)->Text();
    const bool ok = file.write(head) == head.size() &&
                    file.write(body.data(), static_cast<qint64>(body.size())) ==
                        static_cast<qint64>(body.size());
    if (!ok) reason = file.errorString();
    return ok;
  }
  workbook::Workbook sheet;
  fillSheet(sheet, layout, *std::get<const LogTable*>(rows), moment);
  return sheet.write(file, &reason);
}

}  // namespace

QString logOutputFolder(const LogNaming& naming, ELM327_Info& device, const QString& FolderName) {
  const QString base = naming.baseFolder(device);
  if (device.t_LogSave_subFolder == 1 && !FolderName.isEmpty()) {
    const QString sub = base + u'/' + FolderName;
    if (QFileInfo(sub).isDir()) return sub;
  }
  return base;
}

QString nameLogFile(const QString& folder, const QDateTime& moment, const QString& extension,
                    LogFileNames& names, const std::function<void()>& onTakenName) {
  const QString stamp = LogNaming::stamp(moment);
  int n = 1;
  QString suffix = LogNaming::threeDigits(n);
  if (names.date != stamp) {
    names.date = stamp;
  } else {
    bool numeric = false;
    const int last = names.number.toInt(&numeric);
    if (numeric && last >= 1) {
      n = last;
      suffix = names.number;
    }
  }
  QString path = candidatePath(folder, stamp, suffix, extension);
  while (QFileInfo::exists(path) && n < std::numeric_limits<int>::max()) {
    ++n;
    suffix = LogNaming::threeDigits(n);
    path = candidatePath(folder, stamp, suffix, extension);
    if (onTakenName) onTakenName();
  }
  names.number = suffix;
  return path;
}

LogOutcome writeLogFile(const LogLayout& layout, const LogRows& rows, const QString& folder,
                        const QDateTime& moment, LogFileNames& names,
                        const std::function<void()>& onTakenName) {
  const QString path = nameLogFile(folder, moment, layout.extension(), names, onTakenName);
  if (layout.format != 1 && layout.format != 2) return {path, {}};

  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
    return {path, file.errorString()};
  QString reason;
  if (!writeRows(file, layout, rows, moment, reason)) {
    file.remove();
    return {path, reason};
  }
  file.close();
  if (file.error() != QFileDevice::NoError) return {path, file.errorString()};
  return {path, {}};
}

}  // namespace kestrine
