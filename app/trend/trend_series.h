// What a trend plots: one series per digital channel value, analog pin or input bit, in the
// column order of the live rows or of the log's rows.
#pragma once

#include <QString>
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
  // 0x00BBGGRR from the settings; -1 when the source has none (a log file).
  int32_t colour = -1;

  bool logic() const { return kind == Kind::Bit; }
  bool operator==(const SeriesInfo&) const = default;
};

using SeriesList = std::vector<SeriesInfo>;

// "ch3", "ch3 b5", "Ch1-4": the names the CSV logs give their columns.
QString seriesName(SeriesInfo::Kind kind, int device, int sub);
// The name of the board (or probe) a series belongs to: "ch3", or "2台目" where the log does not
// number its devices.
QString deviceName(const SeriesInfo& series);
// Whether runs of the two view modes list the same series: the probes' inputs in view 4, the
// boards' values and bits in the others.
bool listsSameSeries(int viewA, int viewB);

}  // namespace kestrine::trend
