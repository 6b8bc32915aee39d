// The three settings files beside the program: config.dat and ch_set.dat from the settings record,
// an_set.dat from the analog probe settings that the probe object carries. Each holds one
// little-endian record that starts with two identity texts; a file with other identity texts is
// set aside and the defaults stay.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

namespace kestrine {

class ELM327_Info;
struct ProbeSettings;

class FileSaveSystem {
 public:
  // Reader statuses.
  static constexpr int32_t kApplied = 0;
  static constexpr int32_t kMissingOrUnreadable = -1;
  static constexpr int32_t kRejected = -2;
  static constexpr int32_t kFailedAfterApplying = -3;
  // Writer statuses.
  static constexpr int32_t kWritten = 0;
  static constexpr int32_t kWriteFailed = -1;

  // The files live in folder; the program uses the settings folder.
  FileSaveSystem();
  explicit FileSaveSystem(QString folder);

  const QString& folder() const { return folder_; }
  QString configPath() const;
  QString chSetPath() const;
  QString anSetPath() const;
  QString unitsPath() const;

  // A file another product or version wrote, a damaged or oversized one is kept as
  // <name>.rejected and its defaults stay; a FIFO or folder in its place is left alone. Either
  // adds a line for the operator to `notes` (which file and why).
  int32_t Config_Read(ELM327_Info& device, QStringList* notes = nullptr) const;
  int32_t ChSet_Read(ELM327_Info& device, QStringList* notes = nullptr) const;
  int32_t AnSet_Read(ProbeSettings& probe, QStringList* notes = nullptr) const;
  // units.conf into device.units, and its path into device.unitsPath for the dialogs that write
  // it. A missing file gives no units; a refused one no units and what was refused in `notes`.
  void Units_Read(ELM327_Info& device, QStringList* notes = nullptr) const;

  // Each writer replaces its file as a whole (temporary file, fsync, rename): a failed write
  // leaves the previous file as it was.
  int32_t Config_Write(const ELM327_Info& device) const;
  int32_t ChSet_Write(const ELM327_Info& device) const;
  int32_t AnSet_Write(const ProbeSettings& probe) const;

 private:
  QString folder_;
};

}  // namespace kestrine
