// An INI settings file that comes from outside: read through the bounded reader, then parsed by
// QSettings from a private copy of exactly the bytes checked, so a file swapped for a FIFO or
// grown since cannot reach the parser.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QTemporaryFile>
#include <memory>

#include "common/bounded_file.h"

namespace kestrine {

struct IniFile {
  bool missing = false;
  // Set when the file could not be read or copied (settings is then null).
  QString refusedShown;
  QString refusedSystem;
  // The bytes read, and the private copy QSettings parses (declared first: it outlives it).
  QByteArray bytes;
  std::unique_ptr<QTemporaryFile> copy;
  // Null when missing or refused. QSettings keeps what it could parse even when it calls the text
  // malformed: wellFormed tells.
  std::unique_ptr<QSettings> settings;
  bool wellFormed = false;
};

IniFile readIniFile(const QString& path, qint64 cap = kSettingsFileCap);

// Written under a hidden temporary name in the same folder, synced, renamed over `path`, and the
// folder synced; false with `error` (the path and the system's reason) on failure.
bool replaceFileDurably(const QString& path, const QByteArray& bytes, QString* error);

}  // namespace kestrine
