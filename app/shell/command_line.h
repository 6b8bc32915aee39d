// The two options a Linux program is expected to answer without starting: --help and --version.
// They are read before the instance lock and the application object, so they need no display and
// touch no file.
#pragma once

#include <QString>
#include <QStringList>

namespace kestrine {

enum class CommandLineRequest { Run, Help, Version };

// The first of --help (-h) and --version among the arguments after the program's name; Run when
// neither is there. Other arguments (Qt's own, such as -platform) are left to the application.
CommandLineRequest commandLineRequest(const QStringList& arguments);
CommandLineRequest commandLineRequest(int argc, const char* const* argv);

// Japanese, then English.
QString helpText();
// The about window's title (program name and version), then the copyright notice.
QString versionText();

}  // namespace kestrine
