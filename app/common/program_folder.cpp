#include "program_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace kestrine {

namespace {

bool isAbsolute(const QString& path) {
  return path.startsWith(u'/');
}

bool isUnder(const QString& folder, const QString& top) {
  return folder == top || folder.startsWith(top + u'/');
}

QString homeFolder() {
  const QString home = qEnvironmentVariable("HOME");
  if (isAbsolute(home)) return home;
  // A start without HOME (a service, a bare sudo) still has a home in the password database.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
    return QFile::decodeName(entry->pw_dir);
  return home;
}

bool holdsSettingsFiles(const QString& folder) {
  for (const char* name : kSettingsFileNames)
    if (QFileInfo::exists(folder + u'/' + QLatin1StringView(name))) return true;
  return false;
}

}  // namespace

QString programFolder() {
  // /proc/self/exe works without a QCoreApplication, so plain tests can use it too.
  const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return QFileInfo(exe).absolutePath();
}

SettingsPlace chooseSettingsPlace(const QString& programFolder, bool programFolderWritable,
                                  bool settingsFilesBeside, const UserFolders& user) {
  const bool systemFolder = isUnder(programFolder, QStringLiteral("/usr")) ||
                            isUnder(programFolder, QStringLiteral("/opt"));
  const bool portable = settingsFilesBeside || (programFolderWritable && !systemFolder);
  const auto userFolder = [&user](const QString& variable, QLatin1StringView underHome) {
    if (isAbsolute(variable)) return variable;
    return isAbsolute(user.home) ? user.home + underHome : QString();
  };
  const QString config = userFolder(user.xdgConfigHome, QLatin1StringView("/.config"));
  const QString data = userFolder(user.xdgDataHome, QLatin1StringView("/.local/share"));
  // With no user folder to go to, beside the program is the only place left.
  if (portable || config.isEmpty() || data.isEmpty()) return {programFolder, programFolder};
  return {config + QStringLiteral("/kestrine"), data + QStringLiteral("/kestrine/logs")};
}

const SettingsPlace& settingsPlace() {
  static const SettingsPlace place = [] {
    const QString folder = programFolder();
    const bool writable = access(QFile::encodeName(folder).constData(), W_OK) == 0;
    return chooseSettingsPlace(folder, writable, holdsSettingsFiles(folder),
                               {qEnvironmentVariable("XDG_CONFIG_HOME"),
                                qEnvironmentVariable("XDG_DATA_HOME"), homeFolder()});
  }();
  return place;
}

QString settingsFolder() {
  const QString& folder = settingsPlace().settingsFolder;
  makePrivateFolder(folder);
  return folder;
}

QString programLogFolder() {
  return settingsPlace().logFolder;
}

bool makePrivateFolder(const QString& path) {
  if (QFileInfo(path).isDir()) return true;
  if (!isAbsolute(path)) return false;
  // Every missing component from the top down, 0700 as the XDG base directory rules ask.
  for (qsizetype end = path.indexOf(u'/', 1);; end = path.indexOf(u'/', end + 1)) {
    const QString part = end < 0 ? path : path.left(end);
    if (mkdir(QFile::encodeName(part).constData(), 0700) != 0 && errno != EEXIST) return false;
    if (end < 0) break;
  }
  return QFileInfo(path).isDir();
}

}  // namespace kestrine
