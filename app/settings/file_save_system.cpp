/*
 * Reads and writes the three binary settings records and hands units.conf to the units parser. One
 * layout() template per record names its fields once, and the codec passed to it decides whether
 * those calls write bytes, parse them or add up the largest possible size. A read parses into a
 * temporary record, compares the identity texts and only then copies values into the settings
 * object, so a refused record changes no setting. A write copies the members into a record and
 * replaces the file in one step. The identity texts of the settings object must therefore be set
 * before a read or a write.
 */
#include "file_save_system.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "common/bounded_file.h"
#include "common/cp932.h"
#include "common/program_folder.h"
#include "settings/elm327_info.h"
#include "settings/probe_settings.h"
#include "settings/units.h"

namespace kestrine {

namespace {

// The codecs copy the memory of each number as it stands, so the byte order of the machine is the
// byte order of the file: a text length of 300 (0x012C) is stored as 2C 01.
static_assert(std::endian::native == std::endian::little, "the settings files are little-endian");

// The largest length the two-byte prefix of a text can state. It counts CP932 bytes, not
// characters.
constexpr qsizetype kMaxTextBytes = 0xFFFF;

// A group of members of Object that are stored one after the other, in the order given.
template <typename Object, auto... Members>
struct Fields {
  using Values = std::tuple<std::remove_cvref_t<decltype(std::declval<Object&>().*Members)>...>;

  // Values drops references and const, so the tuple holds copies. The record can then go through
  // layout(), which needs it modifiable, while the object stays const.
  static Values take(const Object& object) { return Values(object.*Members...); }

  // Assigns whole members, arrays included. Use applyUpTo where the file says how many elements
  // count.
  static void apply(Object& object, const Values& values) {
    applyEach(object, values, std::index_sequence_for<decltype(Members)...>{},
              [](auto& dst, const auto& src) { dst = src; });
  }

  // Elements 0..last of every array; a negative last applies nothing.
  static void applyUpTo(Object& object, const Values& values, int32_t last) {
    applyEach(object, values, std::index_sequence_for<decltype(Members)...>{},
              [last](auto& dst, const auto& src) {
                // last comes from the file, so it is capped at the array's own kLast: a stored
                // 5000 applies the full array and no more, and -1 gives a top of -1, so the loop
                // never runs.
                const int32_t top = std::min<int32_t>(last, src.kLast);
                for (int32_t i = 0; i <= top; ++i)
                  dst.set(static_cast<int16_t>(i), src.get(static_cast<int16_t>(i)));
              });
  }

