// The digital I/O library's hot path: the field arithmetic after every read cycle, and the read
// cycle itself over simulated devices. Prints each figure beside its target.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/figures.h"
#include "orv_usb_io/field.h"
#include "orv_usb_io/orv_usb_io.h"
#include "tests/support/simulated_devices.h"

namespace {

using namespace kestrine::usbio;

constexpr int32_t kChannels = 16;
constexpr double kFieldsTargetNs = 1000;
constexpr double kExchangeTargetUs = 20;

std::optional<double> fields_ns_per_cycle;
std::optional<double> cpu_us_per_exchange;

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
  fields_ns_per_cycle = (kestrine::bench::processCpuSeconds() - start) * 1e9 /
                        static_cast<double>(state.iterations());
}
BENCHMARK(BM_FieldsAndValues16Channels);

// The arrays of the digital device object.
struct Digital {
  std::array<int32_t, kChannels + 1> handles{}, channel_map{}, in_len{}, out_len{}, port_bytes{},
      start_bit{}, data_length{}, make_data{}, bit_reverse{}, bit_turn{};
  std::array<int32_t, kInputBits + 1> port_bits{}, make_bits{};
};

void BM_ReadCycle16Devices(benchmark::State& state) {
  std::vector<std::string> devices;
  for (int32_t n = 0; n < kChannels; ++n) devices.push_back("io:" + std::to_string(n));
  kestrine::test::SimulatedDevices sim(devices);
  Digital d;
  d.channel_map.fill(-1);
  d.start_bit.fill(1);
  d.data_length.fill(8);
  const int32_t opened = search_USBIO(d.handles.data(), d.channel_map.data(), kChannels,
                                      d.in_len.data(), d.out_len.data(), ORV_USBIO_VALIDATE);
  if (opened != kChannels) {
    state.SkipWithError("the simulated devices were not all assigned");
    return;
  }
  const double start = kestrine::bench::processCpuSeconds();
  for (auto _ : state) {
    recive_USBIO(d.handles.data(), d.channel_map.data(), kChannels, d.in_len.data(),
                 d.out_len.data(), d.port_bytes.data(), d.port_bits.data(), d.start_bit.data(),
                 d.data_length.data(), d.make_data.data(), d.make_bits.data(), d.bit_reverse.data(),
                 d.bit_turn.data());
  }
  cpu_us_per_exchange = (kestrine::bench::processCpuSeconds() - start) * 1e6 /
                        static_cast<double>(state.iterations() * kChannels);
  close_All_USBIO(d.handles.data(), kChannels + 1);
}
BENCHMARK(BM_ReadCycle16Devices)->MinTime(1.0);

void report(const char* figure, const std::optional<double>& value, const char* unit,
            double target) {
  if (!value) return;
  std::printf("figure %-48s %10.3f %-3s target %-10s %s\n", figure, *value, unit,
              ("<= " + std::to_string(static_cast<int>(target))).c_str(),
              *value <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report("field extraction + value calculation, 16 ch", fields_ns_per_cycle, "ns", kFieldsTargetNs);
  report("read cycle CPU per exchange (library side)", cpu_us_per_exchange, "us",
         kExchangeTargetUs);
  return 0;
}
