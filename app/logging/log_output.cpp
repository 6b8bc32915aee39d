#include "log_output.h"

#include <QIODevice>

#include "logging/durable_file.h"
#include "logging/log_table.h"
#include "logging/string_builder.h"
#include "settings/elm327_info.h"
#include "workbook/workbook.h"

namespace kestrine {

namespace {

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
  return naming.logFolder(device, FolderName);
}

QString nameLogFile(const QString& folder, const QDateTime& moment, const QString& extension,
                    LogFileNames& names, const std::function<void()>& onTakenName) {
  return LogNaming::nextFreePath(folder, LogNaming::stamp(moment), extension, names.date,
                                 names.number, onTakenName);
}

LogOutcome writeLogFile(const LogLayout& layout, const LogRows& rows, const QString& folder,
                        const QDateTime& moment, LogFileNames& names,
                        const std::function<void()>& onTakenName) {
  const QString extension = layout.extension();
  const QString path = nameLogFile(folder, moment, extension, names, onTakenName);
  if (layout.format != 1 && layout.format != 2) return {path, {}};

  NewLogFile file(folder);
  if (!file.isOpen()) return {path, file.reason()};
  // An unpublished file leaves nothing behind.
  QString reason;
  if (!writeRows(file.device(), layout, rows, moment, reason)) return {path, reason};
  // The name found free may have been taken meanwhile: the numbering steps on.
  const bool published = file.publish(path, [&] {
    return LogNaming::followingFreePath(folder, extension, names.date, names.number);
  });
  return {file.path(), published ? QString() : file.reason()};
}

}  // namespace kestrine
