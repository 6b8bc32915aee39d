/*
 * Checks how FileSaveSystem writes and reads config.dat, ch_set.dat and an_set.dat in a temporary
 * folder. The fixture holds one set of settings at the defaults and one that differs from them;
 * written bytes are compared with records put together by hand, and settings read back are
 * compared with one of the two sets. A read returns 0 when the record was applied, -1 when the
 * file is missing or cannot be read as a file, and -2 when its content is refused. A refused file
 * no longer stands under its own name, and its settings stay as they were.
 */
#include "settings/file_save_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <bit>
#include <functional>

#include "devices/orv_usb_probe_object.h"
#include "settings/elm327_info.h"
#include "tests/support/as_other_user.h"

namespace kestrine {
namespace {

// Record bytes built by hand, independently of the writer.
class Bytes {
 public:
  // The cast keeps the two's complement bits, so -1 is stored as ff ff ff ff.
  Bytes& i32(int32_t v) { return le(static_cast<uint32_t>(v), 4); }
  // Stores the bits of the double unchanged: 1.5 is 3ff8000000000000 and becomes six zero bytes,
  // then f8 3f.
  Bytes& f64(double v) { return le(std::bit_cast<uint64_t>(v), 8); }
  // A text field from its code page 932 bytes.
  Bytes& text(const QByteArray& cp932) {
    // The length prefix counts bytes, not characters, and is two bytes wide: ten full-width
    // characters give 14 00. An empty text is just 00 00.
    le(static_cast<uint64_t>(cp932.size()), 2);
    bytes_ += cp932;
    return *this;
  }
  // Adds bytes as they are, without a length prefix.
  Bytes& raw(const QByteArray& b) {
    bytes_ += b;
    return *this;
  }
  // Returns a reference into this object. At the end of a chain on a temporary Bytes() it must be
  // copied or used within the same statement.
  const QByteArray& bytes() const { return bytes_; }

