// A new log file that appears under its name only once its bytes are complete and on disk: the
// bytes go to a nameless file in the target folder (a hidden temporary name where the file system
// has no nameless files), the file is synced, named without ever replacing anything, and the
// folder is synced so that the name survives a power cut. Plain object, no event processing:
// a worker thread may own it.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QByteArray;
class QIODevice;

namespace kestrine {

// Writes all of data to fd through short writes and interruptions: 0, or the error number.
int writeAllTo(int fd, const char* data, std::size_t size);
// Syncs folder, so that a name made or removed in it survives a power cut: 0, or the error number
// (a file system that cannot sync a folder has nothing to sync there: 0).
int syncFolder(const QString& folder);

// The steps of a NewLogFile that can fail.
enum class NewLogFileStep { Create, Write, SyncFile, Name, SyncFolder };

// How a NewLogFile goes about its work. The defaults are the program's; the others let tests
// reach the fallbacks and the failures of every step.
struct NewLogFileOptions {
  // False takes the hidden temporary name even where the file system offers nameless files.
  bool nameless = true;
  // False names a hidden file by link() and unlink(), as where renameat2 is refused.
  bool renameNoReplace = true;
  // The step fails with this error number instead of asking the system.
  std::optional<std::pair<NewLogFileStep, int>> fault;
};

class NewLogFile {
 public:
  // Creates the file's bytes in folder; see isOpen() and reason().
  explicit NewLogFile(const QString& folder, const NewLogFileOptions& options = {});
  // An unpublished file leaves nothing behind.
  ~NewLogFile();
  NewLogFile(const NewLogFile&) = delete;
  NewLogFile& operator=(const NewLogFile&) = delete;

  // Whether the bytes could be created (until publish() ends).
  bool isOpen() const;
  // Whether the file has no name at all until it is published.
  bool isNameless() const { return nameless_; }

  // Where the caller writes the bytes: write-only, sequential, buffered. Its errorString() after
  // a failed write is the system's text. Valid while the object lives.
  QIODevice& device();

  // Syncs the bytes, gives the file the name path without replacing whatever is there: while the
  // name is taken, nextCandidate is asked for the next path (an empty answer, or none, gives up).
  // Then syncs the folder. On failure, an earlier failed write included, nothing of the file is
  // left and reason() tells why. Publishes once.
  bool publish(const QString& path, const std::function<QString()>& nextCandidate = {});

  // The bytes written so far and their crc32 (zlib's), so the file can be recognised later.
  int64_t size() const;
  uint32_t checksum() const;

  // The path published, or the last one tried when publishing failed.
  const QString& path() const { return path_; }
  // The system's text of the failure (strerror), empty while nothing failed.
  const QString& reason() const { return reason_; }

 private:
  class Device;

  // False where the file system has no nameless files; another failure is kept in reason_.
  bool createNameless(const QString& folder);
  void createHidden(const QString& folder);
  // 0 when the file got the name, otherwise the error number.
  int giveName(const QString& target);
  bool fail(int error);
  void discard();
  int injected(NewLogFileStep step) const;

  NewLogFileOptions options_;
  int fd_ = -1;
  bool nameless_ = false;
  bool published_ = false;
  // The hidden temporary name while it exists.
  QString hidden_;
  QString path_;
  QString reason_;
  std::unique_ptr<Device> device_;
};

}  // namespace kestrine
