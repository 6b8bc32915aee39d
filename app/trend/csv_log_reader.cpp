// The CSV logs: a head (title, date, comment, the lines of the log kind, the title line) and one
// row per sample: the elapsed time, then the cells, all separated by " , ".
//
// Every line and every field is looked at a fixed number of times, so the work grows with the
// file's size whatever its lines hold. The file is taken a line at a time: a row is read where it
// lies, its text never kept, so the memory is the table of values and one line.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "common/cp932.h"
#include "common/system_reason.h"
#include "logging/log_naming.h"
#include "trend/log_reader.h"

namespace kestrine::trend::detail {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const QString kDatePrefix = QStringLiteral("Date:  ");
const QString kTimeTitle = QStringLiteral("時間[ms]");
// Device numbers of the titles take one or two digits (channels 0 to 15, probes 0 to 8).
constexpr int kDeviceNumbers = 100;

// "ch" and a device number of one or two digits at the start of `text`; -1 when there is none.
// `rest` is what follows the number.
int deviceAfter(QStringView text, QLatin1String prefix, QStringView* rest = nullptr) {
  if (!text.startsWith(prefix)) return -1;
  qsizetype at = prefix.size();
  int number = 0;
  while (at < text.size() && at - prefix.size() < 2 && text[at].isDigit() &&
         text[at].unicode() < 0x80) {
    number = 10 * number + (text[at].unicode() - u'0');
    ++at;
  }
  if (at == prefix.size() || (at < text.size() && text[at].isDigit())) return -1;
  if (rest) *rest = text.mid(at);
  return number;
}

// The columns named by the title line; empty when a title is none of ours.
SeriesList columnsOf(const QList<QStringView>& titles, QStringView groupLine) {
  // The bit log names its devices in the line above the titles, one per eight columns.
  std::vector<int> groups;
  for (const QStringView field : QStringTokenizer(groupLine, u',')) {
    QStringView rest;
    const int device = deviceAfter(field.trimmed(), QLatin1String("ch"), &rest);
    if (device >= 0 && rest.isEmpty()) groups.push_back(device);
  }

  SeriesList series;
  int bits = 0;
  for (QStringView raw : titles) {
    SeriesInfo info;
    const QStringView title = titleName(raw.trimmed(), &info.unit);
    QStringView rest;
    if (title.size() == 2 && title[0] == u'b' && title[1] >= u'0' && title[1] <= u'7') {
      info.kind = SeriesInfo::Kind::Bit;
      info.sub = title[1].unicode() - u'0';
      const auto group = static_cast<std::size_t>(bits / 8);
      // Without its group the file does not say which device the bit belongs to.
      info.deviceNumbered = group < groups.size();
      info.device = info.deviceNumbered ? groups[group] : bits / 8;
      ++bits;
    } else if (const int channel = deviceAfter(title, QLatin1String("ch"), &rest);
               channel >= 0 && rest.isEmpty()) {
      info.kind = SeriesInfo::Kind::ChannelValue;
      info.device = channel;
    } else if (const int probe = deviceAfter(title, QLatin1String("Ch"), &rest);
               probe >= 0 && rest.size() == 2 && rest[0] == u'-' && rest[1] >= u'1' &&
               rest[1] <= u'6') {
      info.kind = SeriesInfo::Kind::Pin;
      info.device = probe;
      info.sub = rest[1].unicode() - u'0';
    } else {
      return {};
    }
    if (!series.empty() && series.front().kind != info.kind) return {};
    info.name = info.deviceNumbered ? seriesName(info.kind, info.device, info.sub)
                                    : placeName(info.kind, info.device, info.sub);
    series.push_back(info);
  }
  return series;
}

// Plain decimals ("-12.375", "1") as QString::toDouble gives them, without its cost: up to 15
// digits are exact in a double, and so is a power of ten up to 1e22, so the one division rounds
// once, as the full conversion does. Anything else is left to toDouble.
std::optional<double> plainDecimal(QStringView text) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  qsizetype at = 0;
  const bool negative = !text.isEmpty() && text[0] == u'-';
  if (negative) ++at;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int decimals = -1;
  for (; at < text.size(); ++at) {
    const char16_t c = text[at].unicode();
    if (c >= u'0' && c <= u'9') {
      if (++digits > 15) return std::nullopt;
      mantissa = 10 * mantissa + (c - u'0');
      if (decimals >= 0) ++decimals;
    } else if (c == u'.' && decimals < 0 && digits > 0) {
      decimals = 0;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || decimals == 0) return std::nullopt;
  const double value = static_cast<double>(mantissa) /
                       kPowers[decimals < 0 ? 0 : static_cast<std::size_t>(decimals)];
  return negative ? -value : value;
}

double fieldNumber(QStringView field, bool* ok) {
  if (const std::optional<double> plain = plainDecimal(field)) {
    *ok = true;
    return *plain;
  }
  return field.toDouble(ok);
}

bool isAsciiSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The lines of one file, handed one at a time to take(); each is looked at as the whole file's
// text would be (CP932 never hides a comma or a line break inside a character, so a line and its
// fields decode alone as they do in the whole text).
class CsvLogParser {
 public:
  CsvLogParser(const QString& name, qint64 tableBytes, qint64 fileBytes)
      : name_(name),
        table_bytes_(std::max<qint64>(tableBytes, 0)),
        file_bytes_(std::max<qint64>(fileBytes, 0)) {}

