// How the settings dialogs turn what the operator typed or dropped into stored settings. A number
// box of the channel dialogs refuses a text it cannot store, with the reason; the logging period
// of the common dialog still becomes its default.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace kestrine {

inline constexpr qsizetype kChannelCommentLength = 50;
inline constexpr qsizetype kBitCommentLength = 30;
inline constexpr qsizetype kProbeCommentLength = 50;
inline constexpr qsizetype kPinCommentLength = 30;
inline constexpr int32_t kDigitalFontSizeDefault = 26;
inline constexpr int32_t kAnalogFontSizeDefault = 16;

// The whole number of the text (halves to even) when it lies in [low, high]; fallback otherwise.
int32_t wholeInRange(QStringView text, int32_t low, int32_t high, int32_t fallback);

// The number of the text; fallback when it is not numeric.
double numberOr(QStringView text, double fallback);

// Blanks removed at both ends, then cut to its first `limit` characters.
QString trimmedComment(const QString& text, qsizetype limit);

// A unit box's text as a unit: blanks at both ends dropped; none when it is no unit.
QString storedUnit(const QString& text);

// Logging period in milliseconds, 1 to 3600000; anything else stores 1.
int32_t storedLogSampling(QStringView text);

// The number boxes of the channel dialogs. Factor is a multiplier or an addend.
enum class NumberBox { StartBit, DataLength, Factor, RoundDigit, FontSize };

// Why the text cannot be stored from a box of that kind ("数値を入力", "8～64を入力"); empty when
// it can. A whole-number box takes any numeric text that rounds (halves to even) into its range.
QString numberRefusal(NumberBox box, QStringView text);

// The start bit, counted from 1 (1 to 8); anything else stores 1.
int32_t storedStartBit(QStringView text);

// Bit length 1 to 128, no longer than the bits from the start bit of this channel to the end of
// the last channel; anything else stores 1.
int32_t storedDataLength(QStringView text, int channel, int32_t startBit);

// Rounding digit 1 to 10; anything else stores 1.
int32_t storedRoundValue(QStringView text);

// Font size 8 to 64; anything else stores the dialog's default.
int32_t storedFontSize(QStringView text, int32_t fallback);

// A stored start bit as its box shows it; "0" when it is none of 1 to 8.
QString shownStartBit(int32_t stored);
// What the box's label says of a text it takes: the start bit's name as the panels and logs give
// it ("= b2 から" for 3); empty for the other boxes.
QString numberHint(NumberBox box, QStringView text);
// A stored bit length as its box shows it; empty when out of 1 to 128.
QString shownDataLength(int32_t stored);

// The folder a drop names: the first dropped item's folder when it is a file, the item itself
// when it is a folder, without a trailing separator. Nothing when no local file or folder came.
std::optional<QString> droppedFolder(const QList<QUrl>& urls);

// How the first log-folder option reads. It keeps its words while it means the program's folder;
// when the settings are the user's it names the user's log folder, with the home folder as "~".
struct ProgramLogFolderCaption {
  QString option;
  QString folder;  // empty: the option's words alone

  bool operator==(const ProgramLogFolderCaption&) const = default;
};
ProgramLogFolderCaption programLogFolderCaption(const QString& programFolder,
                                                const QString& logFolder, const QString& home);

}  // namespace kestrine