 private:
  // Lowest byte first, whatever the byte order of the machine: 111 in four bytes is 6f 00 00 00.
  Bytes& le(uint64_t v, int width) {
    for (int k = 0; k < width; ++k) bytes_ += static_cast<char>((v >> (8 * k)) & 0xFF);
    return *this;
  }
  QByteArray bytes_;
};

// The literal is split in the middle of a byte. The compiler joins both parts before fromHex sees
// them, so the 36 digits give 18 bytes.
const QByteArray kTitle = QByteArray::fromHex(
    "835083588367838a8393205665723"
    "12e3131");
const QByteArray kTitle2 = QByteArray::fromHex("835083588367838a8393");
const QByteArray kCopyright = "Copyright (C) 2026 Kestrine Project. All rights reserved.";
const QByteArray kCopyright2 = "(C) Kestrine Project";
// "日本語のコメントです": ten full-width characters.
const QString kJapanese = QStringLiteral("日本語のコメントです");
const QByteArray kJapaneseBytes = QByteArray::fromHex("93fa967b8cea82cc835283818393836782c582b7");

// Letters and digits have the same bytes in Latin-1 and in code page 932, so the byte tests can
// turn these texts into bytes with toLatin1().
QString ascii(const char* prefix, int i) {
  return QStringLiteral("%1%2").arg(prefix).arg(i);
}

// Every stored member differs from its default, at every index.
void setNonDefault(ELM327_Info& d) {
  // ConfigBytes, ChSetBytes and AnSetBytes repeat these numbers and formulas by hand. A change
  // here has to be made there too.
  d.t_bitRate = 7;
  d.t_msgID_type = 1;
  d.t_silent_mode = 1;
  d.t_ViewCh = 3;
  d.t_LogSaveFormat = 2;
  d.t_LogSaveFilePath_mode = 2;
  d.t_LogSaveFilePath = QStringLiteral("/data/logs");
  d.t_LogSave_Enable = 1;
  d.t_LogSampling = 1500;
  d.t_LogSave_subFolder = 1;
  d.t_LogComment = kJapanese;
  for (int16_t i = 0; i <= 16; ++i) {
    d.usbio_StartBit.set(i, i + 2);
    d.usbio_DataLength.set(i, 20 + i);
    d.usbio_multiply.set(i, 1.5 + i);
    // Quarters and halves are exact in a double, so the stored and the read values can be compared
    // with ==. The factor i + 1 keeps index 0 away from the default 0.0.
    d.usbio_addition.set(i, -0.25 * (i + 1));
    // Runs through 1, 2, 3 and so never hits the default 0.
    d.usbio_Conversion.set(i, i % 3 + 1);
    d.usbio_comment.set(i, ascii("c", i));
    // Flags hold numbers no dialog stores, so that a field out of its place shows.
    d.usbio_bit_reverse.set(i, 100 + i);
    d.usbio_bit_turn.set(i, 200 + i);
    d.usbio_analysis.set(i, 300 + i);
    d.usbio_round_On.set(i, 400 + i);
    d.usbio_round_value.set(i, i + 2);
    d.usbio_Font_size.set(i, 30 + i);
    d.usbio_FontColor.set(i, 0x010203 + i);
    d.usbio_BackColor.set(i, 0x0A0B0C + i);
  }
  for (int16_t i = 0; i <= 128; ++i) {
    d.bit_LEDColor.set(i, 0xFF + i);
    d.bit_turn.set(i, 1000 + i);
    d.bit_comment.set(i, ascii("b", i));
  }
}

// The same for the probe: nine channel comments and 49 pins. The ranges of the integer fields
// start at different bases, so that swapped fields do not look alike.
void setNonDefault(ORV_USB_Probe& p) {
  for (int16_t i = 0; i <= 8; ++i) p.AN_ch_comment.set(i, ascii("p", i));
  for (int16_t i = 0; i <= 48; ++i) {
    p.AN_pin_comment.set(i, ascii("pin", i));
    p.AN_pin_multiply.set(i, 0.5 + i);
    p.AN_pin_addition.set(i, i - 10.5);
    p.AN_pin_analysis.set(i, 100 + i);
    p.AN_pin_round_On.set(i, 200 + i);
    p.AN_pin_round_value.set(i, 3);
    p.AN_pin_Font_size.set(i, 10 + i);
    p.AN_pin_FontColor.set(i, 0x112233 + i);
    p.AN_pin_BackColor.set(i, 0x332211 + i);
  }
}

// Compares only what the files store; titles and version texts are left out. A newly stored member
// has to be added here and in setNonDefault, or the round trip would not notice its loss. The
// arrays are compared as a whole, so a failure names the member but not the index.
void expectSameStoredSettings(const ELM327_Info& a, const ELM327_Info& b) {
  EXPECT_EQ(a.t_bitRate, b.t_bitRate);
  EXPECT_EQ(a.t_msgID_type, b.t_msgID_type);
  EXPECT_EQ(a.t_silent_mode, b.t_silent_mode);
  EXPECT_EQ(a.t_ViewCh, b.t_ViewCh);
  EXPECT_EQ(a.t_LogSaveFormat, b.t_LogSaveFormat);
  EXPECT_EQ(a.t_LogSaveFilePath_mode, b.t_LogSaveFilePath_mode);
  EXPECT_EQ(a.t_LogSaveFilePath, b.t_LogSaveFilePath);
  EXPECT_EQ(a.t_LogSave_Enable, b.t_LogSave_Enable);
  EXPECT_EQ(a.t_LogSampling, b.t_LogSampling);
  EXPECT_EQ(a.t_LogSave_subFolder, b.t_LogSave_subFolder);
  EXPECT_EQ(a.t_LogComment, b.t_LogComment);
  EXPECT_TRUE(a.usbio_StartBit == b.usbio_StartBit);
  EXPECT_TRUE(a.usbio_DataLength == b.usbio_DataLength);
  EXPECT_TRUE(a.usbio_multiply == b.usbio_multiply);
  EXPECT_TRUE(a.usbio_addition == b.usbio_addition);
  EXPECT_TRUE(a.usbio_Conversion == b.usbio_Conversion);
  EXPECT_TRUE(a.usbio_comment == b.usbio_comment);
  EXPECT_TRUE(a.usbio_bit_reverse == b.usbio_bit_reverse);
  EXPECT_TRUE(a.usbio_bit_turn == b.usbio_bit_turn);
  EXPECT_TRUE(a.usbio_analysis == b.usbio_analysis);
  EXPECT_TRUE(a.usbio_round_On == b.usbio_round_On);
  EXPECT_TRUE(a.usbio_round_value == b.usbio_round_value);
  EXPECT_TRUE(a.usbio_Font_size == b.usbio_Font_size);
  EXPECT_TRUE(a.usbio_FontColor == b.usbio_FontColor);
  EXPECT_TRUE(a.usbio_BackColor == b.usbio_BackColor);
  EXPECT_TRUE(a.bit_LEDColor == b.bit_LEDColor);
  EXPECT_TRUE(a.bit_turn == b.bit_turn);
  EXPECT_TRUE(a.bit_comment == b.bit_comment);
}

void expectSameStoredSettings(const ORV_USB_Probe& a, const ORV_USB_Probe& b) {
  EXPECT_TRUE(a.AN_ch_comment == b.AN_ch_comment);
  EXPECT_TRUE(a.AN_pin_comment == b.AN_pin_comment);
  EXPECT_TRUE(a.AN_pin_multiply == b.AN_pin_multiply);
  EXPECT_TRUE(a.AN_pin_addition == b.AN_pin_addition);
  EXPECT_TRUE(a.AN_pin_analysis == b.AN_pin_analysis);
  EXPECT_TRUE(a.AN_pin_round_On == b.AN_pin_round_On);
  EXPECT_TRUE(a.AN_pin_round_value == b.AN_pin_round_value);
  EXPECT_TRUE(a.AN_pin_Font_size == b.AN_pin_Font_size);
  EXPECT_TRUE(a.AN_pin_FontColor == b.AN_pin_FontColor);
  EXPECT_TRUE(a.AN_pin_BackColor == b.AN_pin_BackColor);
}

// Each test gets its own fixture object and thus a fresh, empty folder that is removed afterwards.
// The tests change edited_ and editedProbe_ freely for that reason.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    defaults_.Param_ALL_Clear();
    // The clear has to come before setNonDefault, which it would otherwise undo. The probes need
    // no such call: their defaults are what the constructor leaves.
    edited_.Param_ALL_Clear();
    setNonDefault(edited_);
    setNonDefault(editedProbe_);
  }

  QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  // A file that cannot be opened gives the same empty result as an empty file, so tests that care
  // about the difference ask QFile::exists.
  QByteArray contents(const char* name) const {
    QFile f(path(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // An ASSERT that fails in a helper leaves only the helper, which is why it returns void. The
  // test is marked as failed but runs on.
  void store(const char* name, const QByteArray& bytes) const {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  // Overwrites the int32 at offset of a stored file.
  void patchInt(const char* name, qsizetype offset, int32_t value) const {
    QByteArray bytes = contents(name);
    // Four bytes replace four bytes, so the fields behind keep their places.
    bytes.replace(offset, 4, Bytes().i32(value).bytes());
    store(name, bytes);
  }
  // Writes a complete, valid set of all three files. Tests that spoil files in a loop call it on
  // each round, because a refused file is gone after the read.
  void writeAll() {
    ASSERT_EQ(files_.Config_Write(edited_), 0);
    ASSERT_EQ(files_.ChSet_Write(edited_), 0);
    ASSERT_EQ(files_.AnSet_Write(editedProbe_), 0);
  }

  // Must stay declared before files_, whose initializer asks it for the path.
  QTemporaryDir dir_;
  FileSaveSystem files_{dir_.path()};
  ELM327_Info defaults_;
  ELM327_Info edited_;
  ORV_USB_Probe defaultProbe_;
  ORV_USB_Probe editedProbe_;
};

// Byte offsets of the int32 fields after the identity texts.
constexpr qsizetype kConfigVersionAt = 2 + 18 + 2 + 57 + 4;
// Two texts with their length prefixes come first, 2 + 10 and 2 + 20 bytes, so the last channel
// index starts at byte 34 in both files.
constexpr qsizetype kChSetLastChannelAt = 2 + 10 + 2 + 20;
constexpr qsizetype kAnSetLastChannelAt = kChSetLastChannelAt;
// The last pin index follows directly, at byte 38.
constexpr qsizetype kAnSetLastPinAt = kChSetLastChannelAt + 4;

TEST_F(SettingsFiles, ConfigBytes) {
  ASSERT_EQ(files_.Config_Write(edited_), 0);
  // The zero numbers, the empty texts and the eight zero bytes are expected as zeros although
  // edited_ differs from the defaults. They still have to be written, or the fields after them
  // would move.
  const QByteArray expected = Bytes()
                                  .text(kTitle)
                                  .text(kCopyright)
                                  .i32(0)
                                  .i32(111)
                                  .text({})
                                  .raw(QByteArray(8, '\0'))
                                  .i32(7)  // t_bitRate
                                  .i32(1)  // t_msgID_type
                                  .i32(1)  // t_silent_mode
                                  .i32(3)  // t_ViewCh
                                  .i32(0)
                                  .text({})
                                  .i32(2)  // t_LogSaveFormat
                                  .i32(2)  // t_LogSaveFilePath_mode
                                  .text("/data/logs")
                                  .i32(1)     // t_LogSave_Enable
                                  .i32(1500)  // t_LogSampling
                                  .i32(1)     // t_LogSave_subFolder
                                  .text(kJapaneseBytes)
                                  .bytes();
  EXPECT_EQ(contents("config.dat"), expected);
  // The ten-character comment is the last field: 2 + 20 bytes.
  EXPECT_EQ(contents("config.dat").right(22), QByteArray::fromHex("1400") + kJapaneseBytes);
}

TEST_F(SettingsFiles, ChSetBytes) {
  ASSERT_EQ(files_.ChSet_Write(edited_), 0);

  // The record is built in blocks, because the comments vary in length while the blocks around
  // them have a fixed size.
  Bytes head;
  head.text(kTitle2).text(kCopyright2);
  Bytes channels;  // fields 3 to 8
  channels.i32(16);
  for (int i = 0; i <= 16; ++i) channels.i32(i + 2);
  for (int i = 0; i <= 16; ++i) channels.i32(20 + i);
  for (int i = 0; i <= 16; ++i) channels.f64(1.5 + i);
  for (int i = 0; i <= 16; ++i) channels.f64(-0.25 * (i + 1));
  for (int i = 0; i <= 16; ++i) channels.i32(i % 3 + 1);
  Bytes comments;
  for (int i = 0; i <= 16; ++i) comments.text(ascii("c", i).toLatin1());
  Bytes rest;                            // fields 10 to 20
  for (int base : {100, 200, 300, 400})  // bit_reverse, bit_turn, analysis, round_On
    for (int i = 0; i <= 16; ++i) rest.i32(base + i);
  for (int i = 0; i <= 16; ++i) rest.i32(i + 2);
  for (int i = 0; i <= 16; ++i) rest.i32(30 + i);
  for (int i = 0; i <= 16; ++i) rest.i32(0x010203 + i);
  for (int i = 0; i <= 16; ++i) rest.i32(0x0A0B0C + i);
  rest.i32(128);
  for (int i = 0; i <= 128; ++i) rest.i32(0xFF + i);
  for (int i = 0; i <= 128; ++i) rest.i32(1000 + i);
  Bytes bitComments;
  for (int i = 0; i <= 128; ++i) bitComments.text(ascii("b", i).toLatin1());
  // One int, two int arrays, two double arrays and one more int array of 17 entries: 4 + 3 * 68 +
  // 2 * 136 = 480. This checks the expected record itself before it is used.
  ASSERT_EQ(channels.bytes().size(), 480);
  // Eight int arrays of 17, one int and two int arrays of 129: 544 + 4 + 1032 = 1580.
  ASSERT_EQ(rest.bytes().size(), 1580);

  const QByteArray file = contents("ch_set.dat");
  const qsizetype channelsAt = head.bytes().size();
  // "c0" to "c9" take 4 bytes each and "c10" to "c16" take 5, together 75, so this is 34 + 480 +
  // 75 = 589.
  const qsizetype restAt = channelsAt + 480 + comments.bytes().size();
  // The blocks are compared on their own first, so that a failure shows which part is wrong; the
  // whole file then covers the texts and the total length.
  EXPECT_EQ(file.mid(channelsAt, 480), channels.bytes());
  EXPECT_EQ(file.mid(restAt, 1580), rest.bytes());
  EXPECT_EQ(file, head.bytes() + channels.bytes() + comments.bytes() + rest.bytes() +
                      bitComments.bytes());
}

TEST_F(SettingsFiles, AnSetBytes) {
  ASSERT_EQ(files_.AnSet_Write(editedProbe_), 0);

  Bytes head;
  // Unlike in ch_set.dat, both last indexes stand together in front of all arrays, and the texts
  // come before the numbers.
  head.text(kTitle2).text(kCopyright2).i32(8).i32(48);
  for (int i = 0; i <= 8; ++i) head.text(ascii("p", i).toLatin1());
  for (int i = 0; i <= 48; ++i) head.text(ascii("pin", i).toLatin1());
  Bytes pins;  // fields 7 to 14
  for (int i = 0; i <= 48; ++i) pins.f64(0.5 + i);
  for (int i = 0; i <= 48; ++i) pins.f64(i - 10.5);
  for (int base : {100, 200})  // analysis, round_On
    for (int i = 0; i <= 48; ++i) pins.i32(base + i);
  for (int i = 0; i <= 48; ++i) pins.i32(3);
  for (int i = 0; i <= 48; ++i) pins.i32(10 + i);
  for (int i = 0; i <= 48; ++i) pins.i32(0x112233 + i);
  for (int i = 0; i <= 48; ++i) pins.i32(0x332211 + i);
  // Two double arrays and six int arrays of 49 entries: 784 + 1176 = 1960. They end the file, so
  // they can be compared from the right.
  ASSERT_EQ(pins.bytes().size(), 1960);

  const QByteArray file = contents("an_set.dat");
  EXPECT_EQ(file.right(1960), pins.bytes());
  EXPECT_EQ(file, head.bytes() + pins.bytes());
}

TEST_F(SettingsFiles, DefaultProbeCommentsAreStoredInCodePage932) {
  ASSERT_EQ(files_.AnSet_Write(defaultProbe_), 0);
  // "ch0" is the first channel comment; "入力1" the first pin comment after "ch8".
  const QByteArray file = contents("an_set.dat");
  // The first comment starts behind the last pin index, at byte 42.
  const qsizetype at = kAnSetLastPinAt + 4;
  EXPECT_EQ(file.mid(at, 5), Bytes().text("ch0").bytes());
  // Nine channel comments of 2 + 3 bytes come first, which puts the first pin comment at byte 87.
  // It takes 2 + 5 bytes, as each of its two full-width characters needs two.
  EXPECT_EQ(file.mid(at + 9 * 5, 7), Bytes().text(QByteArray::fromHex("93fc97cd31")).bytes());
}

TEST_F(SettingsFiles, RoundTripOfEveryStoredMember) {
  // Two-byte texts go into the last entry of each kind, where a wrong length or a loop that ends
  // too early would show.
  edited_.usbio_comment.set(16, kJapanese);
  edited_.bit_comment.set(128, QStringLiteral("ビット128"));
  editedProbe_.AN_pin_comment.set(48, kJapanese);
  writeAll();

  ELM327_Info loaded;
  loaded.Param_ALL_Clear();
  ORV_USB_Probe loadedProbe;
  // Config_Read and ChSet_Read fill different members of the same object, so both are needed
  // before the comparison.
  EXPECT_EQ(files_.Config_Read(loaded), 0);
  EXPECT_EQ(files_.ChSet_Read(loaded), 0);
  EXPECT_EQ(files_.AnSet_Read(loadedProbe), 0);
  expectSameStoredSettings(loaded, edited_);
  expectSameStoredSettings(loadedProbe, editedProbe_);
  EXPECT_EQ(loaded.usbio_comment.get(16), kJapanese);
  EXPECT_EQ(loaded.bit_comment.get(128), QStringLiteral("ビット128"));
}

TEST_F(SettingsFiles, MissingFilesChangeNothing) {
  ELM327_Info loaded;
  loaded.Param_ALL_Clear();
  ORV_USB_Probe loadedProbe;
  EXPECT_EQ(files_.Config_Read(loaded), -1);
  EXPECT_EQ(files_.ChSet_Read(loaded), -1);
  EXPECT_EQ(files_.AnSet_Read(loadedProbe), -1);
  expectSameStoredSettings(loaded, defaults_);
  expectSameStoredSettings(loadedProbe, defaultProbe_);
  // Reading must not create the files, nor a rejected copy.
  EXPECT_TRUE(QDir(dir_.path()).isEmpty());
}

// A reader of each file, applied to fresh defaults; the result is compared with the defaults.
struct Reader {
  const char* file;
  // One signature for the three read methods, so that the tests can loop over them. Each lambda
  // passes on the object its method needs and ignores the other; the last argument may be null
  // when no notes are wanted.
  std::function<int32_t(const FileSaveSystem&, ELM327_Info&, ORV_USB_Probe&, QStringList*)> read;
};
const Reader kReaders[] = {
    {"config.dat", [](auto& f, auto& d, auto&, auto* n) { return f.Config_Read(d, n); }},
    {"ch_set.dat", [](auto& f, auto& d, auto&, auto* n) { return f.ChSet_Read(d, n); }},
    {"an_set.dat", [](auto& f, auto&, auto& p, auto* n) { return f.AnSet_Read(p, n); }},
};

TEST_F(SettingsFiles, ForeignFilesAreDeletedEvenWhenReadOnly) {
  struct Case {
    const char* file;
    qsizetype at;  // byte to change
    QByteArray with;
  };
  const Case cases[] = {
      {"config.dat", 2, "X"},                                      // title
      {"config.dat", 2 + 18 + 2, "c"},                             // copyright
      {"config.dat", kConfigVersionAt, Bytes().i32(110).bytes()},  // layout version
      {"ch_set.dat", 2, "X"},
      {"ch_set.dat", 2 + 10 + 2 + 19, "T"},
      {"an_set.dat", 2, "X"},
      {"an_set.dat", 2 + 10 + 2, "["},
  };
  for (const Case& c : cases) {
    for (bool readOnly : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + " byte " + std::to_string(c.at) +
                   (readOnly ? " read-only" : ""));
      writeAll();
      QByteArray bytes = contents(c.file);
      // The replacement is as long as what it replaces, so the record keeps its length and only
      // the identity can be the reason for the refusal.
      bytes.replace(c.at, c.with.size(), c.with);
      store(c.file, bytes);
      if (readOnly) QFile::setPermissions(path(c.file), QFileDevice::ReadOwner);

      ELM327_Info loaded;
      loaded.Param_ALL_Clear();
      ORV_USB_Probe loadedProbe;
      for (const Reader& r : kReaders) {
        const int32_t status = r.read(files_, loaded, loadedProbe, nullptr);
        // All three files are read in each round: the spoiled one gives -2 and must not keep the
        // others from being applied.
        EXPECT_EQ(status, std::string(r.file) == c.file ? -2 : 0) << r.file;
      }
      EXPECT_FALSE(QFile::exists(path(c.file)));
      // The other two files were applied; the rejected one left its part at the defaults.
      if (std::string(c.file) == "config.dat") {
        EXPECT_EQ(loaded.t_ViewCh, 1);
        EXPECT_EQ(loaded.t_LogComment, defaults_.t_LogComment);
        // 2 is the edited value for index 0, the default being 1, so ch_set.dat was applied
        // although config.dat was refused.
        EXPECT_EQ(loaded.usbio_StartBit.get(0), 2);
      } else if (std::string(c.file) == "ch_set.dat") {
        EXPECT_EQ(loaded.t_ViewCh, 3);
        EXPECT_TRUE(loaded.usbio_StartBit == defaults_.usbio_StartBit);
        EXPECT_TRUE(loaded.bit_comment == defaults_.bit_comment);
      } else {
        expectSameStoredSettings(loadedProbe, defaultProbe_);
      }
    }
  }
}

// Only the index numbers are patched; the arrays in the file keep their full length. A smaller
// index therefore limits what is taken over but does not change where the next field starts.
TEST_F(SettingsFiles, StoredLastIndexesLimitWhatIsApplied) {
  struct Case {
    int32_t lastChannel;
    int32_t lastPin;
    int16_t appliedChannels;  // channels and pins 0..this-1 take the stored values
    int16_t appliedPins;
  };
  // A last index of 3 applies entries 0 to 3, four in all. 1000 and 49 lie beyond the arrays and
  // are cut to the 17 channels and 49 pins there are. Negative indexes apply nothing, yet the read
  // still returns 0.
  const Case cases[] = {{3, 10, 4, 11}, {1000, 49, 17, 49}, {-1, -5, 0, 0}, {16, 48, 17, 49}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastChannel);
    writeAll();
    patchInt("ch_set.dat", kChSetLastChannelAt, c.lastChannel);
    patchInt("an_set.dat", kAnSetLastChannelAt, c.lastChannel);
    patchInt("an_set.dat", kAnSetLastPinAt, c.lastPin);

    ELM327_Info loaded;
    loaded.Param_ALL_Clear();
    ORV_USB_Probe probe;
    ASSERT_EQ(files_.ChSet_Read(loaded), 0);
    ASSERT_EQ(files_.AnSet_Read(probe), 0);
    for (int16_t i = 0; i <= 16; ++i) {
      // Entries up to the limit come from the file, the others keep the value they had before the
      // read.
      const ELM327_Info& source = i < c.appliedChannels ? edited_ : defaults_;
      EXPECT_EQ(loaded.usbio_StartBit.get(i), source.usbio_StartBit.get(i)) << i;
      EXPECT_EQ(loaded.usbio_addition.get(i), source.usbio_addition.get(i)) << i;
      EXPECT_EQ(loaded.usbio_comment.get(i), source.usbio_comment.get(i)) << i;
      EXPECT_EQ(loaded.usbio_BackColor.get(i), source.usbio_BackColor.get(i)) << i;
    }
    // The bit arrays follow their own last index, which stayed 128.
    EXPECT_TRUE(loaded.bit_comment == edited_.bit_comment);
    for (int16_t i = 0; i <= 8; ++i) {
      // There are only nine channel comments here, so the 17 of the table means all of them.
      const ORV_USB_Probe& source = i < c.appliedChannels ? editedProbe_ : defaultProbe_;
      EXPECT_EQ(probe.AN_ch_comment.get(i), source.AN_ch_comment.get(i)) << i;
    }
    for (int16_t i = 0; i <= 48; ++i) {
      const ORV_USB_Probe& source = i < c.appliedPins ? editedProbe_ : defaultProbe_;
      EXPECT_EQ(probe.AN_pin_comment.get(i), source.AN_pin_comment.get(i)) << i;
      EXPECT_EQ(probe.AN_pin_multiply.get(i), source.AN_pin_multiply.get(i)) << i;
      EXPECT_EQ(probe.AN_pin_BackColor.get(i), source.AN_pin_BackColor.get(i)) << i;
    }
  }
}

TEST_F(SettingsFiles, StrayBytesAfterTheRecordAreAccepted) {
  writeAll();
  // The length is given explicitly because the text holds a zero byte, at which the plain
  // constructor would stop.
  for (const char* name : {"config.dat", "ch_set.dat", "an_set.dat"})
    store(name, contents(name) + QByteArray("\x05\x00stray bytes of a longer record", 32));

  ELM327_Info loaded;
  loaded.Param_ALL_Clear();
  ORV_USB_Probe probe;
  EXPECT_EQ(files_.Config_Read(loaded), 0);
  EXPECT_EQ(files_.ChSet_Read(loaded), 0);
  EXPECT_EQ(files_.AnSet_Read(probe), 0);
  expectSameStoredSettings(loaded, edited_);
  expectSameStoredSettings(probe, editedProbe_);
}

// Whatever the cut, nothing may be applied: the settings must equal the defaults even when the
// first half of the record is intact.
TEST_F(SettingsFiles, TruncatedFilesAreRejected) {
  for (const Reader& r : kReaders) {
    writeAll();
    const QByteArray full = contents(r.file);
    // Inside the first text, inside the record, one byte short, empty.
    for (qsizetype keep : {qsizetype(5), full.size() / 2, full.size() - 1, qsizetype(0)}) {
      SCOPED_TRACE(std::string(r.file) + " keeping " + std::to_string(keep));
      // Keeping 5 bytes leaves the length prefix and three bytes of an 18 or 10 byte title. An
      // empty file is refused with -2 as well, unlike a missing one, which gives -1.
      store(r.file, full.left(keep));
      ELM327_Info loaded;
      loaded.Param_ALL_Clear();
      ORV_USB_Probe probe;
      EXPECT_EQ(r.read(files_, loaded, probe, nullptr), -2);
      EXPECT_FALSE(QFile::exists(path(r.file)));
      expectSameStoredSettings(loaded, defaults_);
      expectSameStoredSettings(probe, defaultProbe_);
    }
  }
}

TEST_F(SettingsFiles, UnreadableFilesAreKeptAndNothingIsApplied) {
  for (const Reader& r : kReaders) {
    SCOPED_TRACE(r.file);
    // A folder in the file's place cannot be read, not even by root.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QString::fromLatin1(r.file)));
    ELM327_Info loaded;
    loaded.Param_ALL_Clear();
    ORV_USB_Probe probe;
    // -1 and not -2: the content was never seen, so there is no ground to set the entry aside.
    EXPECT_EQ(r.read(files_, loaded, probe, nullptr), -1);
    EXPECT_TRUE(QFileInfo(path(r.file)).isDir());
    expectSameStoredSettings(loaded, defaults_);
  }
}

TEST_F(SettingsFiles, FileWithoutReadPermissionIsKept) {
  writeAll();
  // QTemporaryDir creates its folder for the owner alone. Others need to list and enter it, so
  // that only the permissions of the file itself stand in the way.
  ASSERT_TRUE(QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner | QFileDevice::ExeOther |
                                                     QFileDevice::ReadOther));
  QFile::setPermissions(path("ch_set.dat"), QFileDevice::Permissions());
  // Root may read a file without any permission bits, so the check would mean nothing when the
  // tests run as root.
  EXPECT_TRUE(test::holdsAsOtherUser([&] {
    ELM327_Info loaded;
    loaded.Param_ALL_Clear();
    QStringList notes;
    // No note is expected here, in contrast to the FIFO case below, which also returns -1 but does
    // give one.
    return files_.ChSet_Read(loaded, &notes) == -1 && notes.isEmpty() &&
           loaded.usbio_StartBit == defaults_.usbio_StartBit;
  }));
  EXPECT_TRUE(QFile::exists(path("ch_set.dat")));
}

// A file the program will not use is set aside, never lost: the operator is told which and why,
// and the newest one rejected is kept beside it.
TEST_F(SettingsFiles, RejectedFilesAreKeptAsRejectedAndNamedWithTheirReason) {
  struct Case {
    const char* name;
    // Gets the bare file name, not the path; contents(), store() and path() add the folder.
    std::function<void(const QString& file)> spoil;
    int32_t status;
    const char* reason;
    // Whether the file is expected to reappear under the name with ".rejected".
    bool kept;
  };
  const Case cases[] = {
      {"foreign identity",
       [this](const QString& f) {
         QByteArray b = contents(qPrintable(f));
         b[2] = 'X';
         store(qPrintable(f), b);
       },
       -2, "別の製品か別の版", true},
      {"cut short",
       [this](const QString& f) {
         const QByteArray b = contents(qPrintable(f));
         store(qPrintable(f), b.left(b.size() / 2));
       },
       -2, "途中で終わって", true},
      {"a sparse gigabyte",
       [this](const QString& f) {
         // Extending with truncate() writes no data, so the file reports 1073741824 bytes without
         // filling the disk.
         ASSERT_EQ(::truncate(QFile::encodeName(path(qPrintable(f))).constData(), off_t{1} << 30),
                   0);
       },
       -2, "大きすぎます", true},
      {"a FIFO in its place",
       [this](const QString& f) {
         // The regular file has to go first, since mkfifo fails when the name is taken. Opening a
         // FIFO for reading can block until a writer comes, so the reader has to see what it is
         // beforehand.
         ASSERT_TRUE(QFile::remove(path(qPrintable(f))));
         ASSERT_EQ(::mkfifo(QFile::encodeName(path(qPrintable(f))).constData(), 0600), 0);
       },
       -1, "通常のファイルではありません", false},
  };
  for (const Reader& r : kReaders) {
    const QString file = QString::fromLatin1(r.file);
    const QString rejected = path(r.file) + QStringLiteral(".rejected");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.file) + ": " + c.name);
      QFile::remove(path(r.file));
      writeAll();
      c.spoil(file);
      const qint64 size = QFileInfo(path(r.file)).size();
      // Must be taken before the read moves the file. The FIFO is left out because contents()
      // could block on it, and files of 4 MiB or more because loading the gigabyte would be
      // wasteful; for those only the size is compared.
      const QByteArray before = c.kept && size < 4096 * 1024 ? contents(r.file) : QByteArray();
      ELM327_Info loaded;
      loaded.Param_ALL_Clear();
      ORV_USB_Probe probe;
      QStringList notes;
      EXPECT_EQ(r.read(files_, loaded, probe, &notes), c.status);
      expectSameStoredSettings(loaded, defaults_);
      // Exactly one note per refused file, beginning with the file's name and holding the reason.
      ASSERT_EQ(notes.size(), 1);
      EXPECT_TRUE(notes[0].startsWith(file + QStringLiteral(" を使いません: ")))
          << notes[0].toStdString();
      EXPECT_TRUE(notes[0].contains(QString::fromUtf8(c.reason))) << notes[0].toStdString();
      if (c.kept) {
        // The previous case's copy was replaced by this one.
        EXPECT_FALSE(QFile::exists(path(r.file)));
        // The cases run one after the other in the same folder, so an older rejected copy is
        // already there from the second one on. The size shows that the newest took its place.
        EXPECT_EQ(QFileInfo(rejected).size(), size);
        if (!before.isEmpty()) {
          QFile kept(rejected);
          ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
          EXPECT_EQ(kept.readAll(), before);
        }
        EXPECT_TRUE(notes[0].contains(file + QStringLiteral(".rejected")))
            << notes[0].toStdString();
      } else {
        EXPECT_FALSE(QFileInfo(path(r.file)).isFile());
      }
    }
  }
}