  // One line without its '\n'; `tooLong` when it was longer than the limit (then `line` is
  // empty and `blank` tells whether it held only spaces). False once no more lines are wanted.
  bool take(QByteArrayView line, bool tooLong, bool blank) {
    const qsizetype i = lines_++;
    // A file refused at its titles still tells its comment when it has the lines of a head.
    if (refused_) return keep_comment_ && lines_ < 6;
    if (line.endsWith('\r')) line.chop(1);
    if (rows_) {
      row(i, line, tooLong, blank);
      return !refused_;
    }
    // The second line is not looked at.
    if (i == 1) return true;
    keep_comment_ = i >= 4;
    if (tooLong)
      return refuse(unreadable(
          name_,
          QStringLiteral("%1 行目が長すぎます (%2 バイトを超えます)").arg(i + 1).arg(limit_)));
    if (i == 0) return line.contains(",,,") || refuse(notOurLog(name_));
    if (i == 2) {
      if (!line.startsWith(kDatePrefixBytes)) return refuse(notOurLog(name_));
      written_ = LogNaming::fromDateText(fromCp932(line.sliced(kDatePrefixBytes.size())).trimmed());
      return true;
    }
    if (i >= 4 && line.startsWith(timeTitle())) return titles(line);
    if (i >= 4) keepComment(line);
    previous_ = line.toByteArray();
    if (i == 3) comment_ = previous_;
    return true;
  }

  void setLongestLine(qsizetype limit) { limit_ = limit; }
  // Among the rows an empty line is passed over: a run of them needs only counting.
  bool takesEmptyLinesAsCount() const { return rows_ && !refused_; }
  void countEmptyLines(qsizetype count) { lines_ += count; }

  TrendLog finish() {
    if (refused_) {
      if (keep_comment_ && lines_ >= 6) log_.comment = fromCp932(comment_);
      return std::move(log_);
    }
    // Fewer than six lines, or no title line: none of ours.
    if (lines_ < 6 || !rows_) {
      TrendLog none;
      none.problems << notOurLog(name_);
      if (lines_ >= 6) none.comment = fromCp932(comment_);
      return none;
    }
    log_.comment = fromCp932(comment_);
    finishFile(log_, name_, damaged_, written_);
    return std::move(log_);
  }

 private:
  static inline const QByteArray kDatePrefixBytes = QByteArrayLiteral("Date:  ");
  static const QByteArray& timeTitle() {
    static const QByteArray bytes = toCp932(kTimeTitle);
    return bytes;
  }

  bool refuse(const QString& why) {
    refused_ = true;
    log_ = TrendLog();
    log_.problems << why;
    return keep_comment_ && lines_ < 6;
  }

  // "chN ：comment" lines of the channel and analog logs: the last line of each device counts.
  void keepComment(QByteArrayView line) {
    static const QByteArray kColon = toCp932(QStringLiteral(" ："));
    if (!line.startsWith("ch")) return;
    qsizetype at = 2;
    int device = 0;
    while (at < line.size() && at < 4 && line[at] >= '0' && line[at] <= '9')
      device = 10 * device + (line[at++] - '0');
    if (at == 2 || (at < line.size() && line[at] >= '0' && line[at] <= '9')) return;
    if (!line.sliced(at).startsWith(kColon)) return;
    comments_[static_cast<std::size_t>(device)] = line.sliced(at + kColon.size()).toByteArray();
  }

