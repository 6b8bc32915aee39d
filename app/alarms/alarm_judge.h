// Judges each logged row against the alarm rules, on the sampling thread: no allocation, no lock.
//
// How a row is judged, per alarm:
// - An empty cell (its device lost) or a value that is not finite judges nothing: the alarm keeps
//   its state and the last value for the next edge, but a hold under way is dropped, since the
//   condition was not seen to hold through the gap (a level starts its hold again on the next row
//   that shows it; an edge is not seen again).
// - rises / falls: raised on the row where the value goes from 0 to non-zero / non-zero to 0 (the
//   first row has no edge); cleared on the next judged row. With hold_ms the new level must stay
//   that long.
// - high / low: raised while the value is non-zero / zero.
// - above / below: raised while value > level / < level; cleared only once value <= level -
//   hysteresis / >= level + hysteresis.
// - hold_ms: the condition must hold on every judged row from the first that showed it until one
//   at least hold_ms later (the rows' elapsed times); the raise carries that row. Clearing never
//   waits.
#pragma once

#include <QStringList>
#include <cstdint>
#include <span>
#include <vector>

#include "alarms/alarm_rules.h"
#include "logging/log_layout.h"

namespace kestrine::alarms {

struct AlarmEvent {
  enum class Kind { Raised, Cleared };
  Kind kind = Kind::Raised;
  int alarm = 0;  // index into the rules given
  double elapsedMs = 0.0;
  double value = 0.0;

  bool operator==(const AlarmEvent&) const = default;
};

// The cell column (from 0) of `channel` in a run of `layout`, or -1 when the run does not log it.
int channelColumn(const ChannelRef& channel, const LogLayout& layout);

class AlarmJudge {
 public:
  AlarmJudge(const std::vector<AlarmRule>& rules, const LogLayout& layout);

  // Appends what this row raised and cleared, in alarm order; at most one event per alarm, so
  // `out` reserved for alarmCount() events never allocates here.
  void judge(double elapsedMs, std::span<const LogCell> cells, std::vector<AlarmEvent>& out);

  int alarmCount() const { return static_cast<int>(alarms_.size()); }
  bool active(int alarm) const { return alarms_[static_cast<std::size_t>(alarm)].active; }
  // -1 for an alarm whose channel this run does not log: it never raises.
  int column(int alarm) const { return alarms_[static_cast<std::size_t>(alarm)].column; }
  // The alarms that cannot work in this run, in Japanese.
  const QStringList& notes() const { return notes_; }

 private:
  struct State {
    When when = When::High;
    int column = -1;
    double level = 0.0;
    double clearBelow = 0.0;  // above: cleared at or under this
    double clearAbove = 0.0;  // below: cleared at or over this
    double holdMs = 0.0;
    bool active = false;
    bool seen = false;     // a value was judged (for edges)
    bool wasOn = false;    // the last judged value was non-zero
    bool holding = false;  // the condition (or the new level of an edge) holds since `since`
    double since = 0.0;
  };
  std::vector<State> alarms_;
  QStringList notes_;
};

}  // namespace kestrine::alarms
