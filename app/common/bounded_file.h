// Reading a file that comes from outside without letting it hang, exhaust or fool the program:
// opened without blocking (a FIFO in its place returns at once), checked with fstat to be a
// regular file no larger than a cap that fits its kind, and only then read.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace kestrine {

enum class FileCheck {
  Ok,
  Missing,     // ENOENT: no such file (callers often treat it as "nothing to read")
  NotRegular,  // a FIFO, a device, a socket or a folder in the file's place
  TooLarge,    // larger than the cap given
  Failed,      // open, fstat or read refused; `error` holds errno
};

struct BoundedFile {
  FileCheck check = FileCheck::Failed;
  int error = 0;      // errno of the call that failed
  qint64 size = 0;    // the size fstat gave
  qint64 cap = 0;     // the cap it was held to
  unsigned mode = 0;  // st_mode as fstat gave it
  int fd = -1;        // openBoundedFile only: the open descriptor, owned by the caller
  QByteArray bytes;   // readBoundedFile only: the whole file

  bool ok() const { return check == FileCheck::Ok; }
  // Why the file was not read, in the operator's words ("大きすぎます (…)") and in the system's.
  QString reason() const;
  QString systemReason() const;
};

// Caps for the kinds of files we read.
inline constexpr qint64 kSettingsFileCap = qint64{1} << 20;

// Opens `path` for reading as described above; on success `fd` is open (O_RDONLY | O_CLOEXEC,
// still non-blocking, which a regular file ignores) and the caller closes it.
BoundedFile openBoundedFile(const QString& path, qint64 cap);
// Opens and reads the whole file; a file that grew past the cap since fstat is TooLarge.
BoundedFile readBoundedFile(const QString& path, qint64 cap);

}  // namespace kestrine