TEST_F(SettingsFiles, ShorterRecordReplacesLongerOneWhole) {
  // An old, longer record must not leave its tail behind a shorter new one. The comment is the
  // last field, so its length alone decides the size.
  edited_.t_LogComment = QString(200, u'x');
  ASSERT_EQ(files_.Config_Write(edited_), 0);
  const qsizetype longSize = contents("config.dat").size();
  edited_.t_LogComment = QStringLiteral("y");
  ASSERT_EQ(files_.Config_Write(edited_), 0);

  // The comment shrinks from 200 bytes to 1, and nothing else changes.
  EXPECT_EQ(contents("config.dat").size(), longSize - 199);
  EXPECT_TRUE(contents("config.dat").endsWith(Bytes().text("y").bytes()));
  // No temporary file stays behind.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{QStringLiteral("config.dat")});
}

TEST_F(SettingsFiles, FailedWritesLeaveWhatWasThere) {
  // The parent folder does not exist. A write must report this and does not create the folder.
  FileSaveSystem nowhere(dir_.filePath(QStringLiteral("missing/folder")));
  EXPECT_EQ(nowhere.Config_Write(edited_), -1);
  EXPECT_EQ(nowhere.ChSet_Write(edited_), -1);
  EXPECT_EQ(nowhere.AnSet_Write(editedProbe_), -1);

  // A folder in the file's place is not replaced.
  ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("ch_set.dat/kept")));
  EXPECT_EQ(files_.ChSet_Write(edited_), -1);
  EXPECT_TRUE(QFileInfo::exists(path("ch_set.dat/kept")));
  // The folder is the only entry, so the failed write left no temporary file either.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{QStringLiteral("ch_set.dat")});
}

