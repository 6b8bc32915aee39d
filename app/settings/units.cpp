/*
 * Turns units.conf into a Units value and back. readUnitsFile fetches the bytes within a size
 * limit and passes them to parseUnitsFile, which walks the lines, remembers the current section
 * and maps each key to an array slot. Faults come in two grades: a bad entry is noted and passed
 * over, while text that cannot be such a file discards all units. unitsFileText writes the same
 * key forms that the slot functions accept, so both sides must change together.
 */
#include "units.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cstring>

#include "common/bounded_file.h"
#include "common/ini_file.h"

namespace kestrine {

namespace {

constexpr QLatin1StringView kDigitalSection("digital");
constexpr QLatin1StringView kAnalogSection("analog");

// strerror answers in the encoding of the locale, hence the local 8-bit conversion.
QString systemText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// Covers the line and paragraph separators U+2028 and U+2029 besides the control characters, which
// include tab and newline.
bool breaksALine(char32_t c) {
  const QChar::Category category = QChar::category(c);
  return category == QChar::Other_Control || category == QChar::Separator_Line ||
         category == QChar::Separator_Paragraph;
}

bool forbidden(char32_t c) {
  return c == U',' || c == U'[' || c == U']' || breaksALine(c);
}

// The number of one or two digits after prefix at the start of text, below count; -1 when there
// is none. `rest` gets what follows it.
int numberAfter(QStringView text, QLatin1StringView prefix, int count, QStringView* rest) {
  if (!text.startsWith(prefix)) return -1;
  qsizetype at = prefix.size();
  int number = 0;
  const qsizetype first = at;
  // Stops after two digits and leaves a third in the rest, where the caller refuses it: "ch123"
  // gives 12 with "3" left over. "ch07" fails on its leading zero and "ch16" on the count. On
  // failure *rest is not touched.
  while (at < text.size() && at - first < 2 && text[at] >= u'0' && text[at] <= u'9')
    number = 10 * number + (text[at++].unicode() - u'0');
  // One way to write each number: no leading zero, no third digit.
  if (at == first || (at - first == 2 && text[first] == u'0') || number >= count) return -1;
  *rest = text.mid(at);
  return number;
}

// "chN" for N in 0..15: the channel; else -1.
int digitalSlot(QStringView key) {
  QStringView rest;
  const int ch = numberAfter(key, QLatin1StringView("ch"), Units::kChannels, &rest);
  return ch >= 0 && rest.isEmpty() ? ch : -1;
}

// "probeP.inK" for P in 0..7 and K in 1..6: the pin 6P + K - 1; else -1.
int analogSlot(QStringView key) {
  QStringView rest;
  const int probe = numberAfter(key, QLatin1StringView("probe"), Units::kProbes, &rest);
  if (probe < 0) return -1;
  QStringView tail;
  // Inputs are numbered from 1, so the limit is one above kInputsPerProbe to admit in6; in0 is
  // refused below.
  const int input = numberAfter(rest, QLatin1StringView(".in"), Units::kInputsPerProbe + 1, &tail);
  if (input < 1 || !tail.isEmpty()) return -1;
  // probe2.in3 becomes 6 * 2 + 3 - 1 = 14.
  return Units::kInputsPerProbe * probe + input - 1;
}

// A text from the file as a note may show it: no control characters reach the terminal.
QString shown(QStringView text) {
  QString out;
  // At most 32 UTF-16 units are shown, so a long line cannot flood the note. Going through UCS-4
  // tests a surrogate pair as one character.
  for (const char32_t c : text.left(32).toUcs4())
    out += breaksALine(c) ? QString(QChar(0xFFFD)) : QString::fromUcs4(&c, 1);
  return out;
}

QString lineNote(int line, const QString& what) {
  // The text of the note goes in last: it can quote the file, and a "%2" in it would be replaced
  // by a later arg().
  return QStringLiteral("%1 %2 行目: %3")
      .arg(QLatin1StringView(kUnitsFileName))
      .arg(line)
      .arg(what);
}

}  // namespace

// Counts code points, so a character that needs a surrogate pair counts once. An empty text
// passes, which lets an entry such as "ch0=" stand for no unit.
bool isUnitText(QStringView text) {
  qsizetype characters = 0;
  for (const char32_t c : text.toUcs4()) {
    if (forbidden(c)) return false;
    ++characters;
  }
  return characters <= kUnitLength;
}

QString Units::channel(int ch) const {
  return ch >= 0 && ch < kChannels ? digital[static_cast<std::size_t>(ch)] : QString();
}

QString Units::pin(int pin) const {
  return pin >= 0 && pin < kInputs ? analog[static_cast<std::size_t>(pin)] : QString();
}

bool Units::isEmpty() const {
  const auto empty = [](const QString& unit) { return unit.isEmpty(); };
  return std::all_of(digital.begin(), digital.end(), empty) &&
         std::all_of(analog.begin(), analog.end(), empty);
}

// Writes each unit as it is. Callers must have checked it with isUnitText, or the next read passes
// the entry over or refuses the file.
QByteArray unitsFileText(const Units& units) {
  QString text = QStringLiteral(
      "# ケストリンの単位 (UTF-8)、1 行に 1 つ、16 文字まで\n"
      "# [digital] ch0〜ch15、[analog] probe0.in1〜probe7.in6\n"
      "[digital]\n");
  for (int ch = 0; ch < Units::kChannels; ++ch)
    if (const QString unit = units.channel(ch); !unit.isEmpty())
      text += QStringLiteral("ch%1=%2\n").arg(ch).arg(unit);
  text += QStringLiteral("[analog]\n");
  // Reverses analogSlot: pin 14 gives probe 14 / 6 = 2 and input 14 % 6 + 1 = 3.
  for (int pin = 0; pin < Units::kInputs; ++pin)
    if (const QString unit = units.pin(pin); !unit.isEmpty())
      text += QStringLiteral("probe%1.in%2=%3\n")
                  .arg(pin / Units::kInputsPerProbe)
                  .arg(pin % Units::kInputsPerProbe + 1)
                  .arg(unit);
  return text.toUtf8();
}

Units parseUnitsFile(QByteArrayView bytes, QStringList* notes) {
  QStringList ignored;
  QStringList& said = notes ? *notes : ignored;
  // Returns a fresh Units, so entries already parsed are dropped too. Notes made for earlier lines
  // remain.
  const auto refuse = [&](const QString& why) {
    said << QStringLiteral("%1 を使いません: %2").arg(QLatin1StringView(kUnitsFileName), why);
    return Units{};
  };
  // Checked here as well as in readUnitsFile, because this function can be called with bytes from
  // elsewhere.
  if (bytes.size() > kUnitsFileCap) return refuse(QStringLiteral("大きすぎます"));
  // Stateless makes a character cut off at the end of the data an error; otherwise the decoder
  // would wait for the rest.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (utf8.hasError()) return refuse(QStringLiteral("UTF-8 の文字ではありません"));

  Units units;
  enum class Section { None, Digital, Analog, Unknown } section = Section::None;
  const QList<QStringView> lines = QStringView(text).split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const int number = static_cast<int>(i + 1);
    QStringView line = lines[i];
    // A byte order mark left in front would keep a "[digital]" or "#" on the first line from being
    // recognised.
    if (i == 0 && line.startsWith(QChar(0xFEFF))) line = line.mid(1);
    if (line.endsWith(u'\r')) line.chop(1);
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) continue;
    if (line.startsWith(u'[') && line.endsWith(u']')) {
      const QStringView name = line.mid(1, line.size() - 2).trimmed();
      section = name == kDigitalSection  ? Section::Digital
                : name == kAnalogSection ? Section::Analog
                                         : Section::Unknown;
      if (section == Section::Unknown)
        said << lineNote(number, QStringLiteral("知らない節 [%1] を飛ばします").arg(shown(name)));
      continue;
    }
    // The first equals sign divides the line, so a unit may contain one itself: "ch0=a=b" gives
    // the unit "a=b".
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
      return refuse(QStringLiteral("%1 行目が「名前=単位」ではありません").arg(number));
    // Comes after the test for an equals sign, so a malformed line refuses the file even inside an
    // unknown section.
    if (section == Section::Unknown) continue;
    const QStringView key = line.first(equals).trimmed();
    const QString unit = line.mid(equals + 1).trimmed().toString();
    // An entry before the first section heading gets -1 and is noted as an unknown name. When a
    // key is repeated, the last valid entry wins, and an empty one clears the unit.
    const int slot = section == Section::Digital  ? digitalSlot(key)
                     : section == Section::Analog ? analogSlot(key)
                                                  : -1;
    if (slot < 0) {
      said << lineNote(number, QStringLiteral("知らない名前「%1」を飛ばします").arg(shown(key)));
      continue;
    }
    if (!isUnitText(unit)) {
      // The key has already matched a slot, so it holds only known letters and digits and can be
      // quoted without shown().
      said << lineNote(number,
                       QStringLiteral("%1 の単位は使えません (%2 文字まで、制御文字・カンマ・"
                                      "角括弧なし)")
                           .arg(key)
                           .arg(kUnitLength));
      continue;
    }
    (section == Section::Digital ? units.digital[static_cast<std::size_t>(slot)]
                                 : units.analog[static_cast<std::size_t>(slot)]) = unit;
  }
  return units;
}

