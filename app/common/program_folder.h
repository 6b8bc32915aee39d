#pragma once

#include <QString>
#include <array>

namespace kestrine {

// The settings files; the program's folder holding any of them makes it a portable program.
inline constexpr const char* kConfigFileName = "config.dat";
inline constexpr const char* kChSetFileName = "ch_set.dat";
inline constexpr const char* kAnSetFileName = "an_set.dat";
inline constexpr std::array<const char*, 3> kSettingsFileNames = {kConfigFileName, kChSetFileName,
                                                                  kAnSetFileName};

// Folder of the running executable, without a trailing separator (except for "/"). A symbolic
// link to the program (/usr/bin/kestrine) leads to the folder of the program itself.
QString programFolder();

// The user's folders as the environment names them.
struct UserFolders {
  QString xdgConfigHome;
  QString xdgDataHome;
  QString home;
};

// Where the settings files, the instance lock and the run journal live, and where log mode 0
// ("the program's folder") writes.
struct SettingsPlace {
  QString settingsFolder;
  QString logFolder;

  bool operator==(const SettingsPlace&) const = default;
};

// Beside the program when its folder is writable or already holds settings files; otherwise
// $XDG_CONFIG_HOME/kestrine for the settings and $XDG_DATA_HOME/kestrine/logs for the logs (each
// variable only when it holds an absolute path, else ~/.config and ~/.local/share). A folder under
// /usr or /opt counts as read-only whoever runs the program: packages put programs there, and a
// program run by root must not write beside itself.
SettingsPlace chooseSettingsPlace(const QString& programFolder, bool programFolderWritable,
                                  bool settingsFilesBeside, const UserFolders& user);

// The place of this process, decided once from its program folder and environment.
const SettingsPlace& settingsPlace();

// The settings folder of this process, created (private to the user) when missing.
QString settingsFolder();

// Where log mode 0 writes; created only when a log goes there.
QString programLogFolder();

// Creates the folder and its missing parents, each readable by the user alone; true when the
// folder exists afterwards.
bool makePrivateFolder(const QString& path);

}  // namespace kestrine
