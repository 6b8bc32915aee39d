// Tells a running instance of the program apart: a lock file in the settings folder, so that each
// set of settings files has one instance, whatever the environment of the start.
#pragma once

#include <QLockFile>
#include <QString>

namespace kestrine {

class InstanceLock {
 public:
  InstanceLock();

  // Takes the lock at once; false only when another instance holds it. Needs no application
  // object, so a second instance can end before it touches the window system.
  bool tryLock();

  const QString& path() const { return path_; }

 private:
  QString path_;
  QLockFile lock_;
};

}  // namespace kestrine
