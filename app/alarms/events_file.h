// The alarm events of a day, events-YYYYMMDD.csv in the log folder: one line per raise, clear or
// acknowledge, in CP932 with CR LF like the logs, so that the operator's spreadsheet opens both.
// An event appended is on disk when append returns true. Plain object: the thread that owns it
// writes.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>
#include <span>
#include <vector>

#include "common/bounded_file.h"

namespace kestrine {

enum class AlarmEventKind { Raise, Clear, Acknowledge };

struct AlarmEvent {
  // Local clock time; the file is the one of its day.
  QDateTime clock;
  double elapsedMs = 0.0;
  AlarmEventKind kind = AlarmEventKind::Raise;
  QString alarm;
  QString channel;
  // None for an event without a reading (an acknowledge).
  std::optional<double> value;
  QString message;

  bool operator==(const AlarmEvent&) const = default;
};

// 発生, 解除, 確認.
QString eventKindText(AlarmEventKind kind);

class EventsFile {
 public:
  // The title line, without its CR LF.
  static QString titleLine();
  // "events-YYYYMMDD.csv".
  static QString fileName(const QDate& day);

  // Writes into folder, which must exist.
  explicit EventsFile(const QString& folder);
  ~EventsFile();
  EventsFile(const EventsFile&) = delete;
  EventsFile& operator=(const EventsFile&) = delete;

  // Writes the event into its day's file and syncs it. False with reason() when it may not be on
  // disk (part of it may be); a later append opens the file again. A line break in a text becomes
  // a space: one event, one line.
  bool append(const AlarmEvent& event);
  // Writes the events in order, each into its day's file, with one sync per file. An event
  // without a clock refuses the whole batch; a failure leaves the events before it written.
  bool append(std::span<const AlarmEvent> events);

  // The file written last, or the one that failed.
  const QString& path() const { return path_; }
  // The operator's words for the last failure; empty after a success.
  const QString& reason() const { return reason_; }

 private:
  bool open(const QDate& day);
  bool flush();
  void close();
  bool fail(const QString& reason);

  QString folder_;
  QString path_;
  QString reason_;
  QDate day_;
  int fd_ = -1;
  QByteArray pending_;
  // A file was created and its name is not yet synced (kept through a failure).
  bool folderUnsynced_ = false;
};

struct EventsRead {
  BoundedFile file;
  std::vector<AlarmEvent> events;
  // Complete lines that are not events (a foreign or damaged line); a torn last line is not one.
  int skippedLines = 0;
  // The last line had no line end: a write cut short, left out.
  bool tornEnd = false;
};

inline constexpr qint64 kEventsFileCap = qint64{64} << 20;

// Reads an events file back; never fails on its contents. file tells whether it could be read.
EventsRead readEventsFile(const QString& path, qint64 cap = kEventsFileCap);

}  // namespace kestrine
