// What the monitor windows show of publishing: a snapshot any thread can take.
#pragma once

#include <QString>
#include <cstdint>
#include <mutex>
#include <string>

namespace kestrine::publish {

// Why something failed: in the operator's words, and in the broker's or the system's own.
struct Reason {
  QString shown;
  QString system;

  bool isEmpty() const { return shown.isEmpty(); }
  bool operator==(const Reason&) const = default;
};

struct PublishState {
  bool connected = false;
  // Why there is no connection, in Japanese (empty while connecting), and in the broker's or the
  // system's words.
  QString reason;
  QString detail;
  uint64_t rowsWaiting = 0;
  uint64_t rowsGivenUp = 0;

  bool operator==(const PublishState&) const = default;
};

// A state in one line, for a terminal: the reason in both words.
QString publishStatusText(const PublishState& state);

class PublishStatus {
 public:
  // The reason is kept as bytes of its own: a QString shared between the two threads would meet
  // in Qt's reference count, which ThreadSanitizer cannot see into.
  void set(const PublishState& state) {
    std::string reason = state.reason.toStdString();
    std::string detail = state.detail.toStdString();
    std::lock_guard lock(mutex_);
    connected_ = state.connected;
    reason_ = std::move(reason);
    detail_ = std::move(detail);
    rowsWaiting_ = state.rowsWaiting;
    rowsGivenUp_ = state.rowsGivenUp;
  }
  PublishState snapshot() const {
    std::lock_guard lock(mutex_);
    return {connected_, QString::fromStdString(reason_), QString::fromStdString(detail_),
            rowsWaiting_, rowsGivenUp_};
  }

 private:
  // Written by the publisher thread, read by the window thread.
  mutable std::mutex mutex_;
  bool connected_ = false;
  std::string reason_;
  std::string detail_;
  uint64_t rowsWaiting_ = 0;
  uint64_t rowsGivenUp_ = 0;
};

}  // namespace kestrine::publish
