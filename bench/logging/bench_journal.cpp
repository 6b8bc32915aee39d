// Cost of the run journal: CPU per logged row (the sampling thread's share and the whole
// process's, journal thread included) and the number of data syncs per second, for the largest
// rows there are (16 digital devices in the bit log, and 48 analog pins); and the time the
// start-up takes to read a segment: a full one with damaged records, and a hostile one whose
// bytes are made to look like many long records.
#include <zlib.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/support/figures.h"
#include "logging/run_journal.h"

using namespace kestrine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRepeats = 5;
constexpr int kRowsPerRepeat = 200000;
constexpr int kPacedSeconds = 5;

LogCells bitRow(int i) {
  LogCells cells(128);
  for (int k = 0; k < 128; ++k)
    cells[static_cast<std::size_t>(k)] = {((k * 7 + i) / 3) % 2 * 1.0, true};
  return cells;
}

LogCells analogRow(int i) {
  LogCells cells(48);
  for (int k = 0; k < 48; ++k) cells[static_cast<std::size_t>(k)] = {0.125 * k + i * 3.7, true};
  return cells;
}

void rowCost(const char* name, LogCells (*row)(int), const char* callerFigure,
             const char* processFigure) {
  std::vector<double> caller, process;
  for (int r = 0; r < kRepeats; ++r) {
    QTemporaryDir folder;
    RunJournal journal(folder.path());
    LogLayout layout;
    layout.cells = static_cast<int32_t>(row(0).size());
    journal.startRun(layout, folder.path());
    const LogCells cells = row(r);
    const double cpuBefore = bench::processCpuSeconds();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRowsPerRepeat; ++i) journal.appendRow(i, cells);
    caller.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                     kRowsPerRepeat);
    journal.endRun();
    process.push_back(1e6 * (bench::processCpuSeconds() - cpuBefore) / kRowsPerRepeat);
  }
  std::printf("%s: %d rows per repeat, %d repeats\n", name, kRowsPerRepeat, kRepeats);
  bench::reportSpread(callerFigure, caller, "us", "<= 2 us", [](double m) { return m <= 2.0; });
  bench::reportSpread(processFigure, process, "us", "<= 2 us", [](double m) { return m <= 2.0; });
}

// A row every millisecond for a few seconds: syncs per second, which must be at least one.
void syncsPerSecond() {
  std::vector<double> rates;
  for (int r = 0; r < 3; ++r) {
    QTemporaryDir folder;
    RunJournal journal(folder.path());
    LogLayout layout;
    layout.cells = 128;
    journal.startRun(layout, folder.path());
    const LogCells cells = bitRow(r);
    const Clock::time_point start = Clock::now();
    for (int i = 0; Clock::now() - start < std::chrono::seconds(kPacedSeconds); ++i) {
      journal.appendRow(i, cells);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The sync at the end of the segment is not one of the once-a-second syncs.
    rates.push_back(static_cast<double>(journal.syncCount()) / seconds);
    journal.endRun();
  }
  bench::reportSpread("journal data syncs per second, a row every 1 ms", rates, "/s", ">= 0.95",
                      [](double m) { return m >= 0.95; });
}

// Process CPU time of one read (no other thread runs then): wall time on a shared machine
// measures its load.
double millisecondsToRead(const std::string& bytes, std::size_t& rows) {
  const double before = bench::processCpuSeconds();
  const JournalSegment segment = parseJournalSegment(QByteArrayView(bytes.data(), bytes.size()));
  rows = segment.rows.size();
  return 1e3 * (bench::processCpuSeconds() - before);
}

// A full segment of the 16-device bit log (20001 rows) with one record in a hundred damaged.
void damagedSegmentRead() {
  LogLayout layout;
  layout.cells = 128;
  std::string bytes = journal_format::fileHead();
  bytes += journal_format::runRecord(QStringLiteral("run"), 0, QStringLiteral("/logs"), layout, 0);
  for (uint32_t i = 0; i < 20001; ++i) {
    const std::size_t at = bytes.size();
    journal_format::appendRowRecord(bytes, i, i, bitRow(static_cast<int>(i)));
    if (i % 100 == 50) bytes[at + journal_format::kRecordHead + 6] ^= 0x20;
  }
  std::vector<double> times;
  std::size_t rows = 0;
  for (int r = 0; r < kRepeats; ++r) times.push_back(millisecondsToRead(bytes, rows));
  std::printf("damaged segment: %zu bytes, %zu of 20001 rows read\n", bytes.size(), rows);
  bench::reportSpread("journal segment read (CPU), 20001 bit-log rows, 1 % damaged", times, "ms",
                      "<= 200 ms", [](double m) { return m <= 200.0; });
}

// 1 MiB of record heads 15 bytes apart, each claiming a payload up to the end with a wrong
// checksum: without a bound on the checks, reading it would take quadratic time.
void hostileSegmentRead() {
  constexpr std::size_t kBytes = 1 << 20;
  constexpr std::size_t kHead = journal_format::kRecordHead;
  std::string bytes = journal_format::fileHead();
  while (bytes.size() + kHead <= kBytes) {
    const auto length = static_cast<uint32_t>(kBytes - bytes.size() - kHead);
    char head[kHead] = {'\xD7', 'K', 'j', 'r'};
    std::memcpy(head + 4, &length, 4);
    head[8] = 2;
    const auto check =
        static_cast<uint16_t>(crc32(0L, reinterpret_cast<const Bytef*>(head + 4), 5));
    std::memcpy(head + 9, &check, 2);
    bytes.append(head, kHead);
  }
  bytes.resize(kBytes, '\0');
  std::vector<double> times;
  std::size_t rows = 0;
  for (int r = 0; r < kRepeats; ++r) times.push_back(millisecondsToRead(bytes, rows));
  bench::reportSpread("journal segment read (CPU), 1 MiB of long record heads", times, "ms",
                      "<= 1000 ms", [](double m) { return m <= 1000.0; });
}

}  // namespace

int main() {
  rowCost("bit log, 16 devices (128 cells)", bitRow,
          "journal row, sampling thread, 16-device bit log",
          "journal row, whole process CPU, bit log");
  rowCost("analog log, 8 probes (48 cells)", analogRow,
          "journal row, sampling thread, 48-pin analog log",
          "journal row, whole process CPU, analog log");
  syncsPerSecond();
  damagedSegmentRead();
  hostileSegmentRead();
  return 0;
}
