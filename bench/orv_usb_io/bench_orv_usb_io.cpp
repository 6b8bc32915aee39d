// The digital I/O library's arithmetic after every read cycle, min / median / max over repeated
// runs beside its target. The read cycle itself is measured by bench_overlap.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/support/figures.h"
#include "orv_usb_io/field.h"

namespace {

using namespace kestrine::usbio;

constexpr int32_t kChannels = 16;
constexpr double kFieldsTargetNs = 1000;
constexpr int kRepetitions = 9;

std::vector<double> fields_ns_per_cycle;

// 16 channels with mixed settings: every conversion, both orders, inversion, fields of 1 to 32
// bits (some running into the next channels) and rounding on half of them.
struct ChannelArrays {
  ChannelArrays() {
    std::mt19937 random(42);
    for (int32_t& bit : port_bits) bit = static_cast<int32_t>(random() & 1);
    for (int32_t c = 0; c < kChannels; ++c) {
      fields[c] = {1 + c % 8, 1 + (c * 7) % 32, c % 2, (c / 2) % 2};
      values[c] = {c % 4, 0.25 * (c + 1), -1.5, c % 2, c % 4};
    }
  }
  std::array<FieldSettings, kChannels> fields{};
  std::array<ValueSettings, kChannels> values{};
  std::array<int32_t, kInputBits + 1> port_bits{}, made_bits{};
  std::array<int32_t, kChannels> field_values{};
  std::array<double, kChannels> results{};
};

void BM_FieldsAndValues16Channels(benchmark::State& state) {
  ChannelArrays a;
  const double start = kestrine::bench::processCpuSeconds();
  for (auto _ : state) {
    for (int32_t c = 0; c < kChannels; ++c) {
      a.field_values[c] = extract_field(c, a.fields[c], a.port_bits.data(), a.made_bits.data());
    }
    for (int32_t c = 0; c < kChannels; ++c) {
      a.results[c] = calculate_value(c, a.field_values[c], a.fields[c].start_bit,
                                     a.fields[c].data_length, a.values[c], a.made_bits.data());
    }
    benchmark::DoNotOptimize(a.results);
    benchmark::ClobberMemory();
  }
  fields_ns_per_cycle.push_back((kestrine::bench::processCpuSeconds() - start) * 1e9 /
                                static_cast<double>(state.iterations()));
}
// A fixed count of iterations: no estimating runs of a few iterations among the samples.
BENCHMARK(BM_FieldsAndValues16Channels)
    ->Iterations(1000000)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kestrine::bench::reportLoadAverage("at end");
  if (fields_ns_per_cycle.empty()) return 1;
  kestrine::bench::reportSpread("field extraction + value calculation, 16 channels",
                                fields_ns_per_cycle, "ns", "<= 1000 ns",
                                [](double m) { return m <= kFieldsTargetNs; });
  return 0;
}
