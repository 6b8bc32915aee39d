// The overlapped read cycles of both device libraries against the same cycles made one device
// after another, the ways of writing the requests against each other, and the pass rate of healthy
// boards once one falls silent, over simulated devices. What is compared takes turns within one
// run, so each sees the same load of the machine; each figure is the min / median / max over the
// rounds, beside its target.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/figures.h"
#include "orv_usb_io/digital_io.h"
#include "orv_usb_io/orv_usb_io.h"
#include "orv_usb_io/overlap.h"
#include "orv_usb_probe/orv_usb_probe.h"
#include "orv_usb_probe/probe_io.h"
#include "tests/support/simulated_devices.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrine::test::SimulatedDevices;
using kestrine::usbio::CycleOptions;
using kestrine::usbio::Deadlines;
using kestrine::usbio::Exchanging;
using kestrine::usbio::WritePath;

constexpr int kRounds = 9;
constexpr auto kRoundLength = std::chrono::milliseconds(300);
constexpr int kBoards = 16;
constexpr int kProbes = 8;
constexpr int kPins = 6;
constexpr int kSilentPasses = 5;

// One pass of a read cycle; false when some device did not answer in it.
using Pass = std::function<bool()>;

struct Timing {
  double ms_per_pass = 0.0;
  double cpu_us_per_pass = 0.0;
  int failed_passes = 0;
};

Timing time_passes(const Pass& pass, Clock::duration length) {
  const Clock::time_point start = Clock::now();
  const double cpu_start = kestrine::bench::processCpuSeconds();
  int passes = 0;
  Timing timing;
  do {
    if (!pass()) ++timing.failed_passes;
    ++passes;
  } while (Clock::now() - start < length);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  timing.ms_per_pass = 1e3 * seconds / passes;
  timing.cpu_us_per_pass = 1e6 * (kestrine::bench::processCpuSeconds() - cpu_start) / passes;
  return timing;
}

void compare(const char* title, const Pass& in_turn, const Pass& overlapped, double target) {
  std::vector<double> ratio, in_turn_ms, overlapped_ms, in_turn_cpu, overlapped_cpu;
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Timing a = time_passes(in_turn, kRoundLength);
    const Timing b = time_passes(overlapped, kRoundLength);
    ratio.push_back(a.ms_per_pass / b.ms_per_pass);
    in_turn_ms.push_back(a.ms_per_pass);
    overlapped_ms.push_back(b.ms_per_pass);
    in_turn_cpu.push_back(a.cpu_us_per_pass);
    overlapped_cpu.push_back(b.cpu_us_per_pass);
    failed += a.failed_passes + b.failed_passes;
  }
  std::printf("-- %s (%d rounds of %lld ms each way)\n", title, kRounds,
              static_cast<long long>(kRoundLength.count()));
  if (failed > 0) std::printf("!! %d passes had a device that did not answer\n", failed);
  const std::string goal = ">= " + std::to_string(static_cast<int>(target)) + " x";
  kestrine::bench::reportSpread("pass time one device after another / overlapped", ratio, "x",
                                goal.c_str(), [target](double m) { return m >= target; });
  kestrine::bench::reportSpreadOnly("pass time, overlapped", overlapped_ms, "ms");
  kestrine::bench::reportSpreadOnly("pass time, one device after another", in_turn_ms, "ms");
  kestrine::bench::reportSpreadOnly("CPU per pass, overlapped", overlapped_cpu, "us");
  kestrine::bench::reportSpreadOnly("CPU per pass, one device after another", in_turn_cpu, "us");
}

// The digital device object's arrays, every board assigned to its channel.
struct Boards {
  explicit Boards(bool validate) {
    handles.fill(-1);
    channel_map.fill(-1);
    start_bit.fill(1);
    data_length.fill(8);
    opened = search_USBIO(handles.data(), channel_map.data(), kBoards, in_len.data(),
                          out_len.data(), validate ? ORV_USBIO_VALIDATE : 0);
    if (!validate) {
      for (int32_t c = 0; c < opened; ++c) channel_map[c] = c;
    }
  }
  // The passes run this program's copy of the cycles as well as the library's; each keeps its
  // own state by handle, and a handle number is given again to the next round's boards.
  ~Boards() {
    for (const int32_t handle : handles) {
      if (handle >= 0) kestrine::usbio::forget_device(handle);
    }
    close_All_USBIO(handles.data(), kBoards + 1);
  }

