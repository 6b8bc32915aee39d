#include "instance_lock.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "common/program_folder.h"

namespace kestrine {

InstanceLock::InstanceLock()
    : path_(settingsFolder() + QStringLiteral("/.kestrine.lock")), lock_(path_) {
  // A lock held by a live process never goes stale, however long the program runs.
  lock_.setStaleLockTime(0);
}

bool InstanceLock::tryLock() {
  // The lock file names the holder's executable; a lock left by a dead process, or by a process
  // that reused its number, is taken over. Without an application object the name is unset.
  if (QCoreApplication::applicationName().isEmpty())
    QCoreApplication::setApplicationName(
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).fileName());
  if (lock_.tryLock(0)) return true;
  // A folder that cannot hold the lock file cannot hold the settings either; the program runs
  // rather than not at all.
  return lock_.error() != QLockFile::LockFailedError;
}

}  // namespace kestrine
