// Where a log file goes: the base folder chosen by the settings, the run's sub-folder named after
// the log comment, and file names "SD" + yymmddhh + "-" + number that count past existing files.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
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

// The folder the logs of a run go to, and what the operator must be told about it.
struct BaseFolder {
  QString path;
  // Set when the desktop folder could not be created and the home folder stands in for it.
  std::optional<QString> notice;

  bool operator==(const BaseFolder&) const = default;
};

class LogNaming {
 public:
  LogNaming();

  // The moment of writing, the user's desktop and home folders, and the folder of mode 0 (the
  // program's folder, or the user's log folder when the settings are the user's); tests put
  // their own in.
  std::function<QDateTime()> clock;
  std::function<QString()> desktopFolder;
  std::function<QString()> homeFolder;
  std::function<QString()> programLogFolder;

  // Mode 0 programLogFolder, created when missing, 1 the desktop, 2 t_LogSaveFilePath when it names
  // an existing folder, otherwise the desktop, which is then stored into t_LogSaveFilePath. Any
  // other mode (only a damaged or foreign config.dat holds one) is taken as mode 0. A missing
  // desktop folder is created with its parents; when that fails the home folder is taken and the
  // result carries the notice. Runs on the thread that owns the settings record.
  BaseFolder resolveBaseFolder(ELM327_Info& device) const;
  // resolveBaseFolder's path; its notice is kept for takeNotices().
  QString baseFolder(ELM327_Info& device) const;
  // The notices kept by baseFolder since the last take, each text once.
  QStringList takeNotices();

  // Finds or creates the run's sub-folder; FolderName is set only when the base folder exists.
  // Returns the failure when the folder could not be created.
  std::optional<LogFailure> Get_SubFolder_Name(ELM327_Info& device, QString& FolderName) const;

  // The naming step of a log output at the given moment: updates FileName_Date and FileName_No
  // and returns the full path of a name nothing occupies yet. onTakenName runs once per name found
  // taken. Past "1000" the numbering goes on (1001, ...): an existing log is never replaced.
  QString nextFilePath(ELM327_Info& device, const QDateTime& moment, QString& FileName_Date,
                       QString& FileName_No, const QString& FolderName,
                       const std::function<void()>& onTakenName) const;

  // The folder of a run's next log file: the base folder, or base/FolderName when the sub-folder
  // option is on, FolderName is not empty and that folder exists.
  QString logFolder(ELM327_Info& device, const QString& FolderName) const;

  // The naming step in a folder already resolved, with no settings record, so any thread can run
  // it: a new hour stamp restarts at "001", the same hour goes on from FileName_No; the first
  // name nothing occupies is stored into FileName_Date and FileName_No and its path returned.
  static QString nextFreePath(const QString& folder, const QString& hourStamp,
                              const QString& extension, QString& FileName_Date,
                              QString& FileName_No, const std::function<void()>& onTakenName = {});
  // When publishing found the name of FileName_No taken meanwhile: the first free name after it,
  // stored into FileName_No (the hour stays that of FileName_Date).
  static QString followingFreePath(const QString& folder, const QString& extension,
                                   const QString& FileName_Date, QString& FileName_No);

  // Whether anything occupies the path: a file, a folder or a symbolic link, dangling or not.
  static bool isTaken(const QString& path);
  // ".xls" for format 1, ".csv" for 2, nothing for any other value.
  static QString extension(int32_t t_LogSaveFormat);

  // The comment made fit for a folder name (line breaks dropped, reserved characters replaced by
  // their full-width forms).
  static QString sanitisedFolderName(const QString& comment);
  // "001" to "999", then plain digits.
  static QString threeDigits(int n);
  // The file-name stamp "yymmddhh" (month in the middle, 24-hour clock).
  static QString stamp(const QDateTime& moment);
  // The general date-and-time form of the log heads, and its reading (invalid when the text is
  // not in that form).
  static QString dateText(const QDateTime& moment);
  static QDateTime fromDateText(const QString& text);

 private:
  // Owned by the thread that resolves base folders, like the settings record.
  mutable QStringList notices_;
};

}  // namespace kestrine
