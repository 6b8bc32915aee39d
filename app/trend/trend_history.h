// The rows of one run (live, or read from its log files) at a resolution that fits a screen: the
// recent rows as they came, and every row also as the minimum and maximum per time bucket of a
// few widths, so a curve of any span is drawn from about as many buckets as it has pixels and no
// spike is lost to decimation. Memory is fixed when the history is made and does not grow with
// the length of the run. Where rows are further apart than a few row periods (the loop or the log
// stopped), the stretch after the hole is marked so no curve joins across it. A plain object: one
// owner uses it (the trend window's render thread).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace kestrine::trend {

// The smallest and largest value in a stretch of time; both NaN when it holds none.
struct Envelope {
  double min = std::numeric_limits<double>::quiet_NaN();
  double max = std::numeric_limits<double>::quiet_NaN();
  // Rows fell in the stretch while the series had no value (its device was lost): a curve is not
  // joined across an empty stretch that has this.
  bool gap = false;
  // The first rows of the stretch came after a hole in the rows (no row for more than
  // kHolePeriods row periods) that began before it: the curve is not joined from the stretches
  // before, which would draw the hole as data.
  bool breakBefore = false;

  bool empty() const { return std::isnan(min); }
  void take(double value) {
    if (std::isnan(value)) return;
    const bool first = empty();
    if (first || value < min) min = value;
    if (first || value > max) max = value;
  }
  void take(const Envelope& other) {
    take(other.min);
    take(other.max);
    gap = gap || other.gap;
  }
};

struct HistoryCapacity {
  // Rows kept at full resolution.
  int rawRows = 16384;
  // Buckets of each level.
  int bucketsPerLevel = 2048;
};

// A fixed array whose elements are left unwritten when it is made: the system gives its pages
// only when they are first written, so making a history is cheap and its memory is taken up as
// the rows arrive.
template <typename T>
class UnwrittenArray {
 public:
  explicit UnwrittenArray(std::size_t size = 0)
      : data_(size ? new T[size] : nullptr), size_(size) {}
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  T* data() { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_;
};

class TrendHistory {
 public:
  using Capacity = HistoryCapacity;
  // Bucket widths of the levels that keep the recent past: 4 ms, 16 ms ... 16384 ms.
  static constexpr int kRecentLevels = 7;
  static constexpr double kFinestBucketMs = 4.0;
  static constexpr double kLevelFactor = 4.0;
  // Rows further apart than this many row periods have a hole between them.
  static constexpr double kHolePeriods = 3.0;
  // Elapsed times are whole milliseconds: rows closer than that still count as 1 ms apart.
  static constexpr double kLeastPeriodMs = 1.0;
  // About 31700 years: no run's elapsed time comes near it.
  static constexpr double kLongestTimeMs = 1e15;
  // Spacings of the recent rows whose median is the rows' own period.
  static constexpr int kSpacingWindow = 31;
  // Fewer spacings than this tell no period of their own yet.
  static constexpr int kLeastSpacings = 8;

  explicit TrendHistory(int seriesCount, Capacity capacity = Capacity());

  int seriesCount() const { return series_; }
  bool isEmpty() const { return rows_ == 0; }
  // Milliseconds of the first and the last row (0 when empty).
  double firstTime() const { return first_time_; }
  double lastTime() const { return last_time_; }
  std::int64_t rowCount() const { return rows_; }

  // One row at `time` (milliseconds since the run start) with a value per series, NaN where a
  // series has none (a lost device, an absent cell). A row earlier than the last one, or with a
  // different number of values, or at a time beyond kLongestTimeMs either way (or no number),
  // is refused.
  bool append(double time, std::span<const double> values);
  // Forgets the rows; the period set stays.
  void clear();

  // The least row period in ms: the run's logging period, or a log's median row spacing (0: none
  // known). The period a hole is measured in is the larger of it and the median spacing of the
  // recent rows (the passes' own pace), and never below kLeastPeriodMs.
  void setRowPeriod(double ms);
  double rowPeriod() const { return set_period_; }
  // Rows further apart than this have a hole between them: kHolePeriods times the period in
  // force now; infinite while no period is known.
  double holeThreshold() const;

