// The publisher: a thread of its own that follows the run journal (the backlog reader) and sends
// its rows to the broker through libmosquitto, so sampling never waits for the network. It holds
// journal segments back (SegmentHold) from the moment it is made until it is destroyed.
//
// Threads: the libmosquitto client, the backlog and the messages in flight belong to the
// publisher thread alone (libmosquitto's callbacks run inside its loop call there). Other threads
// reach it through stop_ (atomic), the status snapshot and the backlog's hold.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "publish/publish_settings.h"
#include "publish/publish_status.h"

namespace kestrine::publish {

class Backlog;

class MqttPublisher {
 public:
  // Installs the segment hold at once (before the start-up recovery deletes anything) and
  // removes it when destroyed; the thread starts with start().
  MqttPublisher(PublishSettings settings, QString journalFolder, QString ledgerFolder);
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  void start();
  // Sends what it can within `grace`, says offline and ends the thread.
  void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));

  const PublishStatus& status() const { return status_; }
  std::shared_ptr<const PublishStatus> sharedStatus() const { return statusShared_; }

 private:
  void run();

  const PublishSettings settings_;
  std::unique_ptr<Backlog> backlog_;
  std::shared_ptr<PublishStatus> statusShared_;
  PublishStatus& status_;
  std::atomic<bool> stop_{false};
  std::chrono::milliseconds grace_{1000};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

// One connection attempt with the settings, for the settings window's test: empty when the
// broker accepted it, else the reason. Waits at most `timeout`.
Reason testConnection(const PublishSettings& settings, std::chrono::milliseconds timeout);

}  // namespace kestrine::publish