  kestrine::usbio::ReadCycleArrays arrays() {
    return {handles.data(),    channel_map.data(), in_len.data(),      out_len.data(),
            port_bytes.data(), port_bits.data(),   start_bit.data(),   data_length.data(),
            make_data.data(),  make_bits.data(),   bit_reverse.data(), bit_turn.data(),
            failures.data()};
  }
  bool all_answered() const {
    for (int32_t c = 0; c < kBoards; ++c) {
      if (channel_map[c] >= 0 && failures[c] != 0) return false;
    }
    return true;
  }

  int32_t opened = 0;
  std::array<int32_t, kBoards + 1> handles{}, channel_map{}, in_len{}, out_len{}, port_bytes{},
      start_bit{}, data_length{}, make_data{}, bit_reverse{}, bit_turn{}, failures{};
  std::array<int32_t, 129> port_bits{}, make_bits{};
};

struct Probes {
  Probes() {
    handles.fill(-1);
    channel_map.fill(-1);
    opened = search_USBProbe(handles.data(), channel_map.data(), kProbes, in_len.data(),
                             out_len.data(), ORV_USBPROBE_STATUS_OK);
  }
  ~Probes() {
    for (const int32_t handle : handles) {
      if (handle >= 0) kestrine::usbio::forget_device(handle);
    }
    close_All_USBProbe(handles.data(), kProbes + 1);
  }

  bool all_answered() const {
    for (int32_t c = 0; c < kProbes; ++c) {
      if (channel_map[c] >= 0 && failures[c] != 0) return false;
    }
    return true;
  }

  int32_t opened = 0;
  std::array<int32_t, kProbes + 1> handles{}, channel_map{}, in_len{}, out_len{}, failures{};
  std::array<int32_t, kProbes * kPins + 1> raw{};
};

// Boards 0..kBoards - 1 with `options`, from board `other_from` on with `other` instead.
std::vector<std::string> boards(const std::string& options, const char* delay_ms = "1",
                                int other_from = kBoards, const std::string& other = "") {
  std::vector<std::string> args{"--delay", delay_ms};
  for (int n = 0; n < kBoards; ++n) {
    args.push_back("io:" + std::to_string(n) + (n < other_from ? options : other));
  }
  return args;
}

void compare_boards(const char* title, const std::string& options, double target) {
  SimulatedDevices sim(boards(options));
  Boards b(true);
  if (b.opened != kBoards) {
    std::printf("!! %s: %d of %d boards assigned\n", title, b.opened, kBoards);
    return;
  }
  compare(
      title,
      [&] {
        kestrine::usbio::read_cycle(b.arrays(), kBoards, Exchanging::kInTurn);
        return b.all_answered();
      },
      [&] {
        recive_watch_USBIO(b.handles.data(), b.channel_map.data(), kBoards, b.in_len.data(),
                           b.out_len.data(), b.port_bytes.data(), b.port_bits.data(),
                           b.start_bit.data(), b.data_length.data(), b.make_data.data(),
                           b.make_bits.data(), b.bit_reverse.data(), b.bit_turn.data(),
                           b.failures.data());
        return b.all_answered();
      },
      target);
}

void compare_probes(double target) {
  std::vector<std::string> args{"--delay", "1"};
  for (int n = 0; n < kProbes; ++n) args.push_back("probe:" + std::to_string(n) + ",pin0=ramp");
  SimulatedDevices sim(args);
  Probes p;
  if (p.opened != kProbes) {
    std::printf("!! probes: %d of %d opened\n", p.opened, kProbes);
    return;
  }
  compare(
      "8 probes, 1 ms reply delay",
      [&] {
        kestrine::usbprobe::read_probes({p.handles.data(), p.in_len.data(), p.out_len.data()},
                                        p.channel_map.data(), kProbes, p.raw.data(), kPins,
                                        p.failures.data(), Exchanging::kInTurn);
        return p.all_answered();
      },
      [&] {
        recive_watch_USBProbe(p.handles.data(), p.channel_map.data(), kProbes, p.in_len.data(),
                              p.out_len.data(), p.raw.data(), kProbes * kPins, kPins,
                              p.failures.data());
        return p.all_answered();
      },
      target);
}

