/*
 * Keeps a run's rows at several resolutions so that a stretch of time can be drawn as one envelope
 * per pixel column. append writes each row into a ring of raw rows and into every level of
 * buckets: the first kRecentLevels levels are rings that forget old buckets, and the last holds
 * the whole run by doubling its bucket width when full. envelopes fills the columns from a coarse
 * level, then lets finer levels and finally the raw rows replace the columns they cover whole.
 * Rows must arrive in time order, which append enforces, and clear has to come before the rows of
 * another run.
 */
#include "trend_history.h"

#include <algorithm>
#include <utility>

namespace kestrine::trend {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A cell's pair as an envelope: an untouched cell (+inf, -inf) reads empty.
Envelope cellEnvelope(double min, double max) {
  if (min > max) return {};
  return {min, max};
}

// A bucket's cells are the minima of all series followed by their maxima: with 3 series, series 1
// has its minimum at index 1 and its maximum at 4. The infinities let the first real value win
// both comparisons.
void resetCells(double* cells, std::size_t series) {
  std::fill(cells, cells + series, kInf);
  std::fill(cells + series, cells + 2 * series, -kInf);
}

}  // namespace

TrendHistory::TrendHistory(int seriesCount, Capacity capacity)
    : series_(std::max(0, seriesCount)), capacity_(capacity) {
  // Row slots are taken modulo rawRows, so it must not be zero.
  capacity_.rawRows = std::max(1, capacity_.rawRows);
  // With a single bucket widenWholeRun would have no pair to merge and would lose what the bucket
  // held.
  capacity_.bucketsPerLevel = std::max(2, capacity_.bucketsPerLevel);
  const auto series = static_cast<std::size_t>(series_);
  const auto buckets = static_cast<std::size_t>(capacity_.bucketsPerLevel);
  raw_times_ = UnwrittenArray<double>(static_cast<std::size_t>(capacity_.rawRows));
  raw_values_ = UnwrittenArray<double>(series * static_cast<std::size_t>(capacity_.rawRows));
  raw_after_hole_ = UnwrittenArray<std::uint8_t>(static_cast<std::size_t>(capacity_.rawRows));
  double width = kFinestBucketMs;
  for (int k = 0; k <= kRecentLevels; ++k) {
    Level level;
    level.width = width;
    level.wholeRun = k == kRecentLevels;
    level.cells = UnwrittenArray<double>(series * buckets * 2);
    level.flags = UnwrittenArray<std::uint8_t>(buckets);
    // The whole-run level needs no tags, as its bucket number is its slot. A ring slot serves many
    // buckets in turn, and the tag tells which one it holds now.
    if (!level.wholeRun) level.tags.resize(buckets);
    levels_.push_back(std::move(level));
    width *= kLevelFactor;
  }
  clear();
}

// The cells and flags are left as they are, because addToLevel resets a bucket before its first
// use. The period given to setRowPeriod is kept. The widths are set again since the whole-run
// level may have doubled its own.
void TrendHistory::clear() {
  rows_ = 0;
  first_time_ = last_time_ = 0.0;
  spacing_count_ = spacing_next_ = 0;
  recent_period_ = 0.0;
  double width = kFinestBucketMs;
  for (Level& level : levels_) {
    level.width = width;
    // `newest` has two meanings: in the whole-run level it counts the buckets held, so the last
    // one is newest - 1; in a ring it is the number of the newest bucket itself.
    level.newest = level.wholeRun ? 0 : std::numeric_limits<std::int64_t>::min();
    std::fill(level.tags.begin(), level.tags.end(), std::numeric_limits<std::int64_t>::min());
    width *= kLevelFactor;
  }
}

// Returns false and changes nothing when the number of values is wrong, the time is NaN or too
// large, or the time lies before the last row's. A repeated time is accepted.
bool TrendHistory::append(double time, std::span<const double> values) {
  // Bucket numbers are 64-bit integers: a time far past any run (a damaged log) has none.
  if (values.size() != static_cast<std::size_t>(series_) || !(std::abs(time) <= kLongestTimeMs))
    return false;
  if (rows_ > 0 && time < last_time_) return false;
  bool afterHole = false;
  if (rows_ == 0) {
    first_time_ = time;
  } else {
    // The spacing is judged before it joins the window, so a pause cannot raise the threshold it
    // is measured against.
    const double spacing = time - last_time_;
    afterHole = spacing > holeThreshold();
    takeSpacing(spacing);
  }
  last_time_ = time;

  // `rows_` counts all rows since clear, not those kept: with room for 4 rows, the row that finds
  // rows_ = 5 overwrites slot 1.
  const auto slot = static_cast<std::size_t>(rows_ % capacity_.rawRows);
  raw_times_[slot] = time;
  raw_after_hole_[slot] = afterHole ? 1 : 0;
  std::copy(values.begin(), values.end(), raw_values_.data() + slot * values.size());
  ++rows_;
  for (Level& level : levels_) addToLevel(level, time, values, afterHole);
  return true;
}

