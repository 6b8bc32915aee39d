// The alarm settings: alarms.conf (INI) beside config.dat. Each [alarm.<name>] group is one alarm
// on one logged column; an optional [capture] group names the alarm that starts a capture.
// Read through the bounded reader; a bad line or entry is named with its line number and the
// rest still works.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace kestrine::alarms {

enum class When { Rises, Falls, High, Low, Above, Below };

struct AlarmRule {
  QString name;
  // io<N>.b<K>, ch<N> or probe<P>.in<K>, as written by canonicalChannel.
  QString channel;
  When when = When::High;
  double level = 0.0;
  double hysteresis = 0.0;
  int holdMs = 0;
  QString message;
  bool sound = false;

  bool operator==(const AlarmRule&) const = default;
};

struct CaptureRule {
  QString start;
  double preS = 0.0;
  double postS = 0.0;

  bool operator==(const CaptureRule&) const = default;
};

struct AlarmSettings {
  std::vector<AlarmRule> alarms;
  std::optional<CaptureRule> capture;
  // What was refused, in Japanese ("alarms.conf 12 行目: …"), for the operator.
  QStringList notes;
};

// A logged column as an alarm names it. Devices count from 0 as the log's titles do; a probe's
// inputs count from 1.
struct ChannelRef {
  enum class Kind { Bit, Channel, Probe };
  Kind kind = Kind::Bit;
  int device = 0;
  int index = 0;  // the bit (0..7), 0 for a channel, the input (1..6)

  bool operator==(const ChannelRef&) const = default;
};
std::optional<ChannelRef> parseChannel(const QString& text);
QString canonicalChannel(const ChannelRef& ref);

// Limits: a day for a hold, a capture's windows.
inline constexpr int kMostHoldMs = 86'400'000;
inline constexpr double kMostCaptureS = 86'400.0;

// alarms.conf in the settings folder of this process.
QString defaultAlarmsConfPath();

// A missing file gives no alarms and no notes. A file that is no regular file, larger than the
// settings cap or unreadable gives no alarms and one note. Never throws.
AlarmSettings loadAlarmSettings(const QString& path);
// The text loadAlarmSettings reads back to the same rules; alarms whose names it could not read
// back are refused by saveAlarmSettings.
QByteArray alarmSettingsText(const AlarmSettings& settings);
// Written under a temporary name, synced, then renamed; false with `error` set on failure or for
// an alarm name that cannot be a group name.
bool saveAlarmSettings(const QString& path, const AlarmSettings& settings, QString* error);
// A name usable after "alarm.": not empty, no surrounding spaces, none of []/\%;#=",
// and no control character.
bool validAlarmName(const QString& name);

}  // namespace kestrine::alarms
