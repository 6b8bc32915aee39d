#include "segment_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "logging/durable_file.h"

namespace kestrine {

namespace {

// Guards the hold pointer and every call of it, so a hold removed is never called afterwards.
std::mutex holdMutex;
SegmentHold* currentHold = nullptr;

}  // namespace

void setSegmentHold(SegmentHold* hold) {
  std::lock_guard lock(holdMutex);
  currentHold = hold;
}

bool segmentLogWritten(const QString& segmentPath) {
  std::lock_guard lock(holdMutex);
  return currentHold && currentHold->logWritten(segmentPath);
}

bool segmentHeld(const QString& segmentPath) {
  std::lock_guard lock(holdMutex);
  return currentHold && currentHold->keepAfterLog(segmentPath);
}

void syncFolderOf(const QString& path) {
  (void)syncFolder(QFileInfo(path).path());
}

}  // namespace kestrine
