// What the program is asked to do by its arguments: answer --help or --version without starting
// (no display, no file touched), open log files in the viewer, or run the logger. Read before the
// instance lock and the application object.
#pragma once

#include <QString>
#include <QStringList>

namespace kestrine {

enum class CommandLineRequest { Run, Help, Version, View };

struct CommandLine {
  CommandLineRequest request = CommandLineRequest::Run;
  // The log files to view, as given (View only).
  QStringList files;
};

// The first of --help (-h) and --version among the arguments after the program's name wins over
// everything else; otherwise any file named makes it View. Qt's own options (such as -platform
// offscreen, with their values) and other options are left to the application; after "--" every
// argument is a file.
CommandLine parseCommandLine(const QStringList& arguments);
CommandLine parseCommandLine(int argc, const char* const* argv);

// Japanese, then English.
QString helpText();
// The about window's title (program name and version), then the copyright notice.
QString versionText();

}  // namespace kestrine
