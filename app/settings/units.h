// The units of the values: one text per digital value channel (16) and per analog input (8 probes
// x 6), kept in units.conf beside config.dat, never in the three settings records, so that those
// files keep their bytes.
//
// units.conf is UTF-8 text, one entry a line:
//   # comment (also ;)
//   [digital]
//   ch0=V               channels ch0 to ch15
//   [analog]
//   probe0.in1=℃        probes probe0 to probe7, inputs in1 to in6
// Blanks around keys and units are dropped; an empty unit is none. A unit that breaks the rules of
// isUnitText, an unknown section or key is passed over with a note; a file that is not such text
// (not UTF-8, control characters, a line of no known form) or larger than kUnitsFileCap is ignored
// whole with a note.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>

namespace kestrine {

inline constexpr const char* kUnitsFileName = "units.conf";
inline constexpr qsizetype kUnitLength = 16;
// Far above the longest file of 64 entries.
inline constexpr qsizetype kUnitsFileCap = 64 * 1024;

// At most kUnitLength characters, none of them a control character or a line break; no comma
// (a CSV field would split), no square bracket (titles carry the unit as "ch0 [V]").
bool isUnitText(QStringView text);

struct Units {
  static constexpr int kChannels = 16;
  static constexpr int kProbes = 8;
  static constexpr int kInputsPerProbe = 6;
  static constexpr int kInputs = kProbes * kInputsPerProbe;

  // Digital value channel ch, and analog pin 6 x probe + input (input counted from 0).
  std::array<QString, kChannels> digital;
  std::array<QString, kInputs> analog;

  // Empty outside the arrays.
  QString channel(int ch) const;
  QString pin(int pin) const;
  bool isEmpty() const;

  bool operator==(const Units&) const = default;
};

// A title or name with its unit as the logs, the trend and the views give it: "ch0 [V]"; the
// title alone without one.
QString titleWithUnit(const QString& title, const QString& unit);

// What units.conf holds for these units: the sections with their set entries only.
QByteArray unitsFileText(const Units& units);
// The units of a file's text; `notes` gets one line for each entry passed over, or for the file
// ignored whole (no units then).
Units parseUnitsFile(QByteArrayView text, QStringList* notes = nullptr);

// Reads units.conf without blocking on whatever has its name (a FIFO, a device): a regular file
// of at most kUnitsFileCap bytes. A missing file gives no units and no note; every other refusal
// gives no units and notes why.
Units readUnitsFile(const QString& path, QStringList* notes = nullptr);
// Written under a temporary name in its folder, synced, renamed over the old file and the folder
// synced: the old file stays whole until the new one is. False with the reason on failure.
bool writeUnitsFile(const QString& path, const Units& units, QString* error = nullptr);

}  // namespace kestrine