// The period is the median of the latest spacings, so a few long pauses do not move it. Until the
// window is full its valid entries are the first spacing_count_ ones; afterwards the ring's order
// does not matter to a median.
void TrendHistory::takeSpacing(double spacing) {
  spacings_[static_cast<std::size_t>(spacing_next_)] = spacing;
  spacing_next_ = (spacing_next_ + 1) % kSpacingWindow;
  spacing_count_ = std::min(spacing_count_ + 1, kSpacingWindow);
  if (spacing_count_ < kLeastSpacings) return;
  // nth_element reorders its input, so it works on a copy and `spacings_` keeps its order of
  // replacement.
  std::array<double, kSpacingWindow> sorted;
  const auto end = sorted.begin() + spacing_count_;
  std::copy_n(spacings_.begin(), spacing_count_, sorted.begin());
  // An even count takes the upper of the two middle values: 10, 10, 12 and 500 give 12.
  const auto middle = sorted.begin() + spacing_count_ / 2;
  std::nth_element(sorted.begin(), middle, end);
  recent_period_ = *middle;
}

// Zero stands for an unknown period; infinite, NaN, zero and negative values all end up as that.
void TrendHistory::setRowPeriod(double ms) {
  set_period_ = std::isfinite(ms) && ms > 0 ? ms : 0.0;
}

// Nothing counts as a hole while no period is set and too few spacings have been seen. After that
// the largest period decides, so rows that really come slower than the set period are not taken
// for holes.
double TrendHistory::holeThreshold() const {
  if (set_period_ <= 0 && spacing_count_ < kLeastSpacings) return kInf;
  return kHolePeriods * std::max({set_period_, recent_period_, kLeastPeriodMs});
}

// Times 0, 10, 20 and 500 give the spacings 10, 10 and 480 and the result 10. Fewer than two
// usable times give 0.
double medianSpacing(std::span<const double> times) {
  std::vector<double> spacings;
  spacings.reserve(times.size());
  // A time that is no number (a damaged file) must not reach the sort: it orders nothing.
  for (std::size_t i = 1; i < times.size(); ++i)
    if (const double spacing = times[i] - times[i - 1]; std::isfinite(spacing))
      spacings.push_back(spacing);
  if (spacings.empty()) return 0.0;
  const auto middle = spacings.begin() + static_cast<std::ptrdiff_t>(spacings.size() / 2);
  std::nth_element(spacings.begin(), middle, spacings.end());
  return *middle;
}

std::int64_t TrendHistory::bucketOf(const Level& level, double time) const {
  const double origin = level.wholeRun ? first_time_ : 0.0;
  // floor, not a plain cast, keeps buckets equal in width below the origin: with width 20, time -5
  // belongs to bucket -1 and not to bucket 0.
  return static_cast<std::int64_t>(std::floor((time - origin) / level.width));
}

double TrendHistory::bucketStart(const Level& level, std::int64_t bucket) const {
  const double origin = level.wholeRun ? first_time_ : 0.0;
  return origin + static_cast<double>(bucket) * level.width;
}

std::size_t TrendHistory::slotOf(const Level& level, std::int64_t bucket) const {
  if (level.wholeRun) return static_cast<std::size_t>(bucket);
  const std::int64_t c = capacity_.bucketsPerLevel;
  // C++'s remainder takes the sign of the bucket, so c is added before the second one: with 4
  // slots, bucket -1 goes to slot 3.
  return static_cast<std::size_t>(((bucket % c) + c) % c);
}

