// What the monitor windows show of publishing: a snapshot any thread can take.
#pragma once

#include <QString>
#include <cstdint>
#include <mutex>

namespace kestrine::publish {

struct PublishState {
  bool connected = false;
  // Why there is no connection: the broker's or the system's reason (empty while connecting).
  QString reason;
  uint64_t rowsWaiting = 0;
  uint64_t rowsGivenUp = 0;

  bool operator==(const PublishState&) const = default;
};

// The status line's text of a state.
QString publishStatusText(const PublishState& state);

class PublishStatus {
 public:
  void set(const PublishState& state) {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  PublishState snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  QString text() const { return publishStatusText(snapshot()); }

 private:
  // Written by the publisher thread, read by the window thread.
  mutable std::mutex mutex_;
  PublishState state_;
};

}  // namespace kestrine::publish
