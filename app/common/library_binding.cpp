/*
 * Loads a library on demand and looks up its exports, keeping the last error for the caller.
 * resolve() goes through load(), so no separate load call is needed. The folder is one setting
 * shared by all bindings and read at each path() call, so changing it affects only libraries not
 * yet loaded.
 */
#include "library_binding.h"

#include <dlfcn.h>

#include <QFile>
#include <QFileInfo>
#include <utility>

#include "program_folder.h"

namespace kestrine {

namespace {

QString& folderOverride() {
  static QString folder;
  return folder;
}

// dlerror also clears the pending error, so a second call in a row gives an empty text.
QString takeDlError() {
  const char* text = dlerror();
  return text ? QString::fromLocal8Bit(text) : QString();
}

}  // namespace

QString libraryFolder() {
  const QString& folder = folderOverride();
  return folder.isEmpty() ? programFolder() : folder;
}

void setLibraryFolder(const QString& folder) {
  folderOverride() = folder;
}

LibraryBinding::LibraryBinding(QString fileName) : fileName_(std::move(fileName)) {}

LibraryBinding::~LibraryBinding() {
  // Addresses from resolve() must not be used after this.
  if (handle_) dlclose(handle_);
}

QString LibraryBinding::path() const {
  return libraryFolder() + QLatin1Char('/') + fileName_;
}

bool LibraryBinding::fileExists() const {
  return QFileInfo(path()).isFile();
}

LibraryError LibraryBinding::load() {
  if (handle_) return LibraryError::None;
  const QString file = path();
  if (!QFileInfo(file).isFile()) {
    error_ = LibraryError::FileMissing;
    errorText_ = file + QStringLiteral(": no such file");
    return error_;
  }
  // RTLD_NOW makes unresolved functions fail here, not at their first call.
  handle_ = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    error_ = LibraryError::CannotLoad;
    errorText_ = takeDlError();
    return error_;
  }
  error_ = LibraryError::None;
  errorText_.clear();
  return error_;
}

void* LibraryBinding::resolve(const char* name) {
  if (load() != LibraryError::None) return nullptr;
  // Drops any older error, so the text taken below belongs to this dlsym.
  takeDlError();
  void* address = dlsym(handle_, name);
  if (!address) {
    error_ = LibraryError::ExportMissing;
    errorText_ = takeDlError();
    return nullptr;
  }
  error_ = LibraryError::None;
  return address;
}

}  // namespace kestrine
