/*
 * Picks the folder and the name of a log file. A base folder is resolved first from the mode in
 * the settings record; a fallback may be written back into that record, and a notice is kept until
 * it is taken. Naming then probes the file system upwards from a starting number, while the hour
 * stamp and number travel in and out as the caller's strings, so the numbering holds no state
 * here. A file name is found free but not reserved: a caller that loses it to another writer asks
 * for the following one.
 */
#include "log_naming.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "common/program_folder.h"
#include "settings/elm327_info.h"

namespace kestrine {

namespace {

// Bounds the numbers of sub-folders; file numbers run on past it.
constexpr int kLastRegularNumber = 1000;

bool isFolder(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isDir();
}

QString joined(const QString& folder, const QString& name) {
  return folder + u'/' + name;
}

// Goes through the same encoding as isTaken(), so both address the same bytes on disk.
std::filesystem::path fsPath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Makes the last level only, so the parent must exist. A directory already there is no error, so a
// folder created by someone else in the meantime counts as success.
std::optional<LogFailure> createFolder(const QString& path) {
  std::error_code error;
  std::filesystem::create_directory(fsPath(path), error);
  if (!error) return std::nullopt;
  return LogFailure{path, QString::fromLocal8Bit(error.message())};
}

// With stamp "24030514", number 7 and ".csv" the name is "SD24030514-007.csv".
QString candidatePath(const QString& folder, const QString& hourStamp, int n,
                      const QString& extension) {
  return joined(folder,
                QStringLiteral("SD") + hourStamp + u'-' + LogNaming::threeDigits(n) + extension);
}

// From n on, the first number whose name nothing occupies; onTakenName runs once per taken name.
int firstFreeNumber(const QString& folder, const QString& hourStamp, int n,
                    const QString& extension, const std::function<void()>& onTakenName) {
  // The name is tested before the limit, and the limit keeps ++n from overflowing.
  while (LogNaming::isTaken(candidatePath(folder, hourStamp, n, extension)) &&
         n < std::numeric_limits<int>::max()) {
    ++n;
    if (onTakenName) onTakenName();
  }
  return n;
}

}  // namespace

// The sources are functions called at each use, so a changed desktop or home path takes effect
// without a new object. The qualified call is needed because plain programLogFolder would mean the
// member here.
LogNaming::LogNaming()
    : clock([] { return QDateTime::currentDateTime(); }),
      desktopFolder(
          [] { return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation); }),
      homeFolder([] { return QDir::homePath(); }),
      programLogFolder([] { return kestrine::programLogFolder(); }) {}

BaseFolder LogNaming::resolveBaseFolder(ELM327_Info& device) const {
  // Shared by mode 1 and by the fallback of mode 2, so both create the desktop and report its
  // failure alike.
  const auto desktopOrHome = [this]() -> BaseFolder {
    const QString desktop = desktopFolder();
    if (isFolder(desktop)) return {desktop, std::nullopt};
    std::error_code error;
    std::filesystem::create_directories(fsPath(desktop), error);
    if (!error) return {desktop, std::nullopt};
    // Logs are never lost for want of a desktop; the operator learns where they went instead.
    const QString home = homeFolder();
    return {home, QStringLiteral("デスクトップフォルダ %1 を作成できないため、"
                                 "ホームフォルダにログを保存します: %2（%3）")
                      .arg(desktop, home, QString::fromLocal8Bit(error.message()))};
  };
  switch (device.t_LogSaveFilePath_mode) {
    case 1:
      return desktopOrHome();
    case 2: {
      // An empty path is no folder either, so a mode 2 record without a path takes the fallback.
      if (isFolder(device.t_LogSaveFilePath)) return {device.t_LogSaveFilePath, std::nullopt};
      BaseFolder fallback = desktopOrHome();
      // This may be the home folder. Once stored, an existing folder is found by the next call in
      // mode 2 and returned without a notice, so only this result carries it.
      device.t_LogSaveFilePath = fallback.path;
      return fallback;
    }
    default: {
      // A folder that cannot be made shows in the failure of the log written there.
      const QString folder = programLogFolder();
      makePrivateFolder(folder);
      return {folder, std::nullopt};
    }
  }
}

QString LogNaming::baseFolder(ELM327_Info& device) const {
  BaseFolder base = resolveBaseFolder(device);
  // The folder is resolved anew for every file, so a lasting failure would repeat its notice. The
  // whole text is compared: a different path or reason makes a new entry.
  if (base.notice && !notices_.contains(*base.notice)) notices_.append(*base.notice);
  return base.path;
}

QStringList LogNaming::takeNotices() {
  // Leaves an empty list, so a failure that persists is noted again after the take.
  return std::exchange(notices_, {});
}

QString LogNaming::sanitisedFolderName(const QString& comment) {
  struct Replacement {
    const char16_t* from;
    const char16_t* to;
  };
  static constexpr Replacement kReplacements[] = {
      {u"\r", u""},       {u"\n", u""},      {u"\r\n", u""},    {u"\t", u"\u3000\u3000"},
      {u"\\", u"\uFFE5"}, {u"/", u"\uFF0F"}, {u":", u"\uFF1A"}, {u"*", u"\uFF0A"},
      {u"?", u"\uFF1F"},  {u"\"", u" "},     {u"<", u"\uFF1C"}, {u">", u"\uFF1E"},
      {u"|", u"\uFF5C"},
  };
  QString name = comment;
  // No replacement text holds a character that the table replaces, so one pass is enough. "A/B"
  // becomes a name with a full-width slash and cannot be split into two folders.
  for (const Replacement& r : kReplacements)
    name.replace(QString::fromUtf16(r.from), QString::fromUtf16(r.to));
  return name;
}

