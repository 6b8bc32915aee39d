#include "alarms/events_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "common/cp932.h"
#include "common/system_reason.h"
#include "logging/durable_file.h"

namespace kestrine {

namespace {

const QString kClockFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz");
constexpr int kFields = 7;

// Plain decimals where a spreadsheet shows them plainly; the shortest text that reads back to the
// same double either way.
QString numberText(double value) {
  char buffer[64];
  const double size = std::fabs(value);
  const bool plain = value == 0.0 || (size >= 1e-6 && size < 1e15);
  const auto result =
      plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
            : std::to_chars(buffer, buffer + sizeof buffer, value);
  if (result.ec != std::errc()) return QStringLiteral("nan");
  return QString::fromLatin1(buffer, result.ptr - buffer);
}

std::optional<double> numberFrom(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  double value = 0.0;
  const char* end = bytes.constData() + bytes.size();
  const auto result = std::from_chars(bytes.constData(), end, value);
  if (bytes.isEmpty() || result.ec != std::errc() || result.ptr != end) return std::nullopt;
  return value;
}

// One event, one line: a line break in a text becomes a space, so that a torn line can never
// take the lines after it into an open quote.
QString csvField(const QString& text) {
  QString quoted = text;
  quoted.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  if (!quoted.contains(QLatin1Char(',')) && !quoted.contains(QLatin1Char('"'))) return quoted;
  quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString eventLine(const AlarmEvent& event) {
  const QStringList fields = {
      event.clock.toString(kClockFormat),
      numberText(event.elapsedMs),
      eventKindText(event.kind),
      csvField(event.alarm),
      csvField(event.channel),
      event.value ? numberText(*event.value) : QString(),
      csvField(event.message),
  };
  return fields.join(QLatin1Char(',')) + QLatin1String("\r\n");
}

// Splits one line into fields; false when a quote is left open or text follows a closing quote.
bool splitLine(QStringView line, QStringList& fields) {
  fields.clear();
  const qsizetype n = line.size();
  qsizetype pos = 0;
  QString field;
  while (true) {
    field.clear();
    if (pos < n && line[pos] == QLatin1Char('"')) {
      ++pos;
      while (true) {
        if (pos >= n) return false;
        if (line[pos] == QLatin1Char('"')) {
          if (pos + 1 < n && line[pos + 1] == QLatin1Char('"')) {
            field += QLatin1Char('"');
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        field += line[pos++];
      }
      if (pos < n && line[pos] != QLatin1Char(',')) return false;
    } else {
      while (pos < n && line[pos] != QLatin1Char(',')) field += line[pos++];
    }
    fields.append(field);
    if (pos >= n) return true;
    ++pos;
  }
}

std::optional<AlarmEvent> eventFrom(const QStringList& fields) {
  if (fields.size() != kFields) return std::nullopt;
  AlarmEvent event;
  event.clock = QDateTime::fromString(fields[0], kClockFormat);
  const std::optional<double> elapsed = numberFrom(fields[1]);
  if (!event.clock.isValid() || !elapsed) return std::nullopt;
  event.elapsedMs = *elapsed;
  bool known = false;
  for (AlarmEventKind kind :
       {AlarmEventKind::Raise, AlarmEventKind::Clear, AlarmEventKind::Acknowledge}) {
    if (fields[2] == eventKindText(kind)) {
      event.kind = kind;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  event.alarm = fields[3];
  event.channel = fields[4];
  if (!fields[5].isEmpty()) {
    event.value = numberFrom(fields[5]);
    if (!event.value) return std::nullopt;
  }
  event.message = fields[6];
  return event;
}

}  // namespace

QString eventKindText(AlarmEventKind kind) {
  switch (kind) {
    case AlarmEventKind::Raise:
      return QStringLiteral("発生");
    case AlarmEventKind::Clear:
      return QStringLiteral("解除");
    case AlarmEventKind::Acknowledge:
      return QStringLiteral("確認");
  }
  return {};
}

QString EventsFile::titleLine() {
  return QStringLiteral("時刻,経過時間(ms),種別,警報,チャンネル,値,メッセージ");
}

QString EventsFile::fileName(const QDate& day) {
  return QStringLiteral("events-%1.csv").arg(day.toString(QStringLiteral("yyyyMMdd")));
}

EventsFile::EventsFile(const QString& folder) : folder_(folder) {}

EventsFile::~EventsFile() {
  close();
}

bool EventsFile::append(const AlarmEvent& event) {
  return append(std::span(&event, 1));
}

bool EventsFile::append(std::span<const AlarmEvent> events) {
  reason_.clear();
  // Checked before anything is written, so a batch is refused whole or written in order.
  for (const AlarmEvent& event : events) {
    if (!event.clock.date().isValid()) {
      reason_ = QStringLiteral("時刻のない事象です");
      return false;
    }
  }
  for (const AlarmEvent& event : events) {
    const QDate day = event.clock.date();
    if (fd_ >= 0 && day != day_ && !flush()) return false;
    if ((fd_ < 0 || day != day_) && !open(day)) return false;
    pending_ += toCp932(eventLine(event));
  }
  return flush();
}

bool EventsFile::open(const QDate& day) {
  close();
  day_ = day;
  path_ = QDir(folder_).filePath(fileName(day));
  const QByteArray at = QFile::encodeName(path_);
  // Read and write: the last byte tells whether a line was cut short. Non-blocking read-write: a
  // FIFO in the file's place opens at once, read or not, and fstat refuses it.
  const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK;
  bool created = true;
  fd_ = ::open(at.constData(), flags | O_CREAT | O_EXCL, 0666);
  if (fd_ < 0 && errno == EEXIST) {
    created = false;
    fd_ = ::open(at.constData(), flags);
  }
  if (fd_ < 0) return fail(japaneseSystemReason(errno));
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return fail(japaneseSystemReason(errno));
  if (!S_ISREG(info.st_mode)) return fail(QStringLiteral("通常のファイルではありません"));
  if (info.st_size == 0) {
    pending_ = toCp932(titleLine() + QLatin1String("\r\n"));
  } else {
    char last = '\n';
    if (::pread(fd_, &last, 1, info.st_size - 1) != 1) return fail(japaneseSystemReason(errno));
    // A line cut short by a crash keeps its own line, so the next event is whole.
    if (last != '\n') pending_ = QByteArrayLiteral("\r\n");
  }
  // The name must survive a power cut as the events in it do.
  if (created) folderUnsynced_ = true;
  return true;
}

bool EventsFile::flush() {
  if (fd_ < 0) return pending_.isEmpty();
  if (pending_.isEmpty()) return true;
  if (const int error = writeAllTo(fd_, pending_.constData(), std::size_t(pending_.size())))
    return fail(japaneseSystemReason(error));
  if (::fdatasync(fd_) != 0) return fail(japaneseSystemReason(errno));
  pending_.clear();
  if (folderUnsynced_) {
    if (const int error = syncFolder(folder_)) return fail(japaneseSystemReason(error));
    folderUnsynced_ = false;
  }
  return true;
}

void EventsFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
}

bool EventsFile::fail(const QString& reason) {
  reason_ = reason;
  // The next append opens the file again and looks at how it ends.
  close();
  return false;
}

EventsRead readEventsFile(const QString& path, qint64 cap) {
  EventsRead read;
  read.file = readBoundedFile(path, cap);
  if (!read.file.ok()) return read;
  const QString text = fromCp932(read.file.bytes);
  read.file.bytes.clear();
  const QString title = EventsFile::titleLine();
  QStringList fields;
  for (qsizetype pos = 0; pos < text.size();) {
    const qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
    if (end < 0) {
      // Every line written ends with CR LF: one without was cut short.
      read.tornEnd = true;
      break;
    }
    QStringView line = QStringView(text).mid(pos, end - pos);
    pos = end + 1;
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (line.isEmpty()) continue;
    if (!splitLine(line, fields)) {
      ++read.skippedLines;
      continue;
    }
    if (fields.join(QLatin1Char(',')) == title) continue;
    if (std::optional<AlarmEvent> event = eventFrom(fields)) {
      read.events.push_back(std::move(*event));
    } else {
      ++read.skippedLines;
    }
  }
  return read;
}

}  // namespace kestrine
