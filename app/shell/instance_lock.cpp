#include "instance_lock.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include "common/program_folder.h"

namespace kestrine {

namespace {

QString lockFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
  return QDir::tempPath();
}

QString lockPath() {
  const QByteArray folder = QFile::encodeName(programFolder());
  const QByteArray hash = QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex();
  return lockFolder() + QStringLiteral("/kestrine-%1-%2.lock")
                            .arg(QString::number(getuid()), QString::fromLatin1(hash.left(16)));
}

}  // namespace

InstanceLock::InstanceLock() : path_(lockPath()), lock_(path_) {
  // A lock held by a live process never goes stale, however long the program runs.
  lock_.setStaleLockTime(0);
}

bool InstanceLock::tryLock() {
  // The lock file names the holder's executable; a lock left by a dead process, or by a process
  // that reused its number, is taken over. Without an application object the name is unset.
  if (QCoreApplication::applicationName().isEmpty())
    QCoreApplication::setApplicationName(
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).fileName());
  return lock_.tryLock(0);
}

}  // namespace kestrine