  bool titles(QByteArrayView line) {
    // More fields than a title, the columns and a closing separator: more columns than a log has.
    if (line.count(',') + 1 > kMaxLogColumns + 2) return refuse(notOurLog(name_));
    const QString text = fromCp932(line);
    QList<QStringView> titles = QStringView(text).split(QLatin1Char(','));
    titles.removeFirst();
    if (!titles.isEmpty() && titles.last().trimmed().isEmpty()) titles.removeLast();
    if (titles.size() <= kMaxLogColumns) log_.series = columnsOf(titles, fromCp932(previous_));
    if (log_.series.empty() && !titles.isEmpty()) return refuse(notOurLog(name_));
    for (SeriesInfo& info : log_.series)
      if (info.deviceNumbered && info.kind != SeriesInfo::Kind::Bit)
        if (const auto& comment = comments_[static_cast<std::size_t>(info.device)])
          info.comment = fromCp932(*comment);
    previous_.clear();
    comments_ = {};
    cells_ = log_.series.size();
    row_.resize(cells_);
    // Room for as many rows as the table may take: the memory is given only as rows fill it, and
    // the table is never copied to grow.
    rows_limit_ = static_cast<std::size_t>(table_bytes_) / (sizeof(double) * (cells_ + 1));
    // No more rows than the file has room for (a row takes its time, a comma per cell and a line
    // break at the least): a small log asks for little.
    const std::size_t rowsInFile = static_cast<std::size_t>(file_bytes_) / (cells_ + 2) + 1;
    const std::size_t room = std::min(rows_limit_, rowsInFile);
    log_.times.reserve(room);
    log_.values.reserve(room * cells_);
    rows_ = true;
    return true;
  }

  // The line as text, in a buffer kept from line to line.
  QStringView decoded(QByteArrayView line) {
    if (std::any_of(line.begin(), line.end(), [](char c) { return c & 0x80; })) {
      text_ = fromCp932(line);
    } else {
      text_.resize(line.size());
      QChar* out = text_.data();
      for (const char c : line) *out++ = QLatin1Char(c);
    }
    return text_;
  }

  void row(qsizetype i, QByteArrayView line, bool tooLong, bool blank) {
    if (tooLong) {
      if (!blank) damaged_.add(i + 1);
      return;
    }
    const QStringView rowText = decoded(line);
    if (rowText.trimmed().isEmpty()) return;
    // The bit and analog rows end with a separator, the channel rows do not.
    fields_.clear();
    for (qsizetype at = 0;;) {
      const qsizetype end = rowText.indexOf(u',', at);
      fields_.push_back(rowText.sliced(at, (end < 0 ? rowText.size() : end) - at));
      if (end < 0 || fields_.size() > cells_ + 2) break;
      at = end + 1;
    }
    if (fields_.size() == cells_ + 2 && fields_.back().trimmed().isEmpty()) fields_.pop_back();
    bool ok = fields_.size() == cells_ + 1;
    const double time = ok ? fieldNumber(fields_.front().trimmed(), &ok) : kNaN;
    ok = ok && acceptableTime(log_, time);
    std::fill(row_.begin(), row_.end(), kNaN);
    for (std::size_t c = 0; ok && c < cells_; ++c) {
      const QStringView field = fields_[c + 1].trimmed();
      if (field.isEmpty()) continue;
      row_[c] = fieldNumber(field, &ok);
      ok = ok && std::isfinite(row_[c]);
    }
    if (!ok) {
      damaged_.add(i + 1);
      return;
    }
    if (log_.times.size() >= rows_limit_) {
      refuse(unreadable(name_, QStringLiteral("ファイルの大きさに比べて値が多すぎます (表が %1 MB "
                                              "を超えます)")
                                   .arg(table_bytes_ >> 20)));
      return;
    }
    log_.times.push_back(time);
    log_.values.insert(log_.values.end(), row_.begin(), row_.end());
  }