  // Splits [t0, t1) into columns.size() equal columns and gives each the envelope of the
  // series' values in it, from the finest data kept for that time that is still no finer than a
  // column needs.
  void envelope(int series, double t0, double t1, std::span<Envelope> columns) const;
  // The same for several series in one pass over the data: series[i]'s columns are
  // columns[i * columnCount, (i + 1) * columnCount).
  void envelopes(std::span<const int> series, double t0, double t1, std::size_t columnCount,
                 std::span<Envelope> columns) const;
  // The series at time t: the last full-resolution row at or before t (minimum = maximum), or,
  // for older times, the envelope of the finest bucket that holds t.
  Envelope valueAt(int series, double t) const;

  std::size_t allocatedBytes() const;

 private:
  // Buckets of one width. The recent levels keep their newest `capacity` buckets in a ring on a
  // grid from time 0; the whole-run level keeps every bucket from the first row on and doubles
  // its width when it runs out of buckets.
  struct Level {
    double width = 0.0;
    bool wholeRun = false;
    // Index of the newest bucket written (ring levels); buckets used (whole-run level).
    std::int64_t newest = std::numeric_limits<std::int64_t>::min();
    // Per slot, the minimum of every series and then the maximum of every series, so a row
    // updates one short stretch of memory. A cell that took no value holds +inf / -inf. A slot
    // is set so when its bucket is first written; only slots of buckets held are read.
    UnwrittenArray<double> cells;
    // The bucket each slot of a ring level holds now; a slot holding an older one reads empty,
    // so a gap in the rows costs nothing to skip.
    std::vector<std::int64_t> tags;
    // Per slot, kHasRows and kAfterHole; set with the slot's cells.
    UnwrittenArray<std::uint8_t> flags;
  };
  static constexpr std::uint8_t kHasRows = 1;
  static constexpr std::uint8_t kAfterHole = 2;

  void addToLevel(Level& level, double time, std::span<const double> values, bool afterHole);
  // Takes the spacing of a new row into the recent ones and their median.
  void takeSpacing(double spacing);
  void widenWholeRun(Level& level);
  std::int64_t bucketOf(const Level& level, double time) const;
  double bucketStart(const Level& level, std::int64_t bucket) const;
  std::size_t slotOf(const Level& level, std::int64_t bucket) const;
  // Whether the level still holds rows of the bucket (every bucket of the whole-run level does).
  bool holds(const Level& level, std::int64_t bucket) const;
  Envelope bucketEnvelope(const Level& level, int series, std::int64_t bucket) const;
  // The first bucket a level still holds, and the time from which it holds everything.
  std::int64_t oldestBucket(const Level& level) const;
  double levelCoverage(const Level& level) const;
  double rawCoverage() const;
  // Row i of the rows kept (0 = oldest kept).
  std::size_t rawSlot(std::int64_t i) const;
  std::int64_t rawKept() const;
  // The first kept row at or after t.
  std::int64_t firstRawAtOrAfter(double t) const;

  int series_;
  Capacity capacity_;
  UnwrittenArray<double> raw_times_;
  // Per slot, per series.
  UnwrittenArray<double> raw_values_;
  // The recent levels, finest first, then the whole-run level.
  std::vector<Level> levels_;
  // Per raw slot: whether the row came after a hole.
  UnwrittenArray<std::uint8_t> raw_after_hole_;
  std::int64_t rows_ = 0;
  double first_time_ = 0.0;
  double last_time_ = 0.0;
  double set_period_ = 0.0;
  // The spacings of the last rows, a ring of kSpacingWindow, and how many it holds.
  std::array<double, kSpacingWindow> spacings_{};
  int spacing_count_ = 0;
  int spacing_next_ = 0;
  // The median of spacings_, kept up to date by append.
  double recent_period_ = 0.0;
};

// The median spacing of rows at these times (in order): a log's own row period; 0 for fewer than
// two rows.
double medianSpacing(std::span<const double> times);

}  // namespace kestrine::trend