// Any lstat failure reads as free, so in a folder that does not exist the first number tried is
// returned at once.
bool LogNaming::isTaken(const QString& path) {
  // lstat, not stat: a dangling symbolic link still holds the name.
  struct stat status;
  return lstat(QFile::encodeName(path).constData(), &status) == 0;
}

QString LogNaming::extension(int32_t t_LogSaveFormat) {
  return t_LogSaveFormat == 1   ? QStringLiteral(".xls")
         : t_LogSaveFormat == 2 ? QStringLiteral(".csv")
                                : QString();
}

QString LogNaming::threeDigits(int n) {
  return n < 1000 ? QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')) : QString::number(n);
}

// 5 March 2024, 14:30 gives "24030514"; files of the same hour share the stamp and differ by
// number.
QString LogNaming::stamp(const QDateTime& moment) {
  return moment.toString(QStringLiteral("yyMMddHH"));
}

namespace {
// Shared by writing and reading so that the two agree. It has no milliseconds, so a moment read
// back is cut to the whole second.
const QString kDateTextFormat = QStringLiteral("yyyy/MM/dd H:mm:ss");
}  // namespace

QString LogNaming::dateText(const QDateTime& moment) {
  return moment.toString(kDateTextFormat);
}

QDateTime LogNaming::fromDateText(const QString& text) {
  return QDateTime::fromString(text, kDateTextFormat);
}

// An empty result means success or a missing base folder; the caller tells them apart by
// FolderName, which stays untouched in the second case. FolderName is set before the folder is
// made, so after a failure it names a folder that may not exist, and logFolder() then falls back
// to the base folder.
std::optional<LogFailure> LogNaming::Get_SubFolder_Name(ELM327_Info& device,
                                                        QString& FolderName) const {
  const QString base = baseFolder(device);
  const QString name = sanitisedFolderName(device.t_LogComment);
  if (!isFolder(base)) return std::nullopt;

  if (!isTaken(joined(base, name))) {
    FolderName = name;
    return createFolder(joined(base, name));
  }
  // The bare name counts as the first, so suffixes start at 2: "Run", "Run-002", "Run-003". An
  // empty comment gives the base folder's own path, which is taken, and so leads to "-002".
  int n = 2;
  while (n < kLastRegularNumber && isTaken(joined(base, name + u'-' + threeDigits(n)))) ++n;
  FolderName = name + u'-' + threeDigits(n);
  // At the limit the folder "-1000" is used as it is.
  if (isTaken(joined(base, FolderName))) return std::nullopt;
  return createFolder(joined(base, FolderName));
}

QString LogNaming::nextFilePath(ELM327_Info& device, const QDateTime& moment,
                                QString& FileName_Date, QString& FileName_No,
                                const QString& FolderName,
                                const std::function<void()>& onTakenName) const {
  return nextFreePath(logFolder(device, FolderName), stamp(moment),
                      extension(device.t_LogSaveFormat), FileName_Date, FileName_No, onTakenName);
}

QString LogNaming::logFolder(ELM327_Info& device, const QString& FolderName) const {
  const QString base = baseFolder(device);
  // Checked for each file: when the sub-folder disappears during a run, the next file goes to the
  // base folder.
  if (device.t_LogSave_subFolder == 1 && !FolderName.isEmpty() &&
      isFolder(joined(base, FolderName)))
    return joined(base, FolderName);
  return base;
}

QString LogNaming::nextFreePath(const QString& folder, const QString& hourStamp,
                                const QString& extension, QString& FileName_Date,
                                QString& FileName_No, const std::function<void()>& onTakenName) {
  int n = 1;
  if (FileName_Date != hourStamp) {
    FileName_Date = hourStamp;
  } else {
    bool numeric = false;
    const int last = FileName_No.toInt(&numeric);
    // Starts at the last number itself, not after it. If "003" was written, it is found taken,
    // onTakenName runs and "004" results; if it was never written, "003" is used again. Text that
    // is no number, or is below 1, starts at 1.
    if (numeric && last >= 1) n = last;
  }
  n = firstFreeNumber(folder, hourStamp, n, extension, onTakenName);
  FileName_No = threeDigits(n);
  return candidatePath(folder, hourStamp, n, extension);
}

QString LogNaming::followingFreePath(const QString& folder, const QString& extension,
                                     const QString& FileName_Date, QString& FileName_No) {
  bool numeric = false;
  const int last = FileName_No.toInt(&numeric);
  // Starts after the last number, since that name was just lost: "003" tries 004 first. At the
  // largest int the count restarts at 1 instead of overflowing.
  const int n = numeric && last >= 1 && last < std::numeric_limits<int>::max() ? last + 1 : 1;
  const int number = firstFreeNumber(folder, FileName_Date, n, extension, {});
  FileName_No = threeDigits(number);
  return candidatePath(folder, FileName_Date, number, extension);
}

}  // namespace kestrine
