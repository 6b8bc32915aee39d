// Tells a running instance of the program apart: a lock file in the user's runtime folder (the
// temporary folder when there is none), named after the program's folder, so that each
// installation with its own settings files runs once.
#pragma once

#include <QLockFile>
#include <QString>

namespace kestrine {

class InstanceLock {
 public:
  InstanceLock();

  // Takes the lock at once or reports that another instance holds it. Needs no application
  // object, so a second instance can end before it touches the window system.
  bool tryLock();

  const QString& path() const { return path_; }

 private:
  QString path_;
  QLockFile lock_;
};

}  // namespace kestrine
