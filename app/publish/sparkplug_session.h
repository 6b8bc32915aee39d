// A Sparkplug B edge node's session on one connection: the message seq, which devices are born,
// and the messages each backlog message becomes (births, data, deaths) in the order they must
// be sent. Lives on the publisher thread.
//
// A device is born by its first row with a value, with that row's values; an empty cell of a
// born device is a null metric; the device dies only once it has given no value for longer than
// a device can stay silent before the sampling counts it lost (its LED turns magenta), or when
// the run ends and another begins. The journal keeps no lost mark, so the rule is applied to the
// rows' times.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "publish/backlog.h"

namespace kestrine::publish::sparkplug {

// One MQTT message.
struct Wire {
  QByteArray topic;
  std::string payload;
  int qos = 1;
  bool retain = false;
};

// Milliseconds of rows without a value of a device after which it was surely lost: the
// sampling's longest reply deadline and its further misses up to the lost count, and a logging
// period on either side for where a late value lands.
double lostSilenceMs(const LogLayout& layout);

class EdgeNode {
 public:
  EdgeNode(QString group, QString station);

  // The NBIRTH (seq 0, QoS 0) after a connect (`connected`: rows taken before `nowMs` were taken
  // while the node was offline) or on a host's rebirth command; every device is born again by
  // its next value.
  Wire birth(uint64_t nowMs, uint64_t bdSeq, bool connected);
  // The messages of one backlog message, appended to `out`.
  void encode(const Outgoing& message, uint64_t nowMs, std::vector<Wire>& out);

 private:
  enum class State { Unborn, Alive, Dead };
  struct Device {
    State state = State::Unborn;
    // The elapsed time of the device's last row with a value.
    double lastSeen = 0.0;
  };

  uint64_t nextSeq();
  QByteArray deviceTopic(const char* type, int device) const;
  void changeRun(const Outgoing& message, uint64_t nowMs, std::vector<Wire>& out);

  QString group_;
  QString station_;
  uint64_t seq_ = 0;
  uint64_t onlineSinceMs_ = 0;
  QString runId_;
  std::shared_ptr<const LogLayout> layout_;
  uint64_t runStartMs_ = 0;
  double lostSilence_ = 0.0;
  std::vector<Device> devices_;
  std::vector<QByteArray> dataTopics_;
};

}  // namespace kestrine::publish::sparkplug
