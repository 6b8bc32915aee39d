// The files the trend window reads and writes, apart from the logs' contents: the folder its file
// dialogs open in, and the PNG picture (its proposed name, its title line and how it is written).
// Plain functions, no window.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

namespace kestrine {
class ELM327_Info;
class LogNaming;
}  // namespace kestrine

namespace kestrine::trend {

// The folder the logs of these settings go to, as far as it exists, without creating anything or
// changing the settings: the base folder of the log mode, and the sub-folder of the log comment
// when that option is on and the folder is there. Where the folder is not there yet, its nearest
// existing parent, or else the home folder.
QString logFolderOf(const ELM327_Info& settings, const LogNaming& naming);

// "trend-YYYYMMDD-HHMMSS.png" at that moment.
QString proposedPngName(const QDateTime& moment);
// The path with ".png" added unless it already ends so (in any case).
QString withPngSuffix(const QString& path);

// What the picture shows: the run ("ライブ" with its start and comment) or the log files.
QString liveSourceText(const QDateTime& runStart, const QString& comment);
QString logSourceText(const QStringList& files);
// The title line of a picture: the source and the span shown, as clock times when the run start
// is known and always as seconds since it.
QString pictureTitle(const QString& source, double t0, double t1, const QDateTime& runStart);
// The picture with the title line above it.
QImage withTitle(const QImage& picture, const QString& title, const QFont& font);

// Writes the image as PNG under a temporary name in the target's folder, syncs it, then renames it
// to `path` (replacing a file the operator chose to replace) and syncs the folder. On failure
// nothing is left behind and `reason` tells why.
bool writePng(const QImage& image, const QString& path, QString& reason);

}  // namespace kestrine::trend