void TrendHistory::addToLevel(Level& level, double time, std::span<const double> values,
                              bool afterHole) {
  const std::size_t series = values.size();
  std::int64_t bucket = bucketOf(level, time);
  if (level.wholeRun) {
    // One doubling may not be enough after a long pause. With 4 buckets of 100 ms, a row 900 ms
    // after the first is in bucket 9; at 200 ms it is in bucket 4, still outside, and at 400 ms in
    // bucket 2.
    while (bucket >= capacity_.bucketsPerLevel) {
      widenWholeRun(level);
      bucket = bucketOf(level, time);
    }
    // Buckets skipped by a pause in the rows are held too, and empty.
    for (; level.newest <= bucket; ++level.newest) {
      resetCells(&level.cells[static_cast<std::size_t>(level.newest) * 2 * series], series);
      level.flags[static_cast<std::size_t>(level.newest)] = 0;
    }
  } else {
    level.newest = std::max(level.newest, bucket);
    std::int64_t& tag = level.tags[slotOf(level, bucket)];
    // Another tag means the slot still holds a bucket from an earlier turn of the ring, whose
    // extremes must not mix with the new ones. Buckets without rows are not visited, so their
    // slots keep old tags that `holds` rejects.
    if (tag != bucket) {
      tag = bucket;
      resetCells(&level.cells[slotOf(level, bucket) * 2 * series], series);
      level.flags[slotOf(level, bucket)] = 0;
    }
  }
  // The bucket's first row tells whether it opens after a hole.
  std::uint8_t& flags = level.flags[slotOf(level, bucket)];
  // Later rows leave the flags alone, so a hole that falls inside a bucket is not recorded at this
  // level.
  if (!(flags & kHasRows)) flags = kHasRows | (afterHole ? kAfterHole : 0);
  double* mins = &level.cells[slotOf(level, bucket) * 2 * series];
  double* maxs = mins + series;
  // Written so the compiler can use vector min/max; a NaN compares false and leaves the cell.
  for (std::size_t s = 0; s < series; ++s) {
    const double v = values[s];
    mins[s] = v < mins[s] ? v : mins[s];
    maxs[s] = v > maxs[s] ? v : maxs[s];
  }
}

// Halves the number of buckets in place. With room for 8 and 5 held, slots 0 and 1 merge into 0, 2
// and 3 into 1, slot 4 moves to 2, and `newest` becomes (5 + 1) / 2 = 3.
void TrendHistory::widenWholeRun(Level& level) {
  const auto buckets = static_cast<std::size_t>(capacity_.bucketsPerLevel);
  const auto series = static_cast<std::size_t>(series_);
  const auto held = static_cast<std::size_t>(level.newest);
  // Slot b takes slots 2b and 2b + 1 (when held); it never writes a slot it has still to read.
  // Slots past the held ones are set when their buckets come.
  for (std::size_t b = 0; b < buckets / 2 && 2 * b < held; ++b) {
    const double* a = &level.cells[2 * b * 2 * series];
    double* to = &level.cells[b * 2 * series];
    const std::uint8_t first = level.flags[2 * b];
    const std::uint8_t second = 2 * b + 1 < held ? level.flags[2 * b + 1] : std::uint8_t{0};
    // The merged bucket opens with its first half, so only that half's hole mark counts. If the
    // first half had no rows, the second half opens the bucket and passes on its own mark.
    level.flags[b] = (first & kHasRows) ? first | (second & kHasRows) : second;
    if (2 * b + 1 < held) {
      const double* c = a + 2 * series;
      for (std::size_t s = 0; s < series; ++s) {
        // An empty half holds infinities, which lose both comparisons, so it needs no case of its
        // own.
        to[s] = std::min(a[s], c[s]);
        to[series + s] = std::max(a[series + s], c[series + s]);
      }
    } else if (to != a) {
      // The last bucket has no partner here and moves unchanged; slot 0 is already in its place.
      std::copy(a, a + 2 * series, to);
    }
  }
  level.width *= 2.0;
  level.newest = (level.newest + 1) / 2;
}

// A ring slot may belong to an older or a newer bucket than the one asked for, so only an equal
// tag counts.
bool TrendHistory::holds(const Level& level, std::int64_t bucket) const {
  if (level.wholeRun) return bucket >= 0 && bucket < level.newest;
  return level.tags[slotOf(level, bucket)] == bucket;
}

Envelope TrendHistory::bucketEnvelope(const Level& level, int series, std::int64_t bucket) const {
  if (!holds(level, bucket)) return {};
  const auto count = static_cast<std::size_t>(series_);
  const double* mins = &level.cells[slotOf(level, bucket) * 2 * count];
  const auto s = static_cast<std::size_t>(series);
  return cellEnvelope(mins[s], mins[count + s]);
}

// Not to be called before the first row: a ring's `newest` is then the lowest 64-bit integer and
// the subtraction would overflow. envelopes and valueAt return early on an empty history.
std::int64_t TrendHistory::oldestBucket(const Level& level) const {
  if (level.wholeRun) return 0;
  return level.newest - capacity_.bucketsPerLevel + 1;
}

