#include "dialogs/setting_rules.h"

#include <QFileInfo>
#include <algorithm>

#include "workbook/numeric_text.h"
#include "common/trim_spaces.h"

namespace kestrine {

namespace {

constexpr int32_t kLogSamplingMax = 3'600'000;
constexpr int32_t kMaxStartBit = 8;
constexpr int32_t kMaxDataLength = 128;
constexpr int kChannels = 16;
constexpr int32_t kMaxRoundValue = 10;
constexpr int32_t kMinFontSize = 8;
constexpr int32_t kMaxFontSize = 64;

}  // namespace

int32_t wholeInRange(QStringView text, int32_t low, int32_t high, int32_t fallback) {
  const std::optional<int32_t> value = wholeNumberValue(text);
  return value && *value >= low && *value <= high ? *value : fallback;
}

double numberOr(QStringView text, double fallback) {
  return numericValue(text).value_or(fallback);
}

QString trimmedComment(const QString& text, qsizetype limit) {
  return trimSpaces(text).left(limit);
}

int32_t storedLogSampling(QStringView text) {
  return wholeInRange(text, 1, kLogSamplingMax, 1);
}

int32_t storedStartBit(QStringView text) {
  return wholeInRange(text, 1, kMaxStartBit, 1);
}

int32_t storedDataLength(QStringView text, int channel, int32_t startBit) {
  const int32_t length = wholeInRange(text, 1, kMaxDataLength, 0);
  if (length == 0) return 1;
  return std::min(length, (kChannels - channel) * 8 + 9 - startBit);
}

int32_t storedRoundValue(QStringView text) {
  return wholeInRange(text, 1, kMaxRoundValue, 1);
}

int32_t storedFontSize(QStringView text, int32_t fallback) {
  return wholeInRange(text, kMinFontSize, kMaxFontSize, fallback);
}

QString shownInRange(int32_t value, int32_t low, int32_t high) {
  return QString::number(value >= low && value <= high ? value : 0);
}

std::optional<QString> droppedFolder(const QList<QUrl>& urls) {
  if (urls.isEmpty() || !urls.first().isLocalFile()) return std::nullopt;
  const QString path = urls.first().toLocalFile();
  const QFileInfo item(path);
  QString folder;
  if (item.isDir())
    folder = path;
  else if (item.isFile())
    folder = item.absolutePath();
  else
    return std::nullopt;
  if (folder.endsWith(u'/')) folder.chop(1);
  return folder;
}

ProgramLogFolderCaption programLogFolderCaption(const QString& programFolder,
                                                const QString& logFolder, const QString& home) {
  if (logFolder == programFolder) return {QStringLiteral("実行ファイルのフォルダ内"), {}};
  QString shown = logFolder;
  if (!home.isEmpty() && home != QStringLiteral("/") && logFolder.startsWith(home + u'/'))
    shown = u'~' + logFolder.mid(home.size());
  return {QStringLiteral("ログフォルダ"), shown};
}

}  // namespace kestrine