 private:
  // The index sequence pairs the n-th member pointer with the n-th tuple element. take() fills the
  // tuple in the same order, so a value returns to the member it came from.
  template <std::size_t... I, typename Assign>
  static void applyEach(Object& object, const Values& values, std::index_sequence<I...>,
                        Assign assign) {
    (assign(object.*Members, std::get<I>(values)), ...);
  }
};

// Record layouts, field for field in file order. One layout function per file serves the writer,
// the reader and the size bound.

using ConfigHead = Fields<ELM327_Info, &ELM327_Info::t_bitRate, &ELM327_Info::t_msgID_type,
                          &ELM327_Info::t_silent_mode, &ELM327_Info::t_ViewCh>;
using ConfigTail = Fields<ELM327_Info, &ELM327_Info::t_LogSaveFormat,
                          &ELM327_Info::t_LogSaveFilePath_mode, &ELM327_Info::t_LogSaveFilePath,
                          &ELM327_Info::t_LogSave_Enable, &ELM327_Info::t_LogSampling,
                          &ELM327_Info::t_LogSave_subFolder, &ELM327_Info::t_LogComment>;

// Default values matter here: Config_Write leaves the reserved members alone, so they go out as
// zeros and empty texts. The reader parses them only to get past them and never checks what they
// hold.
struct ConfigRecord {
  QString title;
  QString copyright;
  int32_t reserved3 = 0;
  int32_t version = 0;
  QString reserved5;
  ConfigHead::Values head;
  int32_t reserved11 = 0;
  QString reserved12;
  ConfigTail::Values tail;
};

// The order of these calls is the file format. Adding, removing or swapping one shifts every later
// field, and files saved before would be misread or refused.
template <typename Codec>
void layout(Codec& c, ConfigRecord& r) {
  c.field(r.title);
  c.field(r.copyright);
  c.field(r.reserved3);
  c.field(r.version);
  c.field(r.reserved5);
  // Eight bytes with no member behind them: the writer fills them with zeros, the reader steps
  // over them and the bound counts them.
  c.reserved(8);
  c.fields(r.head);
  c.field(r.reserved11);
  c.field(r.reserved12);
  c.fields(r.tail);
}

using ChannelFields = Fields<
    ELM327_Info, &ELM327_Info::usbio_StartBit, &ELM327_Info::usbio_DataLength,
    &ELM327_Info::usbio_multiply, &ELM327_Info::usbio_addition, &ELM327_Info::usbio_Conversion,
    &ELM327_Info::usbio_comment, &ELM327_Info::usbio_bit_reverse, &ELM327_Info::usbio_bit_turn,
    &ELM327_Info::usbio_analysis, &ELM327_Info::usbio_round_On, &ELM327_Info::usbio_round_value,
    &ELM327_Info::usbio_Font_size, &ELM327_Info::usbio_FontColor, &ELM327_Info::usbio_BackColor>;
using BitFields = Fields<ELM327_Info, &ELM327_Info::bit_LEDColor, &ELM327_Info::bit_turn,
                         &ELM327_Info::bit_comment>;

// Each group follows its own last index, but the arrays are always stored at full length. The
// index limits what is applied, not what is read.
struct ChSetRecord {
  QString title;
  QString copyright;
  int32_t lastChannel = 0;
  ChannelFields::Values channels;
  int32_t lastBit = 0;
  BitFields::Values bits;
};

template <typename Codec>
void layout(Codec& c, ChSetRecord& r) {
  c.field(r.title);
  c.field(r.copyright);
  c.field(r.lastChannel);
  c.fields(r.channels);
  c.field(r.lastBit);
  c.fields(r.bits);
}

using ProbeFields = Fields<ProbeSettings, &ProbeSettings::AN_ch_comment>;
using PinFields = Fields<ProbeSettings, &ProbeSettings::AN_pin_comment,
                         &ProbeSettings::AN_pin_multiply, &ProbeSettings::AN_pin_addition,
                         &ProbeSettings::AN_pin_analysis, &ProbeSettings::AN_pin_round_On,
                         &ProbeSettings::AN_pin_round_value, &ProbeSettings::AN_pin_Font_size,
                         &ProbeSettings::AN_pin_FontColor, &ProbeSettings::AN_pin_BackColor>;

// Unlike ChSetRecord, both last indexes come before the two groups, so the layouts are not
// interchangeable.
struct AnSetRecord {
  QString title;
  QString copyright;
  int32_t lastChannel = 0;
  int32_t lastPin = 0;
  ProbeFields::Values channels;
  PinFields::Values pins;
};

template <typename Codec>
void layout(Codec& c, AnSetRecord& r) {
  c.field(r.title);
  c.field(r.copyright);
  c.field(r.lastChannel);
  c.field(r.lastPin);
  c.fields(r.channels);
  c.fields(r.pins);
}

// Codecs: the same calls write, read or measure a record.

template <typename Derived>
struct CodecBase {
  template <typename T, std::size_t N>
  void field(IndexedArray<T, N>& array) {
    // The element count is not stored in the file; N alone sets how many values are read. Changing
    // the size of an array therefore changes the record format.
    for (std::size_t i = 0; i < N; ++i) self().field(array.data()[i]);
  }
  template <typename... T>
  void fields(std::tuple<T...>& group) {
    // The comma fold visits the tuple from left to right, so the member order given to Fields is
    // the order in the file.
    std::apply([this](auto&... member) { (self().field(member), ...); }, group);
  }