// Opens no second route for errors: each refusal ends in a note and an empty Units, so start-up
// goes on without units. The file itself is left where it is.
Units readUnitsFile(const QString& path, QStringList* notes) {
  QStringList ignored;
  QStringList& said = notes ? *notes : ignored;
  const QString name = QFileInfo(path).fileName();
  // Without blocking: a FIFO in the file's place must not hold the start-up.
  const BoundedFile file = readBoundedFile(path, kUnitsFileCap);
  switch (file.check) {
    case FileCheck::Ok:
      break;
    case FileCheck::Missing:
      return {};
    case FileCheck::NotRegular:
      said << QStringLiteral("%1 を使いません: 普通のファイルではありません").arg(name);
      return {};
    case FileCheck::TooLarge:
      said << QStringLiteral("%1 を使いません: 大きすぎます (%2 バイト)").arg(name).arg(file.size);
      return {};
    case FileCheck::Failed:
      said << QStringLiteral("%1 を読めません: %2").arg(name, systemText(file.error));
      return {};
  }
  return parseUnitsFile(file.bytes, &said);
}

bool writeUnitsFile(const QString& path, const Units& units, QString* error) {
  return replaceFileDurably(path, unitsFileText(units), error);
}

QString titleWithUnit(const QString& title, const QString& unit) {
  return unit.isEmpty() ? title : title + QStringLiteral(" [") + unit + u']';
}

}  // namespace kestrine