  QString name_;
  qint64 table_bytes_;
  qint64 file_bytes_;
  qsizetype limit_ = 0;
  TrendLog log_;
  qsizetype lines_ = 0;
  bool refused_ = false;
  bool keep_comment_ = false;
  bool rows_ = false;
  QDateTime written_;
  QByteArray comment_;
  QByteArray previous_;
  std::array<std::optional<QByteArray>, kDeviceNumbers> comments_;
  std::size_t cells_ = 0;
  std::size_t rows_limit_ = 0;
  std::vector<double> row_;
  std::vector<QStringView> fields_;
  QString text_;
  DamagedRows damaged_;
};

// Splits what it is given into lines for the parser, holding at most one line of the limit's
// length: a longer one is passed over to its end and handed on as too long.
class LineSplitter {
 public:
  LineSplitter(CsvLogParser& parser, qsizetype limit) : parser_(parser), limit_(limit) {
    parser_.setLongestLine(limit);
  }

  // False once the parser wants no more.
  bool feed(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
      if (!pending_ && carry_.isEmpty() && !too_long_ && parser_.takesEmptyLinesAsCount()) {
        qsizetype empty = 0;
        while (empty < bytes.size() && bytes[empty] == '\n') ++empty;
        parser_.countEmptyLines(empty);
        bytes = bytes.sliced(empty);
        if (bytes.isEmpty()) break;
      }
      const char* newline = static_cast<const char*>(std::memchr(bytes.data(), '\n', bytes.size()));
      const qsizetype piece = newline ? newline - bytes.data() : bytes.size();
      take(bytes.first(piece));
      if (!newline) {
        // The rest of the line comes with the next bytes, which may take this one's place.
        keepPending();
        break;
      }
      if (!endLine()) return false;
      bytes = bytes.sliced(piece + 1);
    }
    return true;
  }
  // The last line, after the last '\n' (empty when the file ends with one).
  void finish() { endLine(); }

 private:
  void take(QByteArrayView piece) {
    if (too_long_) {
      blank_ = blank_ && std::all_of(piece.begin(), piece.end(), isAsciiSpace);
      return;
    }
    if (carry_.size() + piece.size() > limit_) {
      too_long_ = true;
      blank_ = std::all_of(carry_.begin(), carry_.end(), isAsciiSpace) &&
               std::all_of(piece.begin(), piece.end(), isAsciiSpace);
      carry_.clear();
      return;
    }
    if (carry_.isEmpty() && !pending_) {
      // Most lines lie whole in the piece: looked at where they are.
      whole_ = piece;
      pending_ = true;
      return;
    }
    keepPending();
    carry_.append(piece);
  }

  void keepPending() {
    if (!pending_) return;
    carry_.append(whole_);
    whole_ = {};
    pending_ = false;
  }

  bool endLine() {
    const bool more = parser_.take(pending_ ? whole_ : QByteArrayView(carry_), too_long_, blank_);
    carry_.clear();
    whole_ = {};
    pending_ = false;
    too_long_ = false;
    blank_ = false;
    return more;
  }

  CsvLogParser& parser_;
  qsizetype limit_;
  QByteArray carry_;
  QByteArrayView whole_;
  bool pending_ = false;
  bool too_long_ = false;
  bool blank_ = false;
};

}  // namespace

TrendLog readCsvLog(const QByteArray& bytes, const QString& name, const CsvLimits& limits) {
  CsvLogParser parser(
      name, limits.tableBytes >= 0 ? limits.tableBytes : tableBytesFor(bytes.size()), bytes.size());
  LineSplitter lines(parser, limits.longestLine);
  if (lines.feed(bytes)) lines.finish();
  return parser.finish();
}

TrendLog readCsvFile(int fd, qint64 size, const QString& name, const CsvLimits& limits) {
  CsvLogParser parser(name, limits.tableBytes >= 0 ? limits.tableBytes : tableBytesFor(size), size);
  LineSplitter lines(parser, limits.longestLine);
  QByteArray buffer(std::max<qsizetype>(limits.piece, 1), Qt::Uninitialized);
  qint64 total = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), static_cast<size_t>(buffer.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      TrendLog failed;
      failed.problems << unreadable(
          name, QStringLiteral("読み込めませんでした (%1)").arg(japaneseSystemReason(errno)));
      return failed;
    }
    if (got == 0) break;
    total += got;
    if (total > kLargestLog) {
      TrendLog failed;
      failed.problems << unreadable(
          name, QStringLiteral("ログにしては大きすぎます (%1 MB)").arg(total >> 20));
      return failed;
    }
    if (!lines.feed(QByteArrayView(buffer.constData(), got))) return parser.finish();
  }
  lines.finish();
  return parser.finish();
}

}  // namespace kestrine::trend::detail