// For a ring of 4 buckets of 20 ms with newest 9, the oldest bucket is 6 and coverage starts at
// bucket 7, which is 140 ms.
double TrendHistory::levelCoverage(const Level& level) const {
  if (level.wholeRun) return first_time_;
  // The oldest bucket may have lost rows to the one that went before it in the ring: only the
  // buckets after it are known whole.
  return std::max(first_time_, bucketStart(level, oldestBucket(level) + 1));
}

std::int64_t TrendHistory::rawKept() const {
  return std::min<std::int64_t>(rows_, capacity_.rawRows);
}

// Index 0 is the oldest row kept. After 6 rows in a ring of 4, it maps to slot (6 - 4 + 0) % 4 =
// 2.
std::size_t TrendHistory::rawSlot(std::int64_t i) const {
  return static_cast<std::size_t>((rows_ - rawKept() + i) % capacity_.rawRows);
}

double TrendHistory::rawCoverage() const {
  if (rows_ <= capacity_.rawRows) return first_time_;
  return raw_times_[rawSlot(0)];
}

// A binary search, valid because append keeps the times ascending. It returns rawKept() when every
// kept row is earlier than t.
std::int64_t TrendHistory::firstRawAtOrAfter(double t) const {
  std::int64_t lo = 0;
  std::int64_t hi = rawKept();
  while (lo < hi) {
    const std::int64_t mid = (lo + hi) / 2;
    if (raw_times_[rawSlot(mid)] < t)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void TrendHistory::envelope(int series, double t0, double t1, std::span<Envelope> columns) const {
  const int one[] = {series};
  envelopes(one, t0, t1, columns.size(), columns);
}

// The output is one block of columnCount envelopes per requested series, in the order of `series`.
// A series whose block does not fit into `columns` is skipped, and every envelope passed in is
// emptied first.
void TrendHistory::envelopes(std::span<const int> series, double t0, double t1,
                             std::size_t columnCount, std::span<Envelope> columns) const {
  std::fill(columns.begin(), columns.end(), Envelope{});
  // Series this history does not have stay empty.
  std::vector<std::pair<std::size_t, std::size_t>> wanted;  // series index, first column
  for (std::size_t i = 0; i < series.size(); ++i)
    if (series[i] >= 0 && series[i] < series_ && (i + 1) * columnCount <= columns.size())
      wanted.emplace_back(static_cast<std::size_t>(series[i]), i * columnCount);
  if (columnCount == 0 || wanted.empty() || rows_ == 0 || !(t1 > t0)) return;
  const auto count = static_cast<std::int64_t>(columnCount);
  const auto width = static_cast<std::size_t>(series_);
  const double step = (t1 - t0) / static_cast<double>(count);
  const auto columnOf = [&](double t) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((t - t0) / step)), 0,
                                    count - 1);
  };
  // The first column whose whole stretch a source covering [from, ...) can fill.
  const auto firstFullColumn = [&](double from) {
    // Rounding up leaves a partly covered column to the coarser source: with t0 = 0 and step 10, a
    // source that starts at 25 fills from column 3.
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil((from - t0) / step)), 0,
                                    count);
  };
  // Envelopes are merged by take, so a finer source has to empty its columns first or the wider
  // extremes of the coarse buckets would remain.
  const auto clearFrom = [&](std::int64_t firstColumn) {
    for (const auto& [s, at] : wanted)
      std::fill_n(columns.begin() + static_cast<std::ptrdiff_t>(at) + firstColumn,
                  count - firstColumn, Envelope{});
  };

  // Coarse to fine; each finer source takes over the columns it covers whole. Levels coarser
  // than the first one that covers every column would only be overwritten.
  int finest = 0;
  // Picks the first level whose buckets are at least half a column wide. With widths of 20, 80 and
  // 320 and a step of 100, that is the 80 one.
  while (finest < kRecentLevels && levels_[static_cast<std::size_t>(finest)].width < step / 2)
    ++finest;
  int coarsest = finest;
  while (coarsest < kRecentLevels &&
         firstFullColumn(levelCoverage(levels_[static_cast<std::size_t>(coarsest)])) > 0)
    ++coarsest;
  for (int k = coarsest; k >= finest; --k) {
    const Level& level = levels_[static_cast<std::size_t>(k)];
    const double from = levelCoverage(level);
    // The whole-run level starts at column 0 even if the run began later, because nothing coarser
    // is left to fill a partly covered column.
    const std::int64_t firstColumn = level.wholeRun ? 0 : firstFullColumn(from);
    if (firstColumn >= count) continue;
    clearFrom(firstColumn);
    const double start = std::max(t0 + static_cast<double>(firstColumn) * step, from);
    const std::int64_t newest = level.wholeRun ? level.newest - 1 : level.newest;
    std::int64_t b = std::max(bucketOf(level, start), oldestBucket(level));
    const std::int64_t last = std::min(newest, bucketOf(level, t1));
    // The last column a bucket of this level reached: a hole that opens a bucket breaks the
    // curve only where it crosses into a new column.
    std::int64_t reached = firstColumn - 1;
    for (; b <= last; ++b) {
      if (!holds(level, b)) continue;
      const std::uint8_t flags = level.flags[slotOf(level, b)];
      // A whole-run bucket that a pause in the rows skipped.
      if (!(flags & kHasRows)) continue;
      const double bs = bucketStart(level, b);
      if (bs + level.width <= t0 || bs >= t1) continue;
      const std::int64_t c0 = std::max(columnOf(bs), firstColumn);
      // The end is moved just inside the bucket. Without that, a bucket from 0 to 100 with columns
      // of 100 would also paint column 1.
      const std::int64_t c1 = columnOf(std::nextafter(bs + level.width, bs));
      const bool breaks = (flags & kAfterHole) && c0 > reached;
      reached = std::max(reached, c1);
      const double* mins = &level.cells[slotOf(level, b) * 2 * width];
      for (const auto& [s, at] : wanted) {
        Envelope e = cellEnvelope(mins[s], mins[width + s]);
        // The bucket had rows but this series had no value in them, which marks a gap; a bucket
        // without rows was skipped above and marks nothing.
        e.gap = e.empty();
        Envelope* out = &columns[at];
        // A bucket wider than a column gives the same envelope to each column it touches.
        for (std::int64_t c = c0; c <= c1; ++c) out[c].take(e);
        if (breaks) out[c0].breakBefore = true;
      }
    }
  }
  // Rows at full resolution where even the finest buckets would be coarser than a column.
  if (finest > 0 || levels_.front().width < step / 2) return;
  const std::int64_t firstColumn = firstFullColumn(rawCoverage());
  if (firstColumn >= count) return;
  clearFrom(firstColumn);
  // No column is -1, so a hole before the first row visited still breaks the curve.
  std::int64_t previousColumn = -1;
  for (std::int64_t i = firstRawAtOrAfter(t0 + static_cast<double>(firstColumn) * step);
       i < rawKept(); ++i) {
    const std::size_t slot = rawSlot(i);
    const double t = raw_times_[slot];
    if (t >= t1) break;
    const std::int64_t c = columnOf(t);
    const bool breaks = raw_after_hole_[slot] && c != previousColumn;
    previousColumn = c;
    const double* values = &raw_values_[slot * width];
    for (const auto& [s, at] : wanted) {
      Envelope& out = columns[at + static_cast<std::size_t>(c)];
      if (breaks) out.breakBefore = true;
      // One row without a value is enough to set the mark here, whereas a bucket sets it only when
      // none of its rows had one.
      if (std::isnan(values[s]))
        out.gap = true;
      else
        out.take(values[s]);
    }
  }
}

