/*
 * Turns batches of log rows into the ordered Sparkplug messages of one edge node, following each
 * device through unborn, alive and dead. birth() opens a session: it restarts the sequence and
 * makes the devices unborn, so their next values bring a DBIRTH first. encode() switches runs when
 * needed, then emits births, data and deaths. Each message takes its number as it is appended, so
 * `out` must be sent in its order.
 */
#include "sparkplug_session.h"

#include <algorithm>
#include <limits>

#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "publish/json_payload.h"
#include "publish/sparkplug_payload.h"

namespace kestrine::publish::sparkplug {

namespace {

// The sampling's reply deadline at its longest, and the bound of each further miss.
constexpr double kLongestDeadlineMs = 250.0;
constexpr double kMissIntervalMs = 250.0;
// Rows are stamped in whole milliseconds of a clock the deadlines do not read.
constexpr double kMarginMs = 20.0;

}  // namespace

double lostSilenceMs(const LogLayout& layout) {
  const int32_t lostAfter =
      layout.kind == LogLayout::Kind::Analog ? ORV_USB_Probe::lostAfter() : USB_IO_IF::lostAfter();
  // The first miss costs the full deadline, each further one another interval. With lostAfter 3
  // and a period of 100 ms: 250 + 2 * 250 + 200 + 20 = 970 ms.
  return kLongestDeadlineMs + std::max(0, lostAfter - 1) * kMissIntervalMs +
         2.0 * std::max(0, layout.loggingPeriod) + kMarginMs;
}

EdgeNode::EdgeNode(QString group, QString station)
    : group_(std::move(group)), station_(std::move(station)) {}

// Call exactly once per message, as each call uses up a number; after 255 comes 0.
uint64_t EdgeNode::nextSeq() {
  const uint64_t current = seq_;
  seq_ = (seq_ + 1) % 256;
  return current;
}

// Reads layout_, so a run must have been set.
QByteArray EdgeNode::deviceTopic(const char* type, int device) const {
  return topic(group_, type, station_, deviceId(*layout_, device)).toUtf8();
}

Wire EdgeNode::birth(uint64_t nowMs, uint64_t bdSeq, bool connected) {
  // A birth repeated within a connection keeps the earlier time, so rows taken since then do not
  // turn historical.
  if (connected) onlineSinceMs_ = nowMs;
  seq_ = 0;
  // The devices stay listed, and no DDEATH is sent for them.
  for (Device& device : devices_) device.state = State::Unborn;
  // Sparkplug asks QoS 0 of every message but the will.
  return {topic(group_, "NBIRTH", station_).toUtf8(), nbirth(nowMs, nextSeq(), bdSeq), 0};
}

void EdgeNode::changeRun(const Outgoing& message, uint64_t nowMs, std::vector<Wire>& out) {
  // The old run's devices must die before layout_ is replaced, because their topics are built from
  // it.
  if (layout_) {
    for (int d = 0; d < static_cast<int>(devices_.size()); ++d)
      if (devices_[static_cast<std::size_t>(d)].state == State::Alive)
        out.push_back({deviceTopic("DDEATH", d), ddeath(nowMs, nextSeq())});
  }
  runId_ = message.runId;
  layout_ = message.layout;
  const QDateTime start = runStartTime(message.runId);
  runStartMs_ = start.isValid() ? static_cast<uint64_t>(start.toMSecsSinceEpoch()) : 0;
  lostSilence_ = lostSilenceMs(*layout_);
  devices_.assign(static_cast<std::size_t>(deviceCount(*layout_)), Device{});
  // Data topics are built once per run, as they are needed for batch after batch.
  dataTopics_.clear();
  for (int d = 0; d < static_cast<int>(devices_.size()); ++d)
    dataTopics_.push_back(deviceTopic("DDATA", d));
}

void EdgeNode::encode(const Outgoing& message, uint64_t nowMs, std::vector<Wire>& out) {
  if (!message.layout) return;
  if (!layout_ || runId_ != message.runId) changeRun(message, nowMs, out);
  // Run information can still have changed the run above, but brings no rows.
  if (message.kind == Outgoing::Kind::RunInfo || !message.rows) return;
  // A view into the message's rows, not a copy: rowBegin + count must lie within them.
  const std::span<const JournalRow> rows(message.rows->data() + message.rowBegin,
                                         message.batch.count);
  const LogLayout& layout = *layout_;
  // Rows sent a second time, and rows taken while the node was offline, are not current.
  const uint64_t historicalBefore =
      message.resent ? std::numeric_limits<uint64_t>::max() : onlineSinceMs_;
  for (int d = 0; d < static_cast<int>(devices_.size()); ++d) {
    Device& device = devices_[static_cast<std::size_t>(d)];
    // rows.size() stands for "no span open"; otherwise this is the first row not yet sent.
    std::size_t spanStart = rows.size();
    const auto flush = [&](std::size_t end) {
      if (spanStart >= end) return;
      out.push_back({dataTopics_[static_cast<std::size_t>(d)],
                     ddata(nowMs, nextSeq(), runStartMs_, layout, d,
                           rows.subspan(spanStart, end - spanStart), historicalBefore)});
      spanStart = rows.size();
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const JournalRow& row = rows[i];
      // The DBIRTH carries this row's values itself, so the row is left out of the data. For a
      // dead device with row 0 empty and rows 1 to 4 filled: nothing for row 0, a DBIRTH from row
      // 1, one DDATA with rows 2 to 4.
      if (hasValue(layout, d, row)) {
        if (device.state != State::Alive) {
          flush(i);
          const uint64_t stamp = runStartMs_ + static_cast<uint64_t>(std::max(0.0, row.time));
          out.push_back({deviceTopic("DBIRTH", d), dbirth(nowMs, nextSeq(), layout, d, &row, stamp,
                                                          stamp < historicalBefore)});
          device.state = State::Alive;
          device.lastSeen = row.time;
          continue;
        }
        device.lastSeen = row.time;
      } else if (device.state != State::Alive) {
        continue;
      } else if (row.time - device.lastSeen > lostSilence_) {
        // Earlier rows go out first, so their numbers precede the DDEATH; the row that revealed
        // the loss is not sent.
        flush(i);
        out.push_back({deviceTopic("DDEATH", d), ddeath(nowMs, nextSeq())});
        device.state = State::Dead;
        continue;
      }
      // A row without values also joins while the silence is short, and goes out as nulls.
      if (spanStart == rows.size()) spanStart = i;
    }
    // Sends what is open at the batch's end. State and lastSeen stay, so a silence is measured
    // across batches.
    flush(rows.size());
  }
}

}  // namespace kestrine::publish::sparkplug
