/*
 * Finds a folder for the file dialogs, words the title of a picture and writes the picture to
 * disk. liveSourceText or logSourceText gives the source that pictureTitle joins with the time
 * span; withTitle draws that line above the picture, and writePng stores an image. Times are
 * milliseconds since the run start throughout. The functions share no state, and only writePng
 * changes the disk.
 */
#include "trend_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "logging/durable_file.h"
#include "logging/log_naming.h"
#include "settings/elm327_info.h"

namespace kestrine::trend {

namespace {

constexpr int kTitlePadding = 4;
constexpr qsizetype kFilesNamed = 3;

bool isFolder(const QString& path) {
  return !path.isEmpty() && QFileInfo(path).isDir();
}

QString systemReason(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

QString secondsOf(double ms) {
  return QString::number(ms / 1000.0, 'f', 1);
}

}  // namespace

QString logFolderOf(const ELM327_Info& settings, const LogNaming& naming) {
  QString base;
  switch (settings.t_LogSaveFilePath_mode) {
    case 1:
      base = naming.desktopFolder();
      break;
    case 2:
      base = isFolder(settings.t_LogSaveFilePath) ? settings.t_LogSaveFilePath
                                                  : naming.desktopFolder();
      break;
    default:
      base = naming.programLogFolder();
      break;
  }
  if (settings.t_LogSave_subFolder == 1 && !settings.t_LogComment.isEmpty()) {
    const QString sub = base + u'/' + LogNaming::sanitisedFolderName(settings.t_LogComment);
    if (isFolder(sub)) return sub;
  }
  // Climbs until a folder exists: with /data/logs/a missing, /data/logs is tried next. An empty or
  // relative base does not enter the loop and ends at the home folder.
  for (QString folder = QDir::cleanPath(base); QDir::isAbsolutePath(folder);) {
    if (isFolder(folder)) return folder;
    const QString parent = QFileInfo(folder).path();
    if (parent == folder) break;
    folder = parent;
  }
  return naming.homeFolder();
}

QString proposedPngName(const QDateTime& moment) {
  // The quotes keep letters of the fixed parts, such as the d of "trend", from being read as date
  // fields.
  return moment.toString(QStringLiteral("'trend-'yyyyMMdd-HHmmss'.png'"));
}

QString withPngSuffix(const QString& path) {
  if (path.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive)) return path;
  return path + QStringLiteral(".png");
}

QString liveSourceText(const QDateTime& runStart, const QString& comment) {
  QString text = QStringLiteral("ライブ");
  if (runStart.isValid()) text += u' ' + LogNaming::dateText(runStart) + QStringLiteral(" 開始");
  if (!comment.isEmpty()) text += QStringLiteral("「%1」").arg(comment);
  return text;
}

QString logSourceText(const QStringList& files) {
  if (files.isEmpty()) return QStringLiteral("ログ");
  // Up to three names are written out; of four files the first is named and the other 3 are only
  // counted.
  if (files.size() <= kFilesNamed)
    return QStringLiteral("ログ ") + files.join(QStringLiteral(", "));
  return QStringLiteral("ログ %1 ほか %2 ファイル").arg(files.front()).arg(files.size() - 1);
}

QString pictureTitle(const QString& source, double t0, double t1, const QDateTime& runStart) {
  // With t0 = 1500 and t1 = 61500 this reads "1.5 〜 61.5 秒". It stands alone when the run start is
  // unknown and goes into the brackets after the clock times otherwise.
  const QString seconds = QStringLiteral("%1 〜 %2 秒").arg(secondsOf(t0), secondsOf(t1));
  QString span = seconds;
  if (runStart.isValid()) {
    const QDateTime from = runStart.addMSecs(static_cast<qint64>(std::llround(t0)));
    const QDateTime to = runStart.addMSecs(static_cast<qint64>(std::llround(t1)));
    // The end's date only where it is another day.
    const QString end =
        from.date() == to.date() ? to.toString(QStringLiteral("H:mm:ss")) : LogNaming::dateText(to);
    span = QStringLiteral("%1 〜 %2（%3）").arg(LogNaming::dateText(from), end, seconds);
  }
  return source + QStringLiteral("　") + span;
}

QImage withTitle(const QImage& picture, const QString& title, const QFont& font) {
  const QFontMetrics metrics(font);
  const int strip = metrics.height() + 2 * kTitlePadding;
  // A title longer than the picture widens the image to the right instead of being cut; the
  // picture keeps its size and stays at the left edge.
  const int width = std::max(picture.width(), metrics.horizontalAdvance(title) + 2 * kTitlePadding);
  QImage image(width, picture.height() + strip, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setFont(font);
  painter.setPen(Qt::black);
  // drawText takes the baseline, so the ascent is added to put the top of the text at the padding.
  painter.drawText(QPoint(kTitlePadding, kTitlePadding + metrics.ascent()), title);
  painter.drawImage(QPoint(0, strip), picture);
  return image;
}

bool writePng(const QImage& image, const QString& path, QString& reason) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The picture is encoded in memory first, so a failure here has touched no file.
  if (image.isNull() || !image.save(&buffer, "PNG")) {
    reason = QStringLiteral("画像を PNG にできませんでした");
    return false;
  }
  const QFileInfo target(path);
  const QByteArray folder = QFile::encodeName(target.absolutePath());
  // The temporary file lies in the target's own folder because rename cannot move a file across
  // file systems.
  QByteArray temporary = folder + "/.trend-XXXXXX";
  // mkostemp writes the name it chose over the X's in `temporary`, and the rename and the unlink
  // below use that name.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    reason = systemReason(errno);
    return false;
  }
  // As a file made with the usual creation mask would be, not private like a temporary one.
  int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
  if (!error) error = writeAllTo(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
  // Syncing before the rename keeps the final name from pointing at data that a power cut stopped
  // from reaching the disk.
  if (!error && ::fsync(fd) != 0) error = errno;
  // close stands first in the condition so that it runs after an earlier failure too, while
  // `error` keeps the first cause.
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temporary.constData(), QFile::encodeName(target.absoluteFilePath())) != 0)
    error = errno;
  if (error) {
    ::unlink(temporary.constData());
    reason = systemReason(error);
    return false;
  }
  // The new name survives a power cut only once the folder is synced too.
  (void)syncFolder(target.absolutePath());
  return true;
}

}  // namespace kestrine::trend