 private:
  // Reaches the overloads of the concrete codec without virtual calls. This holds only while
  // Derived is the class that inherits from this base.
  Derived& self() { return static_cast<Derived&>(*this); }
};

class RecordWriter : public CodecBase<RecordWriter> {
 public:
  using CodecBase::field;
  void field(int32_t value) { append(value); }
  void field(double value) { append(value); }
  void field(const QString& text) {
    const QByteArray bytes = textBytes(text);
    // The cast loses nothing, because textBytes returns at most 0xFFFF bytes.
    append(static_cast<uint16_t>(bytes.size()));
    bytes_.append(bytes);
  }
  void reserved(qsizetype count) { bytes_.append(count, '\0'); }

  const QByteArray& bytes() const { return bytes_; }

 private:
  template <typename T>
  void append(T value) {
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }

  // A text longer than a field can hold is cut at the last whole character that fits.
  static QByteArray textBytes(const QString& text) {
    QByteArray bytes = toCp932(text);
    if (bytes.size() <= kMaxTextBytes) return bytes;
    // Walks from the start because a trail byte can look like a lead byte, so a cut counted back
    // from the end could split a character. With 32768 two-byte characters (65536 bytes), end
    // reaches 65534; two more would pass 65535, so 32767 characters remain.
    qsizetype end = 0;
    while (true) {
      const auto lead = static_cast<unsigned char>(bytes[end]);
      // Lead bytes 0x81 to 0x9F and 0xE0 upwards start a two-byte character. The rest, such as
      // ASCII and the half-width katakana from 0xA1 to 0xDF, take one byte.
      const qsizetype width = (lead >= 0x81 && lead <= 0x9F) || lead >= 0xE0 ? 2 : 1;
      if (end + width > kMaxTextBytes) break;
      end += width;
    }
    bytes.truncate(end);
    return bytes;
  }

  QByteArray bytes_;
};

// Reads only the bytes it was given; once short of data it stops and leaves the rest untouched.
class RecordReader : public CodecBase<RecordReader> {
 public:
  // Keeps a view, not a copy: the buffer must outlive the reader.
  explicit RecordReader(QByteArrayView data) : data_(data) {}

  using CodecBase::field;
  void field(int32_t& value) { take(value); }
  void field(double& value) { take(value); }
  void field(QString& text) {
    uint16_t length = 0;
    // A missing length or a text cut short leaves the target unchanged and makes ok() false. The
    // caller checks once after the whole layout instead of after each field.
    if (!take(length)) return;
    if (!has(length)) {
      ok_ = false;
      return;
    }
    text = fromCp932(data_.sliced(pos_, length));
    pos_ += length;
  }
  void reserved(qsizetype count) {
    if (has(count))
      pos_ += count;
    else
      ok_ = false;
  }

  // False when the data ended before the record did.
  bool ok() const { return ok_; }

 private:
  // Compares against the bytes left rather than adding to pos_, so a large count cannot overflow.
  // Including ok_ makes the first failure final: a smaller field later on cannot succeed at a
  // wrong position.
  bool has(qsizetype count) const { return ok_ && data_.size() - pos_ >= count; }

  template <typename T>
  bool take(T& value) {
    if (!has(sizeof value)) {
      ok_ = false;
      return false;
    }
    // Copied with memcpy because texts of odd length leave the following numbers at unaligned
    // addresses.
    std::memcpy(&value, data_.data() + pos_, sizeof value);
    pos_ += sizeof value;
    return true;
  }

  QByteArrayView data_;
  qsizetype pos_ = 0;
  bool ok_ = true;
};

// Bytes of the longest record of a layout: every text at its longest.
class RecordBound : public CodecBase<RecordBound> {
 public:
  using CodecBase::field;
  void field(int32_t) { size_ += 4; }
  void field(double) { size_ += 8; }
  // Two bytes of length prefix plus the longest text. The content is ignored, so an empty record
  // measures the same as a full one.
  void field(const QString&) { size_ += 2 + kMaxTextBytes; }
  void reserved(qsizetype count) { size_ += count; }

  qint64 size() const { return size_; }