// Boards that answer at once: what is left of a pass is the library's own CPU time (the simulator
// runs in a process of its own and is not counted). The overlapped cycle also pays for its
// writers' wake-ups; both are reported without a target: CPU may grow for the shorter pass.
void cpu_per_exchange() {
  SimulatedDevices sim(boards(",port=counter", "0"));
  Boards b(true);
  if (b.opened != kBoards) {
    std::printf("!! CPU per exchange: %d of %d boards assigned\n", b.opened, kBoards);
    return;
  }
  std::vector<double> in_turn, overlapped;
  for (int round = 0; round < kRounds; ++round) {
    in_turn.push_back(time_passes(
                          [&] {
                            kestrine::usbio::read_cycle(b.arrays(), kBoards, Exchanging::kInTurn);
                            return b.all_answered();
                          },
                          kRoundLength)
                          .cpu_us_per_pass /
                      kBoards);
    overlapped.push_back(time_passes(
                             [&] {
                               kestrine::usbio::read_cycle(b.arrays(), kBoards,
                                                           Exchanging::kOverlapped);
                               return b.all_answered();
                             },
                             kRoundLength)
                             .cpu_us_per_pass /
                         kBoards);
  }
  std::printf("-- 16 boards answering at once, CPU per exchange (library side)\n");
  kestrine::bench::reportSpreadOnly("CPU per exchange, one device after another", in_turn, "us");
  kestrine::bench::reportSpreadOnly("CPU per exchange, overlapped", overlapped, "us");
}

// Every board silent: the overlapped pass waits for one deadline, not one per board.
void silent_boards() {
  SimulatedDevices sim(boards(",noreply"));
  Boards b(false);
  std::vector<double> ms;
  for (int pass = 0; pass < kSilentPasses; ++pass) {
    const Clock::time_point start = Clock::now();
    recive_USBIO(b.handles.data(), b.channel_map.data(), kBoards, b.in_len.data(), b.out_len.data(),
                 b.port_bytes.data(), b.port_bits.data(), b.start_bit.data(), b.data_length.data(),
                 b.make_data.data(), b.make_bits.data(), b.bit_reverse.data(), b.bit_turn.data());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("-- 16 silent boards (%d passes; one after another would take 16 x 250 ms)\n",
              kSilentPasses);
  kestrine::bench::reportSpread("pass time, overlapped, every board silent", ms, "ms", "<= 260 ms",
                                [](double m) { return m <= 260.0; });
}

}  // namespace

// The read cycle before this one (a writer thread per board met through a futex, an eventfd per
// pass, one 250 ms deadline for all), io_uring for every board, and the one the exports use
// (sockets written from the calling thread), each given rounds in turn: passes per second and
// process CPU per pass, the simulator not counted.
void compare_write_paths(const char* title, const char* delay_ms) {
  SimulatedDevices sim(boards(",port=counter", delay_ms));
  Boards b(true);
  if (b.opened != kBoards) {
    std::printf("!! %s: %d of %d boards assigned\n", title, b.opened, kBoards);
    return;
  }
  struct Way {
    const char* name;
    CycleOptions options;
    std::vector<double> passes_per_s, cpu_us;
  };
  std::array<Way, 3> ways{
      {{"writer threads, one deadline (before)",
        {WritePath::kWriterThreads, Deadlines::kFixed},
        {},
        {}},
       {"io_uring for every board", {WritePath::kRing, Deadlines::kPerDevice}, {}, {}},
       {"as the exports (sockets from the caller)", {}, {}, {}}}};
  int failed = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (Way& way : ways) {
      const Timing t = time_passes(
          [&] {
            kestrine::usbio::read_cycle(b.arrays(), kBoards, Exchanging::kOverlapped, way.options);
            return b.all_answered();
          },
          kRoundLength);
      way.passes_per_s.push_back(1e3 / t.ms_per_pass);
      way.cpu_us.push_back(t.cpu_us_per_pass);
      failed += t.failed_passes;
    }
  }
  std::printf("-- %s: ways of writing the requests (%d rounds of %lld ms each)\n", title, kRounds,
              static_cast<long long>(kRoundLength.count()));
  if (failed > 0) std::printf("!! %d passes had a board that did not answer\n", failed);
  for (const Way& way : ways) {
    const std::string rate = std::string("passes/s, ") + way.name;
    const std::string cpu = std::string("CPU per pass, ") + way.name;
    kestrine::bench::reportSpreadOnly(rate.c_str(), way.passes_per_s, "1/s");
    kestrine::bench::reportSpreadOnly(cpu.c_str(), way.cpu_us, "us");
  }
  std::vector<double> saved;
  for (std::size_t i = 0; i < ways[0].cpu_us.size(); ++i) {
    saved.push_back(ways[0].cpu_us[i] / ways[2].cpu_us[i]);
  }
  kestrine::bench::reportSpreadOnly("CPU per pass, before / as the exports", saved, "x");
}

