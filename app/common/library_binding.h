// Binding of library exports by name: a library file in the library folder is loaded with dlopen
// and each export is looked up with dlsym when it is first used.
#pragma once

#include <QString>

namespace kestrine {

// File names of the three libraries in the program's folder.
inline constexpr const char* kOrv100Library = "liborv100.so";
inline constexpr const char* kUsbIoLibrary = "liborv_usb_io.so";
inline constexpr const char* kUsbProbeLibrary = "liborv_usb_probe.so";

enum class LibraryError {
  None,
  FileMissing,    // no such file in the library folder
  CannotLoad,     // the file exists but dlopen refuses it
  ExportMissing,  // the library is loaded but does not export the name
};

// Folder the libraries are loaded from: the program's folder unless another one was set. Libraries
// already loaded stay bound to the folder they came from.
QString libraryFolder();
void setLibraryFolder(const QString& folder);

class LibraryBinding {
 public:
  explicit LibraryBinding(QString fileName);
  ~LibraryBinding();
  LibraryBinding(const LibraryBinding&) = delete;
  LibraryBinding& operator=(const LibraryBinding&) = delete;

  const QString& fileName() const { return fileName_; }
  QString path() const;
  bool fileExists() const;

  // Loads the library if it is not loaded yet; a failed load is tried again at the next call.
  LibraryError load();
  // Address of the export, or nullptr with the reason in lastError().
  void* resolve(const char* name);

  LibraryError lastError() const { return error_; }
  // The loader's own words for the last failure, for diagnostics.
  const QString& lastErrorText() const { return errorText_; }

 private:
  QString fileName_;
  void* handle_ = nullptr;
  LibraryError error_ = LibraryError::None;
  QString errorText_;
};

// One export of a library, typed by its declaration: LibraryExport<decltype(search_USBIO)>.
template <typename Fn>
class LibraryExport {
 public:
  LibraryExport(LibraryBinding& library, const char* name) : library_(library), name_(name) {}

  // The bound function, or nullptr while the library or the export is missing.
  Fn* get() {
    if (!fn_) fn_ = reinterpret_cast<Fn*>(library_.resolve(name_));
    return fn_;
  }
  LibraryError error() const { return fn_ ? LibraryError::None : library_.lastError(); }
  const char* name() const { return name_; }

 private:
  LibraryBinding& library_;
  const char* name_;
  Fn* fn_ = nullptr;
};

}  // namespace kestrine