 private:
  qint64 size_ = 0;
};

// Runs the layout over an empty record, so the bound follows every change to it. For AnSetRecord
// that is 60 texts of 65537 bytes, two indexes of 4, 98 doubles of 8 and 294 integers of 4:
// 3934188 bytes.
template <typename Record>
qint64 maxRecordBytes() {
  Record record;
  RecordBound bound;
  layout(bound, record);
  return bound.size();
}

// The whole record is built in memory before the file is opened, so the size check below compares
// one write with one known length.
int32_t writeRecord(const QString& path, auto& record) {
  RecordWriter writer;
  layout(writer, record);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return FileSaveSystem::kWriteFailed;
  // Without a commit the temporary file is discarded and the old file stays.
  if (file.write(writer.bytes()) != writer.bytes().size()) return FileSaveSystem::kWriteFailed;
  // commit() flushes, syncs to disk and only then renames over the old file.
  return file.commit() ? FileSaveSystem::kWritten : FileSaveSystem::kWriteFailed;
}

// Keeps a file the program will not use as <name>.rejected (one copy, the newest) for whoever
// wants to know what was in it; the name is free for the file written at shutdown.
QString keepRejected(const QString& path) {
  const QString kept = path + QStringLiteral(".rejected");
  // POSIX rename replaces an earlier .rejected, which is how only the newest copy remains;
  // QFile::rename would refuse an existing target.
  if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(kept).constData()) == 0)
    return kept;
  // Even a file that cannot be kept must not be read again as settings.
  QFile::remove(path);
  // The empty result tells noteRefused that no copy was kept, so the note leaves out where to find
  // it.
  return {};
}

void noteRefused(QStringList* notes, const QString& path, const QString& why, const QString& kept) {
  if (!notes) return;
  QString note = QFileInfo(path).fileName() + QStringLiteral(" を使いません: ") + why;
  if (!kept.isEmpty())
    note += QStringLiteral(" (") + QFileInfo(kept).fileName() + QStringLiteral(" に残しました)");
  *notes << note;
}

// Reads and parses the whole record, then lets accept decide: it applies the record and returns
// true, or returns false for a file written by someone else.
template <typename Record, typename Accept>
int32_t readRecord(const QString& path, QStringList* notes, Accept accept) {
  // Bytes past the longest possible record are never part of it: a larger file is no record.
  const BoundedFile file = readBoundedFile(path, maxRecordBytes<Record>());
  QString why;
  switch (file.check) {
    case FileCheck::Ok:
      break;
    case FileCheck::TooLarge:
      // A reason set here skips the parsing below and leads straight to the rejection.
      why = file.reason();
      break;
    case FileCheck::NotRegular:
      // Not ours to move: the writer at shutdown puts a file in its place.
      noteRefused(notes, path, file.reason(), {});
      return FileSaveSystem::kMissingOrUnreadable;
    case FileCheck::Missing:
    case FileCheck::Failed:
      // Returns without a note and without touching the file. The defaults stay in force.
      return FileSaveSystem::kMissingOrUnreadable;
  }
  if (why.isEmpty()) {
    Record record;
    RecordReader reader(file.bytes);
    layout(reader, record);
    // The order matters: accept runs only on a complete record, so a truncated file cannot apply
    // half its settings. Bytes left over after the record are not looked at.
    if (reader.ok() && accept(record)) return FileSaveSystem::kApplied;
    why = reader.ok() ? QStringLiteral("別の製品か別の版のファイルです")
                      : QStringLiteral("記録が途中で終わっています");
  }
  // keepRejected runs as an argument, so the file is moved aside even when the caller passes no
  // notes.
  noteRefused(notes, path, why, keepRejected(path));
  return FileSaveSystem::kRejected;
}

// The stored texts have been through CP932, so an identity text matches only if it survives that
// conversion unchanged.
bool identityMatches(const auto& record, const QString& title, const QString& copyright) {
  return record.copyright == copyright && record.title == title;
}

}  // namespace

// The folder is looked up once, here; later reads and writes of this object all use the same one.
FileSaveSystem::FileSaveSystem() : FileSaveSystem(settingsFolder()) {}

FileSaveSystem::FileSaveSystem(QString folder) : folder_(std::move(folder)) {}

