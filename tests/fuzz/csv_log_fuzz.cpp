// The CSV log reader on any bytes: rows come back finite and in time order, one value per column.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "trend/log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kestrine::trend;
  const TrendLog log = detail::readCsvLog(
      QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
      QStringLiteral("fuzz.csv"));
  if (log.values.size() != log.times.size() * log.series.size()) std::abort();
  for (std::size_t i = 0; i < log.times.size(); ++i)
    if (!std::isfinite(log.times[i]) || (i > 0 && log.times[i] < log.times[i - 1])) std::abort();
  return 0;
}
