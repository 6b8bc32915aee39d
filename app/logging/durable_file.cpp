#include "durable_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <vector>

namespace kestrine {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr int kHiddenNameAttempts = 100;

QString systemText(int error) {
  char buffer[256];
  // The GNU strerror_r: thread-safe, returns the text (not always in buffer).
  return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

QByteArray encoded(const QString& path) {
  return QFile::encodeName(path);
}

QByteArray procPath(int fd) {
  return "/proc/self/fd/" + QByteArray::number(fd);
}

// The errors by which open() says that the file system or kernel has no nameless files.
bool refusesNameless(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The errors by which renameat2 says that it cannot promise not to replace.
bool refusesNoReplace(int error) {
  return error == EINVAL || error == ENOSYS;
}

}  // namespace

int syncFolder(const QString& folder) {
  const QByteArray at = encoded(folder);
  const int fd = ::open(at.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = 0;
  // Some file systems cannot sync a folder (EINVAL); they have nothing to sync there.
  if (fsync(fd) != 0 && errno != EINVAL) error = errno;
  ::close(fd);
  return error;
}

int writeAllTo(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Keeps the first failed write's error number, so that publish() refuses a file with a hole and
// the reason is the system's, not a generic text.
class NewLogFile::Device final : public QIODevice {
 public:
  Device(int fd, int injectedError) : fd_(fd), injected_(injectedError) {
    buffer_.reserve(kBufferSize);
  }

  bool isSequential() const override { return true; }

  // Writes out what is buffered; false once any write has failed.
  bool drain() {
    if (error_ != 0) return false;
    const bool written = writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
  }
  int error() const { return error_; }
  int64_t writtenSize() const { return size_; }
  uint32_t checksum() const { return static_cast<uint32_t>(crc_); }

 protected:
  qint64 readData(char*, qint64) override { return -1; }

  qint64 writeData(const char* data, qint64 size) override {
    const auto count = static_cast<std::size_t>(size);
    if (error_ != 0) return -1;
    size_ += size;
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(count));
    if (buffer_.size() + count > kBufferSize && !drain()) return -1;
    if (count >= kBufferSize) {
      if (!writeAll(data, count)) return -1;
    } else {
      buffer_.insert(buffer_.end(), data, data + count);
    }
    return size;
  }

 private:
  bool writeAll(const char* data, std::size_t size) {
    if (size > 0 && injected_ != 0) return failed(injected_);
    const int error = writeAllTo(fd_, data, size);
    return error == 0 || failed(error);
  }
  bool failed(int error) {
    error_ = error;
    setErrorString(systemText(error));
    return false;
  }

  int fd_;
  int injected_;
  int error_ = 0;
  int64_t size_ = 0;
  uLong crc_ = crc32(0L, Z_NULL, 0);
  std::vector<char> buffer_;
};

NewLogFile::NewLogFile(const QString& folder, const NewLogFileOptions& options)
    : options_(options) {
  if (const int error = injected(NewLogFileStep::Create)) {
    fail(error);
  } else if (!options_.nameless || !createNameless(folder)) {
    if (reason_.isEmpty()) createHidden(folder);
  }
  device_ = std::make_unique<Device>(fd_, injected(NewLogFileStep::Write));
  if (fd_ >= 0) device_->open(QIODevice::WriteOnly);
}

NewLogFile::~NewLogFile() {
  if (!published_) discard();
}

bool NewLogFile::isOpen() const {
  return fd_ >= 0;
}

QIODevice& NewLogFile::device() {
  return *device_;
}

int64_t NewLogFile::size() const {
  return device_ ? device_->writtenSize() : 0;
}

uint32_t NewLogFile::checksum() const {
  return device_ ? device_->checksum() : static_cast<uint32_t>(crc32(0L, Z_NULL, 0));
}

bool NewLogFile::createNameless(const QString& folder) {
  const QByteArray at = encoded(folder);
  fd_ = ::open(at.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    if (!refusesNameless(errno)) fail(errno);
    return false;
  }
  // The name is given through /proc; without it the bytes could never be named.
  struct stat status;
  const QByteArray self = procPath(fd_);
  if (lstat(self.constData(), &status) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  nameless_ = true;
  return true;
}

void NewLogFile::createHidden(const QString& folder) {
  // A name starting with "." that no log name can have, so a crash leaves nothing log-like.
  int error = EEXIST;
  for (int attempt = 0; attempt < kHiddenNameAttempts && error == EEXIST; ++attempt) {
    const QString path =
        folder + QStringLiteral("/.kestrine-new-%1")
                     .arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0'));
    const QByteArray at = encoded(path);
    fd_ = ::open(at.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      hidden_ = path;
      return;
    }
    error = errno;
  }
  fail(error);
}

bool NewLogFile::publish(const QString& path, const std::function<QString()>& nextCandidate) {
  path_ = path;
  if (fd_ < 0 || published_) return false;
  if (!device_->drain()) return fail(device_->error());
  if (const int error = injected(NewLogFileStep::SyncFile)) return fail(error);
  if (fdatasync(fd_) != 0) return fail(errno);

  for (;;) {
    const int error = giveName(path_);
    if (error == 0) break;
    if (error != EEXIST) return fail(error);
    const QString next = nextCandidate ? nextCandidate() : QString();
    if (next.isEmpty()) return fail(EEXIST);
    path_ = next;
  }
  published_ = true;
  int error = injected(NewLogFileStep::SyncFolder);
  if (error == 0) error = syncFolder(QFileInfo(path_).absolutePath());
  if (error != 0) {
    // The name might not outlive a power cut; the caller keeps its copy and writes again.
    const QByteArray name = encoded(path_);
    ::unlink(name.constData());
    published_ = false;
    return fail(error);
  }
  device_->close();
  ::close(fd_);
  fd_ = -1;
  return true;
}

int NewLogFile::giveName(const QString& target) {
  if (const int error = injected(NewLogFileStep::Name)) return error;
  const QByteArray to = encoded(target);
  if (nameless_) {
    const QByteArray from = procPath(fd_);
    return linkat(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
  }

  const QByteArray from = encoded(hidden_);
  if (options_.renameNoReplace) {
    if (renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
      hidden_.clear();
      return 0;
    }
    if (!refusesNoReplace(errno)) return errno;
    options_.renameNoReplace = false;
  }
  // link() fails on an existing name, as renameat2 with RENAME_NOREPLACE does.
  if (link(from.constData(), to.constData()) != 0) return errno;
  // Left behind, the hidden name would only cost space; the log is complete under its name.
  ::unlink(from.constData());
  hidden_.clear();
  return 0;
}

bool NewLogFile::fail(int error) {
  reason_ = systemText(error);
  discard();
  return false;
}

void NewLogFile::discard() {
  if (!hidden_.isEmpty()) ::unlink(encoded(hidden_).constData());
  hidden_.clear();
  if (device_) device_->close();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int NewLogFile::injected(NewLogFileStep step) const {
  return options_.fault && options_.fault->first == step ? options_.fault->second : 0;
}

}  // namespace kestrine
