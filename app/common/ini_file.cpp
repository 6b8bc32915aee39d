/*
 * Reads settings through a checked private copy, and replaces a file so that its path holds either
 * the old contents or the complete new ones. For reading, the bytes pass from the bounded reader
 * into a temporary file and from there to QSettings. For writing, the order matters: data is
 * synced before the rename, and the folder after it.
 */
#include "ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "common/system_reason.h"

namespace kestrine {

IniFile readIniFile(const QString& path, qint64 cap) {
  IniFile ini;
  const BoundedFile file = readBoundedFile(path, cap);
  if (file.check == FileCheck::Missing) {
    ini.missing = true;
    return ini;
  }
  if (!file.ok()) {
    ini.refusedShown = file.reason();
    ini.refusedSystem = file.systemReason();
    return ini;
  }
  ini.bytes = file.bytes;
  ini.copy = std::make_unique<QTemporaryFile>();
  // QSettings opens the copy by name, so bytes still in the write buffer would be absent from what
  // it parses.
  if (!ini.copy->open() || ini.copy->write(file.bytes) != file.bytes.size() || !ini.copy->flush()) {
    ini.refusedShown = japaneseSystemReason(EIO);
    ini.refusedSystem = ini.copy->errorString();
    return ini;
  }
  ini.settings = std::make_unique<QSettings>(ini.copy->fileName(), QSettings::IniFormat);
  ini.wellFormed = ini.settings->status() == QSettings::NoError;
  return ini;
}

bool replaceFileDurably(const QString& path, const QByteArray& bytes, QString* error) {
  const auto fail = [&](int number) {
    if (error) *error = path + QStringLiteral(": ") + japaneseSystemReason(number);
    return false;
  };
  const QFileInfo target(path);
  const QByteArray folder = QFile::encodeName(target.absolutePath());
  QByteArray scratch = QFile::encodeName(target.absolutePath() + QStringLiteral("/.") +
                                         target.fileName() + QStringLiteral(".XXXXXX"));
  const int fd = ::mkstemp(scratch.data());
  if (fd < 0) return fail(errno);
  int failure = 0;
  for (qsizetype done = 0; done < bytes.size() && failure == 0;) {
    const ssize_t put =
        ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    // A short write only advances done, and EINTR retries. A write of 0 sets no errno, so it
    // counts as EIO instead of looping forever.
    if (put > 0)
      done += put;
    else if (put == 0 || errno != EINTR)
      failure = put == 0 ? EIO : errno;
  }
  // mkstemp creates the file readable by its owner alone; the mode is widened before the rename,
  // so path never shows the narrower one.
  if (failure == 0 && ::fchmod(fd, 0644) != 0) failure = errno;
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  // close runs even after a failure, but its errno must not replace the first one.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(scratch.constData(), QFile::encodeName(path).constData()) != 0)
    failure = errno;
  if (failure != 0) {
    ::unlink(scratch.constData());
    return fail(failure);
  }
  // The new name survives a power cut only once the folder is on disk too.
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    if (::fsync(dir) != 0 && errno != EINVAL && errno != EROFS) failure = errno;
    ::close(dir);
  }
  // A failed folder sync returns false although path already holds the new contents.
  return failure == 0 || fail(failure);
}

}  // namespace kestrine
