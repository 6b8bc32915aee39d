// The least a read of many boards on the clock can do: every 1 ms tick a port-read request goes
// to each board that has fewer than two requests out, tagged with the tick, and replies are taken
// as they come in between. A tick whose request reached every board and was answered by every
// board is a pass. Beside the program in one bench run, on the same simulated boards and under
// the same load, it tells what the program's own rows per second should be held to: a pass that
// waits for the slowest of its replies before the next one starts cannot reach it.
#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "hid/hid.h"
#include "orv_usb_io/protocol.h"

namespace kestrine::bench {

class PipelinedLoop {
 public:
  // Opens every simulated board in `folder` (the simulator's socket folder).
  explicit PipelinedLoop(const std::string& folder) {
    setenv("KESTRINE_HID_SIM_DIR", folder.c_str(), 1);
    const std::optional<std::vector<std::string>> paths = hid::enumerate_devices();
    if (!paths) return;
    for (const std::string& path : *paths) {
      const std::optional<hid::DeviceInfo> device = hid::open_device(path);
      if (!device) continue;
      boards_.push_back({device->handle, device->output_report_length});
    }
  }
  ~PipelinedLoop() {
    for (const Board& board : boards_) hid::close_device(board.fd);
  }
  PipelinedLoop(const PipelinedLoop&) = delete;
  PipelinedLoop& operator=(const PipelinedLoop&) = delete;

  std::size_t boards() const { return boards_.size(); }

  // Passes per second over `seconds`.
  double rate(double seconds) {
    using Clock = std::chrono::steady_clock;
    constexpr int kDepth = 2;
    constexpr auto kTick = std::chrono::milliseconds(1);
    const std::size_t n = boards_.size();
    if (n == 0) return 0.0;
    // By tag (the tick's low byte): requests sent and replies taken. Two ticks share a tag only
    // 256 ticks apart, long after a board with at most two requests out has answered both.
    std::array<std::size_t, 256> sent{};
    std::array<std::size_t, 256> answered{};
    std::vector<int> out(n, 0);
    std::vector<pollfd> watch(n);
    for (std::size_t i = 0; i < n; ++i) watch[i] = {boards_[i].fd, POLLIN, 0};
    long passes = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point due = start;
    for (uint32_t tick = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++tick) {
      const auto tag = static_cast<uint8_t>(tick);
      sent[tag] = 0;
      answered[tag] = 0;
      const hid::Payload request = usbio::make_request(usbio::kPortReadHead, tag);
      for (std::size_t i = 0; i < n; ++i) {
        if (out[i] >= kDepth) continue;
        if (hid::send_request(boards_[i].fd, request, boards_[i].outLen)) continue;
        ++out[i];
        ++sent[tag];
      }
      due += kTick;
      // Replies until the next tick is due.
      for (Clock::time_point now = Clock::now(); now < due; now = Clock::now()) {
        const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(due - now);
        const timespec limit{static_cast<time_t>(wait.count() / 1'000'000'000),
                             static_cast<long>(wait.count() % 1'000'000'000)};
        if (ppoll(watch.data(), n, &limit, nullptr) <= 0) continue;
        for (std::size_t i = 0; i < n; ++i) {
          if (!(watch[i].revents & POLLIN)) continue;
          std::array<uint8_t, hid::kReportLength> report{};
          std::size_t length = 0;
          while (hid::read_report(boards_[i].fd, report, 0, &length) == hid::ReadResult::kReport &&
                 length > hid::kTagOffset + 1) {
            const uint8_t replyTag = report[hid::kTagOffset + 1];
            if (out[i] > 0) --out[i];
            if (++answered[replyTag] == n && sent[replyTag] == n) ++passes;
          }
        }
      }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return passes / elapsed;
  }

 private:
  struct Board {
    int fd;
    int32_t outLen;
  };
  std::vector<Board> boards_;
};

}  // namespace kestrine::bench
