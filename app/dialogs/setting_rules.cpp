/*
 * Converts between the text in the setting boxes and the values that are stored, in both
 * directions. numberRefusal and numberHint judge a text while it is in the box, the stored
 * functions turn it into a value that fits its range, and the shown functions turn a stored value
 * back into text. The whole-number paths share wholeNumberValue and the limits below, so a box and
 * its storage agree on what fits. The last two functions deal with log folders and do not depend
 * on the number rules.
 */
#include "dialogs/setting_rules.h"

#include <QFileInfo>
#include <algorithm>

#include "common/trim_spaces.h"
#include "settings/units.h"
#include "workbook/numeric_text.h"

namespace kestrine {

namespace {

constexpr int32_t kLogSamplingMax = 3'600'000;
constexpr int32_t kLastStartBit = 8;
constexpr int32_t kMaxDataLength = 128;
constexpr int kChannels = 16;
constexpr int32_t kMaxRoundValue = 10;
constexpr int32_t kMinFontSize = 8;
constexpr int32_t kMaxFontSize = 64;

struct WholeRange {
  int32_t low;
  int32_t high;
};

// Nothing: any number.
std::optional<WholeRange> rangeOf(NumberBox box) {
  switch (box) {
    case NumberBox::StartBit:
      return WholeRange{1, kLastStartBit};
    case NumberBox::DataLength:
      return WholeRange{1, kMaxDataLength};
    case NumberBox::RoundDigit:
      return WholeRange{1, kMaxRoundValue};
    case NumberBox::FontSize:
      return WholeRange{kMinFontSize, kMaxFontSize};
    // Leaving the switch means no whole-number range. A NumberBox added without its own case would
    // also end here and accept any numeric text.
    case NumberBox::Factor:
      break;
  }
  return std::nullopt;
}

// A stored value the box cannot take shows as "0", which the box then refuses.
QString shownInRange(int64_t value, int64_t low, int64_t high) {
  return value >= low && value <= high ? QString::number(value) : QStringLiteral("0");
}

}  // namespace

QString numberRefusal(NumberBox box, QStringView text) {
  const std::optional<WholeRange> range = rangeOf(box);
  if (!range) return numericValue(text) ? QString() : QStringLiteral("数値を入力");
  const std::optional<int32_t> value = wholeNumberValue(text);
  // The range is checked after rounding, so "8.5" passes as start bit 8 while "0.5" becomes 0 and
  // is refused.
  if (value && *value >= range->low && *value <= range->high) return {};
  return QStringLiteral("%1～%2を入力").arg(range->low).arg(range->high);
}

int32_t wholeInRange(QStringView text, int32_t low, int32_t high, int32_t fallback) {
  const std::optional<int32_t> value = wholeNumberValue(text);
  return value && *value >= low && *value <= high ? *value : fallback;
}

double numberOr(QStringView text, double fallback) {
  return numericValue(text).value_or(fallback);
}

QString trimmedComment(const QString& text, qsizetype limit) {
  // Trimming comes first so that leading blanks do not use up the limit. The cut can still leave a
  // blank at the end: "ab cd" with limit 3 gives "ab ".
  return trimSpaces(text).left(limit);
}

QString storedUnit(const QString& text) {
  const QString unit = text.trimmed();
  return isUnitText(unit) ? unit : QString();
}

int32_t storedLogSampling(QStringView text) {
  return wholeInRange(text, 1, kLogSamplingMax, 1);
}

int32_t storedStartBit(QStringView text) {
  return wholeInRange(text, 1, kLastStartBit, 1);
}

int32_t storedDataLength(QStringView text, int channel, int32_t startBit) {
  // 0 lies outside the accepted range, so it can mark an unusable text without being mistaken for
  // a length.
  const int32_t length = wholeInRange(text, 1, kMaxDataLength, 0);
  if (length == 0) return 1;
  // For channel 16 and start bit 3 the limit is 0 + 9 - 3 = 6, the bits 3 to 8. Channel 1 with
  // start bit 1 gives 120 + 8 = 128, the full length.
  return std::min(length, (kChannels - channel) * 8 + 9 - startBit);
}

int32_t storedRoundValue(QStringView text) {
  return wholeInRange(text, 1, kMaxRoundValue, 1);
}

int32_t storedFontSize(QStringView text, int32_t fallback) {
  return wholeInRange(text, kMinFontSize, kMaxFontSize, fallback);
}

QString shownStartBit(int32_t stored) {
  return shownInRange(stored, 1, kLastStartBit);
}

QString numberHint(NumberBox box, QStringView text) {
  // An empty refusal proves that the text has a whole number, which the dereference below relies
  // on.
  if (box != NumberBox::StartBit || !numberRefusal(box, text).isEmpty()) return {};
  // The box counts the bits from 1; the panels, the LEDs and the logs name them b0 to b7.
  return QStringLiteral("= b%1 から").arg(*wholeNumberValue(text) - 1);
}

QString shownDataLength(int32_t stored) {
  return shownInRange(stored, 1, kMaxDataLength);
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
  // The added slash keeps a home of "/home/op" from matching "/home/operator". The folder
  // "/home/op/logs" loses its first 8 characters and shows as "~/logs".
  if (!home.isEmpty() && home != QStringLiteral("/") && logFolder.startsWith(home + u'/'))
    shown = u'~' + logFolder.mid(home.size());
  return {QStringLiteral("ログフォルダ"), shown};
}

}  // namespace kestrine