TEST_F(SettingsFiles, TextsOutsideCodePage932) {
  // Each character without a code in the page becomes one question mark, also the emoji, which
  // takes two UTF-16 units.
  edited_.t_LogComment = QStringLiteral("a€b😀");
  // 40000 two-byte characters do not fit a field of at most 65535 bytes.
  edited_.t_LogSaveFilePath = QString(40000, QChar(u'あ'));
  // A text that does not fit is shortened, and the write still succeeds.
  ASSERT_EQ(files_.Config_Write(edited_), 0);
  EXPECT_TRUE(contents("config.dat").endsWith(Bytes().text("a?b?").bytes()));

  ELM327_Info loaded;
  loaded.Param_ALL_Clear();
  ASSERT_EQ(files_.Config_Read(loaded), 0);
  EXPECT_EQ(loaded.t_LogComment, QStringLiteral("a?b?"));
  // Cut at the last whole character.
  EXPECT_EQ(loaded.t_LogSaveFilePath, QString(32767, QChar(u'あ')));
}

TEST_F(SettingsFiles, InvalidCodePage932BytesAreRead) {
  writeAll();
  // The comment is the last field, so the last byte of the file is the trail byte of its tenth
  // character.
  const QByteArray file = contents("config.dat");
  // The comment's last character loses its trail byte to an invalid byte.
  store("config.dat", file.left(file.size() - 1) + "\xFF");
  ELM327_Info loaded;
  loaded.Param_ALL_Clear();
  // The length prefix still matches the bytes, so the record is complete. Bad text does not make a
  // file foreign.
  ASSERT_EQ(files_.Config_Read(loaded), 0);
  // The lead byte without its trail byte and the 0xFF each become a replacement character, so nine
  // good characters are followed by two of them.
  EXPECT_EQ(loaded.t_LogComment, kJapanese.left(9) + QChar(QChar::ReplacementCharacter) +
                                     QChar(QChar::ReplacementCharacter));
}

}  // namespace
}  // namespace kestrine
