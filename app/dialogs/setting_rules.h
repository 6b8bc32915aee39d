// How the settings dialogs turn what the operator typed or dropped into stored settings. Bad input
// never fails: it becomes the field's default.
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

// Logging period in milliseconds, 1 to 3600000; anything else stores 1.
int32_t storedLogSampling(QStringView text);

// Start bit 1 to 8; anything else stores 1.
int32_t storedStartBit(QStringView text);

// Bit length 1 to 128, no longer than the bits from the start bit of this channel to the end of
// the last channel; anything else stores 1.
int32_t storedDataLength(QStringView text, int channel, int32_t startBit);

// Rounding digit 1 to 10; anything else stores 1.
int32_t storedRoundValue(QStringView text);

// Font size 8 to 64; anything else stores the dialog's default.
int32_t storedFontSize(QStringView text, int32_t fallback);

// A stored start bit or bit length as its box shows it: "0" when out of [low, high].
QString shownInRange(int32_t value, int32_t low, int32_t high);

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