// 16 boards answering after 1 ms, the last of them silent after `replies` replies: the passes in
// which every healthy board answered, in the second after its first missed pass, over those in
// the second before.
constexpr int kPaceRounds = 5;
constexpr int kRepliesBeforeSilence = 1500;

std::optional<double> healthy_rate_after_silence(Deadlines deadlines) {
  SimulatedDevices sim(boards(",port=counter", "1", kBoards - 1,
                              ",port=counter,silent=" + std::to_string(kRepliesBeforeSilence)));
  Boards b(true);
  if (b.opened != kBoards) return std::nullopt;
  constexpr int32_t kSilent = kBoards - 1;
  std::vector<std::pair<Clock::time_point, bool>> passes;  // start, every healthy board answered
  std::optional<Clock::time_point> silence;
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < give_up &&
         (!silence || Clock::now() < *silence + std::chrono::seconds(1))) {
    const Clock::time_point start = Clock::now();
    kestrine::usbio::read_cycle(b.arrays(), kBoards, Exchanging::kOverlapped,
                                {WritePath::kBest, deadlines});
    bool healthy = true;
    for (int32_t c = 0; c < kSilent; ++c) healthy = healthy && b.failures[c] == 0;
    passes.emplace_back(start, healthy);
    if (!silence && b.failures[kSilent] != 0) silence = start;
  }
  if (!silence) return std::nullopt;
  const auto count = [&](Clock::time_point from, Clock::time_point to) {
    return std::count_if(passes.begin(), passes.end(), [&](const auto& p) {
      return p.second && p.first >= from && p.first < to;
    });
  };
  const auto before = count(*silence - std::chrono::seconds(1), *silence);
  const auto after = count(*silence, *silence + std::chrono::seconds(1));
  if (before == 0 || passes.front().first > *silence - std::chrono::seconds(1)) return std::nullopt;
  return static_cast<double>(after) / static_cast<double>(before);
}

void silent_board_pace() {
  std::vector<double> per_device, fixed;
  for (int round = 0; round < kPaceRounds; ++round) {
    if (const auto r = healthy_rate_after_silence(Deadlines::kPerDevice)) per_device.push_back(*r);
    if (round < 2) {
      if (const auto r = healthy_rate_after_silence(Deadlines::kFixed)) fixed.push_back(*r);
    }
  }
  std::printf(
      "-- 16 boards at 1 ms, one falls silent: healthy passes in the second after / before\n");
  if (per_device.empty()) {
    std::printf("!! no round measured\n");
    return;
  }
  kestrine::bench::reportSpread("healthy pass rate after one falls silent, per-device deadlines",
                                per_device, "x", ">= 0.90", [](double m) { return m >= 0.90; });
  kestrine::bench::reportSpreadOnly("the same, one 250 ms deadline for all (before)", fixed, "x");
}

int main() {
  kestrine::bench::reportLoadAverage("at start");
  compare_boards("16 boards, 1 ms reply delay", ",port=counter", 10.0);
  compare_boards("16 boards, 1 ms reply delay, 1 ms write time", ",port=counter,wtime=1", 5.0);
  compare_probes(5.0);
  silent_boards();
  cpu_per_exchange();
  compare_write_paths("16 boards answering at once", "0");
  compare_write_paths("16 boards answering after 1 ms", "1");
  silent_board_pace();
  kestrine::bench::reportLoadAverage("at end");
  return 0;
}
