#pragma once

#include <QString>

namespace kestrine {

// Folder of the running executable, without a trailing separator (except for "/").
QString programFolder();

// Folder of the settings files and of the instance lock: the program's folder.
QString settingsFolder();

}  // namespace kestrine
