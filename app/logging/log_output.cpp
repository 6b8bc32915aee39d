#include "log_output.h"

#include <sys/xattr.h>

#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <array>

#include "logging/durable_file.h"
#include "logging/log_table.h"
#include "logging/run_journal.h"
#include "logging/string_builder.h"
#include "settings/elm327_info.h"
#include "workbook/workbook.h"

namespace kestrine {

namespace {

// The attribute by which version 1 of the journal tied a log file to its segment.
constexpr char kSegmentAttribute[] = "user.kestrine.journal-segment";

QByteArray segmentKey(const QString& segmentPath) {
  return QFileInfo(segmentPath).fileName().toUtf8();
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
  return naming.logFolder(device, FolderName);
}

QString nameLogFile(const QString& folder, const QDateTime& moment, const QString& extension,
                    LogFileNames& names, const std::function<void()>& onTakenName) {
  return LogNaming::nextFreePath(folder, LogNaming::stamp(moment), extension, names.date,
                                 names.number, onTakenName);
}

LogOutcome writeLogFile(const LogLayout& layout, const LogRows& rows, const QString& folder,
                        const QDateTime& moment, LogFileNames& names,
                        const std::function<void()>& onTakenName, const QString& journalSegment) {
  const QString extension = layout.extension();
  const QString path = nameLogFile(folder, moment, extension, names, onTakenName);
  if (layout.format != 1 && layout.format != 2) return {path, {}};

  NewLogFile file(folder);
  if (!file.isOpen()) return {path, file.reason()};
  // An unpublished file leaves nothing behind.
  QString reason;
  if (!writeRows(file.device(), layout, rows, moment, reason)) return {path, reason};
  // Each name is noted in the segment, synced, before the file may take it: a crash after the
  // naming finds the file there at the next start instead of writing the rows again.
  const auto note = [&](const QString& name) {
    if (!journalSegment.isEmpty() && !name.isEmpty())
      noteJournalLogFile(journalSegment, {name, file.size(), file.checksum()});
    return name;
  };
  note(path);
  // The name found free may have been taken meanwhile: the numbering steps on.
  const bool published = file.publish(path, [&] {
    return note(LogNaming::followingFreePath(folder, extension, names.date, names.number));
  });
  return {file.path(), published ? QString() : file.reason()};
}

bool publishedFromSegment(const QString& folder, const QString& extension,
                          const QString& segmentPath) {
  const QByteArray key = segmentKey(segmentPath);
  std::array<char, 256> value{};
  const QDir dir(folder);
  for (const QString& name : dir.entryList({u'*' + extension}, QDir::Files)) {
    const ssize_t length = getxattr(QFile::encodeName(dir.filePath(name)).constData(),
                                    kSegmentAttribute, value.data(), value.size());
    if (length == key.size() && key == QByteArrayView(value.data(), length)) return true;
  }
  return false;
}

}  // namespace kestrine
