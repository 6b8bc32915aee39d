// What a trend plots: one series per digital channel value, analog pin or input bit, in the
// column order of the live rows or of the log's rows.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace kestrine::trend {

struct SeriesInfo {
  enum class Kind { ChannelValue, Bit, Pin };

  Kind kind = Kind::ChannelValue;
  // Channel (0..15) or probe (0..7) the series belongs to.
  int device = 0;
  // False when the log does not number its devices (the bit and analog workbooks): `device` is
  // then only the device's place among the logged ones, and no device's settings apply.
  bool deviceNumbered = true;
  // Bit 0..7 of the channel, or input 1..6 of the probe; 0 for a channel value.
  int sub = 0;
  QString name;
  QString comment;
  // "V", "℃": from the settings live, from the column titles of a log; empty when none.
  QString unit;
  // 0x00BBGGRR from the settings; -1 when the source has none (a log file).
  int32_t colour = -1;

  bool logic() const { return kind == Kind::Bit; }
  bool operator==(const SeriesInfo&) const = default;
};

using SeriesList = std::vector<SeriesInfo>;

// "ch3", "ch3 b5", "Ch1-4": the names the CSV logs give their columns.
QString seriesName(SeriesInfo::Kind kind, int device, int sub);
// "ch3 [V]": the name with the unit, where the series has one.
QString nameWithUnit(const SeriesInfo& series);
// A column title of a log split into its name and its unit: "ch3 [V]" gives "ch3" and "V"; a
// title without a unit, or with one that units.conf could not hold, gives itself and no unit.
QStringView titleName(QStringView title, QString* unit);
// The name of the board (or probe) a series belongs to: "ch3", or "2台目" where the log does not
// number its devices.
QString deviceName(const SeriesInfo& series);
// Whether runs of the two view modes list the same series: the probes' inputs in view 4, the
// boards' values and bits in the others.
bool listsSameSeries(int viewA, int viewB);

}  // namespace kestrine::trend