Envelope TrendHistory::valueAt(int series, double t) const {
  if (rows_ == 0 || series < 0 || series >= series_ || t < first_time_) return {};
  if (t >= rawCoverage()) {
    // Asking for the first row after the next larger number makes the search strict, so the row
    // before it is the last one at or before t, even among equal times.
    const std::int64_t after = firstRawAtOrAfter(std::nextafter(t, t + 1.0));
    if (after == 0) return {};
    const std::size_t slot = rawSlot(after - 1);
    // Within a hole there is no value to read.
    if (after < rawKept() && raw_after_hole_[rawSlot(after)] && t > raw_times_[slot]) return {};
    const double v =
        raw_values_[slot * static_cast<std::size_t>(series_) + static_cast<std::size_t>(series)];
    return {v, v};
  }
  // From fine to coarse, the first level that still covers t answers with the envelope of its
  // bucket; the whole-run level at the end accepts what the rings have forgotten.
  for (const Level& level : levels_) {
    if (t < levelCoverage(level) && !level.wholeRun) continue;
    return bucketEnvelope(level, series, bucketOf(level, t));
  }
  return {};
}

// Counts the arrays of rows and buckets, not the object itself or the storage of `levels_`.
std::size_t TrendHistory::allocatedBytes() const {
  std::size_t bytes =
      (raw_times_.size() + raw_values_.size()) * sizeof(double) + raw_after_hole_.size();
  for (const Level& level : levels_)
    bytes += level.cells.size() * sizeof(double) + level.tags.capacity() * sizeof(std::int64_t) +
             level.flags.size();
  return bytes;
}

}  // namespace kestrine::trend
