// Where a log file goes: the base folder chosen by the settings, the run's sub-folder named after
// the log comment, and file names "SD" + yymmddhh + "-" + number that count past existing files.
#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace kestrine {

class ELM327_Info;

// A log file or folder that could not be made, and why.
struct LogFailure {
  QString path;
  QString reason;

  bool operator==(const LogFailure&) const = default;
};

class LogNaming {
 public:
  LogNaming();

  // The moment of writing and the user's desktop folder; tests put their own in.
  std::function<QDateTime()> clock;
  std::function<QString()> desktopFolder;

  // Mode 0 the program's folder, 1 the desktop, 2 t_LogSaveFilePath when it names an existing
  // folder, otherwise the desktop, which is then stored into t_LogSaveFilePath. Any other mode
  // (only a damaged or foreign config.dat holds one) is taken as mode 0.
  QString baseFolder(ELM327_Info& device) const;

  // Finds or creates the run's sub-folder; FolderName is set only when the base folder exists.
  // Returns the failure when the folder could not be created.
  std::optional<LogFailure> Get_SubFolder_Name(ELM327_Info& device, QString& FolderName) const;

  // The naming step of a log output at the given moment: updates FileName_Date and FileName_No
  // and returns the full path of a name no file has yet. onTakenName runs once per name found
  // taken. Past "1000" the numbering goes on (1001, ...): an existing log is never replaced.
  QString nextFilePath(ELM327_Info& device, const QDateTime& moment, QString& FileName_Date,
                       QString& FileName_No, const QString& FolderName,
                       const std::function<void()>& onTakenName) const;

  // The comment made fit for a folder name (line breaks dropped, reserved characters replaced by
  // their full-width forms).
  static QString sanitisedFolderName(const QString& comment);
  // "001" to "999", then plain digits.
  static QString threeDigits(int n);
  // The file-name stamp "yymmddhh" (month in the middle, 24-hour clock).
  static QString stamp(const QDateTime& moment);
  // The general date-and-time form of the log heads.
  static QString dateText(const QDateTime& moment);
};

}  // namespace kestrine