QString FileSaveSystem::configPath() const {
  return folder_ + u'/' + QLatin1StringView(kConfigFileName);
}
QString FileSaveSystem::chSetPath() const {
  return folder_ + u'/' + QLatin1StringView(kChSetFileName);
}
QString FileSaveSystem::anSetPath() const {
  return folder_ + u'/' + QLatin1StringView(kAnSetFileName);
}
QString FileSaveSystem::unitsPath() const {
  return folder_ + u'/' + QLatin1StringView(kUnitsFileName);
}

// The version must match as well as the two identity texts. A config.dat with any other version is
// renamed to .rejected, not converted.
int32_t FileSaveSystem::Config_Read(ELM327_Info& device, QStringList* notes) const {
  return readRecord<ConfigRecord>(configPath(), notes, [&device](const ConfigRecord& r) {
    if (!identityMatches(r, device.Application_title, device.Copy_light) ||
        r.version != device.install_version)
      return false;
    ConfigHead::apply(device, r.head);
    ConfigTail::apply(device, r.tail);
    return true;
  });
}

// This record carries no version, so the identity texts alone decide. The two last indexes are
// applied independently: a negative lastBit skips the bit settings but keeps the channel settings.
int32_t FileSaveSystem::ChSet_Read(ELM327_Info& device, QStringList* notes) const {
  return readRecord<ChSetRecord>(chSetPath(), notes, [&device](const ChSetRecord& r) {
    if (!identityMatches(r, device.Application_title2, device.Copy_light2)) return false;
    ChannelFields::applyUpTo(device, r.channels, r.lastChannel);
    BitFields::applyUpTo(device, r.bits, r.lastBit);
    return true;
  });
}

// Same scheme as ChSet_Read, with the probe comments limited by lastChannel and the pin settings
// by lastPin.
int32_t FileSaveSystem::AnSet_Read(ProbeSettings& probe, QStringList* notes) const {
  return readRecord<AnSetRecord>(anSetPath(), notes, [&probe](const AnSetRecord& r) {
    if (!identityMatches(r, probe.Application_title2, probe.Copy_light2)) return false;
    ProbeFields::applyUpTo(probe, r.channels, r.lastChannel);
    PinFields::applyUpTo(probe, r.pins, r.lastPin);
    return true;
  });
}

// The path is stored before the read, so the dialogs can create the file even when none exists
// yet. The units in the device are replaced in every case, by an empty set if the file is missing
// or refused.
void FileSaveSystem::Units_Read(ELM327_Info& device, QStringList* notes) const {
  device.unitsPath = unitsPath();
  device.units = readUnitsFile(device.unitsPath, notes);
}

int32_t FileSaveSystem::Config_Write(const ELM327_Info& device) const {
  ConfigRecord record;
  record.title = device.Application_title;
  record.copyright = device.Copy_light;
  record.version = device.install_version;
  record.head = ConfigHead::take(device);
  record.tail = ConfigTail::take(device);
  return writeRecord(configPath(), record);
}

// Stores kLast for both groups, so that ChSet_Read later applies every element it reads back.
int32_t FileSaveSystem::ChSet_Write(const ELM327_Info& device) const {
  ChSetRecord record;
  record.title = device.Application_title2;
  record.copyright = device.Copy_light2;
  record.lastChannel = ELM327_Info::ChannelInts::kLast;
  record.channels = ChannelFields::take(device);
  record.lastBit = ELM327_Info::BitInts::kLast;
  record.bits = BitFields::take(device);
  return writeRecord(chSetPath(), record);
}

int32_t FileSaveSystem::AnSet_Write(const ProbeSettings& probe) const {
  AnSetRecord record;
  record.title = probe.Application_title2;
  record.copyright = probe.Copy_light2;
  record.lastChannel = ProbeSettings::ProbeTexts::kLast;
  record.lastPin = ProbeSettings::PinInts::kLast;
  record.channels = ProbeFields::take(probe);
  record.pins = PinFields::take(probe);
  return writeRecord(anSetPath(), record);
}

}  // namespace kestrine
