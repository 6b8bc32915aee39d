/*
 * Opens a file and lets its descriptor through only when fstat shows a regular file within the
 * cap. Reading builds on opening: it takes over the descriptor, reads to the end and closes it on
 * each path. Both return one BoundedFile, whose check decides the outcome and whose error feeds
 * the two reason texts.
 */
#include "common/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>

#include "common/system_reason.h"

namespace kestrine {

QString BoundedFile::reason() const {
  switch (check) {
    case FileCheck::Ok:
      return {};
    case FileCheck::Missing:
      return QStringLiteral("ファイルがありません");
    case FileCheck::NotRegular:
      return QStringLiteral("通常のファイルではありません");
    case FileCheck::TooLarge:
      return QStringLiteral("大きすぎます (%1 バイト、上限 %2 バイト)").arg(size).arg(cap);
    case FileCheck::Failed:
      break;
  }
  return japaneseSystemReason(error);
}

QString BoundedFile::systemReason() const {
  switch (check) {
    case FileCheck::Ok:
      return {};
    case FileCheck::NotRegular:
      return QStringLiteral("not a regular file");
    case FileCheck::TooLarge:
      return QStringLiteral("too large (%1 bytes, the cap is %2)").arg(size).arg(cap);
    // Unlike reason(), a missing file has no wording of its own here: the errno kept from open
    // supplies it.
    case FileCheck::Missing:
    case FileCheck::Failed:
      break;
  }
  return systemReasonText(error);
}

BoundedFile openBoundedFile(const QString& path, qint64 cap) {
  BoundedFile file;
  file.cap = cap;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    file.error = errno;
    file.check = file.error == ENOENT ? FileCheck::Missing : FileCheck::Failed;
    return file;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // check still holds its initial Failed, so only errno has to be stored.
    file.error = errno;
    ::close(fd);
    return file;
  }
  file.size = info.st_size;
  file.mode = info.st_mode;
  if (!S_ISREG(info.st_mode)) {
    file.check = FileCheck::NotRegular;
    // No call failed here, so a fitting errno is chosen for callers that look at error alone.
    file.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  } else if (info.st_size > cap) {
    file.check = FileCheck::TooLarge;
    file.error = EFBIG;
  } else {
    file.check = FileCheck::Ok;
    file.fd = fd;
    return file;
  }
  ::close(fd);
  return file;
}

BoundedFile readBoundedFile(const QString& path, qint64 cap) {
  BoundedFile file = openBoundedFile(path, cap);
  if (!file.ok()) return file;
  // One byte more than the size tells a file that grew since fstat.
  const qint64 room = std::min(cap, file.size) + 1;
  // With size 10 and cap 100 the buffer is 11 bytes: an unchanged file leaves one free, and the
  // next read returns 0. If all 11 fill, the buffer grows to 101, and a length of 101 proves the
  // cap exceeded.
  file.bytes.resize(static_cast<qsizetype>(room));
  qsizetype length = 0;
  while (length < file.bytes.size()) {
    const ssize_t got = ::read(file.fd, file.bytes.data() + length,
                               static_cast<size_t>(file.bytes.size() - length));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file.error = errno;
      file.check = FileCheck::Failed;
      break;
    }
    if (got == 0) break;
    length += got;
    // Grown: one more read up to the cap decides whether it is still within it.
    if (length == file.bytes.size() && length <= cap)
      file.bytes.resize(static_cast<qsizetype>(cap) + 1);
  }
  ::close(file.fd);
  file.fd = -1;
  if (file.check == FileCheck::Ok && length > cap) {
    file.check = FileCheck::TooLarge;
    file.error = EFBIG;
    // The size from fstat was within the cap, so the message needs the count read, which is at
    // most cap + 1.
    file.size = length;
  }
  if (!file.ok()) {
    file.bytes.clear();
    return file;
  }
  file.bytes.truncate(length);
  return file;
}

}  // namespace kestrine
