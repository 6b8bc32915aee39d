#include "cp932.h"

#include <QSysInfo>

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace kestrine {

namespace {

constexpr const char* kUtf16 =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";

// One conversion handle per direction and thread, opened at first use: iconv_open loads the
// converter module, which is far slower than a conversion of a short text.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can; returns false with errno set where it had to stop.
  bool convert(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
    return iconv(cd_, const_cast<char**>(&in), &inLeft, &out, &outLeft) !=
           static_cast<std::size_t>(-1);
  }
  void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

Converter& encoder() {
  thread_local Converter c("CP932", kUtf16);
  return c;
}

Converter& decoder() {
  thread_local Converter c(kUtf16, "CP932");
  return c;
}

bool isAscii(QStringView text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

bool isAscii(QByteArrayView bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char b) { return static_cast<unsigned char>(b) < 0x80; });
}

}  // namespace

QByteArray toCp932(const QString& text) {
  if (isAscii(text)) return text.toLatin1();

  Converter& cd = encoder();
  if (!cd.valid()) return QByteArray(text.size(), '?');
  cd.reset();

  // Every UTF-16 unit becomes at most two bytes, so the output never runs short.
  QByteArray result(text.size() * 2, Qt::Uninitialized);
  const QChar* units = text.constData();
  const qsizetype count = text.size();
  char* out = result.data();
  std::size_t outLeft = static_cast<std::size_t>(result.size());
  qsizetype pos = 0;
  while (pos < count) {
    const char* in = reinterpret_cast<const char*>(units + pos);
    std::size_t inLeft = static_cast<std::size_t>(count - pos) * sizeof(QChar);
    const bool done = cd.convert(in, inLeft, out, outLeft);
    pos = count - static_cast<qsizetype>(inLeft / sizeof(QChar));
    if (done) break;
    if (errno == E2BIG) break;
    // Not representable (EILSEQ) or a high surrogate at the end (EINVAL): one "?" for the
    // whole character.
    const bool pair =
        units[pos].isHighSurrogate() && pos + 1 < count && units[pos + 1].isLowSurrogate();
    pos += pair ? 2 : 1;
    *out++ = '?';
    --outLeft;
    cd.reset();
  }
  result.truncate(result.size() - static_cast<qsizetype>(outLeft));
  return result;
}

QString fromCp932(QByteArrayView bytes) {
  if (isAscii(bytes)) return QString::fromLatin1(bytes.data(), bytes.size());

  Converter& cd = decoder();
  if (!cd.valid()) return QString(bytes.size(), QChar::ReplacementCharacter);
  cd.reset();

  // Every CP932 character is one or two bytes and one UTF-16 unit.
  QString result(bytes.size(), Qt::Uninitialized);
  char* out = reinterpret_cast<char*>(result.data());
  std::size_t outLeft = static_cast<std::size_t>(result.size()) * sizeof(char16_t);
  const char* in = bytes.data();
  std::size_t inLeft = static_cast<std::size_t>(bytes.size());
  while (inLeft > 0) {
    if (cd.convert(in, inLeft, out, outLeft) || errno == E2BIG) break;
    // EILSEQ: skip the offending byte; EINVAL: a lead byte without its trail byte at the end.
    const std::size_t skip = errno == EINVAL ? inLeft : 1;
    in += skip;
    inLeft -= skip;
    const char16_t replacement = QChar::ReplacementCharacter;
    std::copy_n(reinterpret_cast<const char*>(&replacement), sizeof replacement, out);
    out += sizeof replacement;
    outLeft -= sizeof replacement;
    cd.reset();
  }
  result.truncate(result.size() - static_cast<qsizetype>(outLeft / sizeof(char16_t)));
  return result;
}

bool roundTripsThroughCp932(const QString& text) {
  return isAscii(text) || fromCp932(toCp932(text)) == text;
}

}  // namespace kestrine
