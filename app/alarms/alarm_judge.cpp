/*
 * Decides row by row when alarms are raised and cleared. The constructor resolves each rule's
 * channel text to a cell column through channelColumn and works out the clearing thresholds, so
 * judge parses no text. For every alarm with a column, judge reads the cell, derives a raising and
 * a clearing condition, and moves the alarm's State between idle, holding and active. That State
 * carries over to the next row, so rows must be fed in time order.
 */
#include "alarm_judge.h"

#include <cmath>

namespace kestrine::alarms {

int channelColumn(const ChannelRef& channel, const LogLayout& layout) {
  using Kind = LogLayout::Kind;
  const bool fits = (channel.kind == ChannelRef::Kind::Bit && layout.kind == Kind::Bit) ||
                    (channel.kind == ChannelRef::Kind::Channel && layout.kind == Kind::Channel) ||
                    (channel.kind == ChannelRef::Kind::Probe && layout.kind == Kind::Analog);
  if (!fits) return -1;
  const qsizetype group = layout.devices.indexOf(channel.device);
  if (group < 0) return -1;
  int width = 1, offset = 0;
  if (layout.kind == Kind::Bit) {
    width = 8;
    offset = channel.index;
  } else if (layout.kind == Kind::Analog) {
    // A probe's inputs sit side by side in its device's group. With groupWidth 6, input 3 of the
    // second device lands in 1 * 6 + 2 = 8. An offset past the width would fall into the next
    // device's cells, so it is refused.
    width = std::max(1, layout.groupWidth);
    offset = channel.index - 1;
    if (offset >= width) return -1;
  }
  const qsizetype column = group * width + offset;
  return column < layout.cells ? static_cast<int>(column) : -1;
}

AlarmJudge::AlarmJudge(const std::vector<AlarmRule>& rules, const LogLayout& layout) {
  alarms_.reserve(rules.size());
  for (const AlarmRule& rule : rules) {
    State state;
    state.when = rule.when;
    state.level = rule.level;
    state.clearBelow = rule.level - rule.hysteresis;
    state.clearAbove = rule.level + rule.hysteresis;
    state.holdMs = rule.holdMs;
    if (const auto ref = parseChannel(rule.channel)) state.column = channelColumn(*ref, layout);
    if (state.column < 0)
      notes_ << QStringLiteral("アラーム %1: %2 はこのログにないため判定しません")
                    .arg(rule.name, rule.channel);
    // An alarm without a column is kept too, so that its index here stays equal to its index in
    // the rules, which the events report.
    alarms_.push_back(state);
  }
}

void AlarmJudge::judge(double elapsedMs, std::span<const LogCell> cells,
                       std::vector<AlarmEvent>& out) {
  const auto size = static_cast<int>(cells.size());
  for (std::size_t i = 0; i < alarms_.size(); ++i) {
    State& a = alarms_[i];
    if (a.column < 0) continue;
    if (a.column >= size || !cells[static_cast<std::size_t>(a.column)].present ||
        !std::isfinite(cells[static_cast<std::size_t>(a.column)].value)) {
      a.holding = false;
      continue;
    }
    const double value = cells[static_cast<std::size_t>(a.column)].value;
    const bool on = value != 0.0;
    const auto report = [&](AlarmEvent::Kind kind) {
      out.push_back({kind, static_cast<int>(i), elapsedMs, value});
    };
    // Whether the raising condition holds on this row, and (while active) whether it clears.
    bool condition = false;
    bool clears = false;
    switch (a.when) {
      case When::Rises:
      case When::Falls: {
        const bool level = a.when == When::Rises ? on : !on;
        const bool edge = a.seen && a.wasOn != on && level;
        // An edge starts a hold; the new level must last through it.
        if (edge) {
          a.holding = true;
          a.since = elapsedMs;
        } else if (!level) {
          a.holding = false;
        }
        condition = a.holding;
        clears = true;
        break;
      }
      case When::High:
        condition = on;
        clears = !on;
        break;
      case When::Low:
        condition = !on;
        clears = on;
        break;
      case When::Above:
        // With level 50 and hysteresis 5, 51 raises, 47 keeps it up and 45 clears.
        condition = value > a.level;
        clears = value <= a.clearBelow;
        break;
      case When::Below:
        condition = value < a.level;
        clears = value >= a.clearAbove;
        break;
    }
    a.seen = true;
    a.wasOn = on;
    if (a.active) {
      if (clears) {
        a.active = false;
        report(AlarmEvent::Kind::Cleared);
      }
      if (a.when == When::Rises || a.when == When::Falls) a.holding = false;
      continue;
    }
    if (!condition) {
      a.holding = false;
      continue;
    }
    // Level conditions start their hold here; an edge has already set since on its own row. With
    // holdMs 200, a condition first seen at 100 is raised on the first row at 300 or later; with
    // 0, on the same row.
    if (!a.holding) {
      a.holding = true;
      a.since = elapsedMs;
    }
    if (elapsedMs - a.since >= a.holdMs) {
      a.active = true;
      a.holding = false;
      report(AlarmEvent::Kind::Raised);
    }
  }
}

}  // namespace kestrine::alarms
