// units.conf: what it says, what it refuses, and that whatever stands in its place never holds
// the reader up or takes the units of an earlier file.
#include "settings/units.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <future>

#include "settings/elm327_info.h"
#include "settings/file_save_system.h"

namespace kestrine {
namespace {

// Checks reading and writing of the units file, from the bytes on disk to the settings in memory.
// The text-level tests hand bytes straight to parseUnitsFile, while the file-level ones go through
// readUnitsFile and writeUnitsFile on a path in a QTemporaryDir, which is removed when the test
// ends. someUnits supplies the shared sample: it fills the first and last slot of both arrays, and
// its sixteen wide characters take 48 bytes in UTF-8, so a limit counted in bytes would drop them.
// The notes list tells what the reader passed over, so its size is checked along with the units.
Units someUnits() {
  Units units;
  units.digital[0] = QStringLiteral("V");
  units.digital[15] = QStringLiteral("rpm");
  units.analog[0] = QStringLiteral("℃");
  units.analog[47] = QStringLiteral("m/s²");
  units.analog[13] = QString(16, u'あ');
  return units;
}

// A failed ASSERT in here returns from this helper alone, so the calling test would run on. The
// file is closed when it goes out of scope, before the caller reads it.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(Units, TheFileSaysWhatItHoldsAndReadsBackTheSame) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("units.conf"));
  ASSERT_TRUE(writeUnitsFile(path, someUnits()));
  // A file that cannot be opened gives empty bytes, so the content checks below fail instead of
  // the test stopping here.
  const QByteArray text = [&] {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  // Only the units that are set, each under its section, in UTF-8.
  EXPECT_TRUE(text.contains("[digital]\nch0=V\nch15=rpm\n[analog]\nprobe0.in1=\xE2\x84\x83\n"));
  // Analog slots run through six inputs per probe and the keys count inputs from 1: slot 13 = 2 *
  // 6 + 1 is probe2.in2. The leading line break pins the key to the start of its line.
  EXPECT_TRUE(text.contains("\nprobe2.in2=" + QString(16, u'あ').toUtf8() + "\n"));
  // Slot 47 = 7 * 6 + 5 is probe7.in6, the last key there is, so nothing may follow it.
  EXPECT_TRUE(text.endsWith("\nprobe7.in6=m/s\xC2\xB2\n"));
  QStringList notes;
  EXPECT_EQ(readUnitsFile(path, &notes), someUnits());
  EXPECT_TRUE(notes.isEmpty()) << notes.join(u'\n').toStdString();
  // Nothing of the temporary file is left beside it.
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("units.conf")});

  // Written again with fewer units: the file holds those alone.
  ASSERT_TRUE(writeUnitsFile(path, Units{}));
  EXPECT_TRUE(readUnitsFile(path).isEmpty());
}

// A bad entry costs one note and leaves its neighbours in force. An over-long unit is dropped
// rather than cut to sixteen characters, and a rejected section costs one note together with its
// single entry, not two.
TEST(Units, EntriesAreTakenOrPassedOverOneByOne) {
  const struct {
    const char* name;
    QByteArray text;
    const char* ch0;   // what channel 0 gets
    const char* pin5;  // probe 0, input 6
    int notes;
  } cases[] = {
      {"plain", "[digital]\nch0=V\n[analog]\nprobe0.in6=kPa\n", "V", "kPa", 0},
      {"blanks, tabs, CR LF, a byte-order mark and comments",
       "\xEF\xBB\xBF# units\r\n; more\r\n[ digital ]\r\n\tch0 \t=  m / s \r\n\r\n[analog]\r\n"
       "probe0.in6=\xE2\x84\x83\r\n",
       "m / s", "℃", 0},
      {"the last of two entries counts", "[digital]\nch0=V\nch0=mV\n", "mV", "", 0},
      {"an empty unit is none", "[digital]\nch0=\n", "", "", 0},
      {"sixteen characters", "[digital]\nch0=0123456789abcdef\n", "0123456789abcdef", "", 0},
      {"seventeen characters", "[digital]\nch0=0123456789abcdefg\n[analog]\nprobe0.in6=V\n", "",
       "V", 1},
      {"a control character", "[digital]\nch0=V\x1B[31m\n[analog]\nprobe0.in6=V\n", "", "V", 1},
      {"a tab inside", "[digital]\nch0=k\tPa\n", "", "", 1},
      {"a comma or a bracket", "[digital]\nch0=V,A\nch0=[V]\n", "", "", 2},
      {"a line separator", "[digital]\nch0=V\xE2\x80\xA8x\n", "", "", 1},
      {"keys out of range or mistyped",
       "[digital]\nch16=V\nch00=V\nCH0=V\nprobe0.in1=V\n[analog]\nprobe8.in1=V\nprobe0.in0=V\n"
       "probe0.in7=V\nch0=V\n",
       "", "", 8},
      {"an unknown section is passed over", "[alarms]\nch0=V\n[digital]\nch0=A\n", "A", "", 1},
      {"an unknown section named with an escape", "[al\x1B[2Jarms]\nch0=V\n[digital]\nch0=A\n", "A",
       "", 1},
      {"entries before any section", "ch0=V\n[digital]\nch0=A\n", "A", "", 1},
  };
  // The row with mistyped keys shows the counting: four bad keys under [digital] and four under
  // [analog] give 8 notes. A key that is valid in one section is refused in the other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList notes;
    const Units units = parseUnitsFile(c.text, &notes);
    // An unset unit compares equal to the empty text in the table, because QString treats null and
    // empty as the same in a comparison.
    EXPECT_EQ(units.channel(0), QString::fromUtf8(c.ch0));
    // pin() counts from 0 while the keys count from 1, so probe0.in6 is pin 5.
    EXPECT_EQ(units.pin(5), QString::fromUtf8(c.pin5));
    EXPECT_EQ(notes.size(), c.notes) << notes.join(u'\n').toStdString();
    for (const QString& note : notes) {
      // A note never hands the terminal a control character from the file.
      for (const QChar ch : note) EXPECT_NE(ch.category(), QChar::Other_Control);
      EXPECT_TRUE(note.startsWith(QStringLiteral("units.conf "))) << note.toStdString();
    }
  }
}

// Here the damage is to the file as a whole, so even a valid ch0=V ahead of the bad line is given
// up, and one note replaces the notes per entry. The oversized text is its 16 bytes of valid lines
// plus a comment of the full cap, which leaves its size as the sole reason for refusal.
TEST(Units, AFileThatIsNoUnitsFileIsIgnoredWholeWithANote) {
  const struct {
    const char* name;
    QByteArray text;
  } cases[] = {
      {"not UTF-8", "[digital]\nch0=\x83\x75\x83\x8B\n"},
      {"a line that is no entry", "[digital]\nch0=V\nthis is no entry\n"},
      {"zeros", QByteArray(300, '\0')},
      {"larger than the cap", "[digital]\nch0=V\n" + QByteArray(kUnitsFileCap, '#')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList notes;
    EXPECT_TRUE(parseUnitsFile(c.text, &notes).isEmpty());
    // An ASSERT, because notes[0] below needs an element to exist.
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes[0].startsWith(QStringLiteral("units.conf を使いません: ")));
  }
}

TEST(Units, TheReaderTakesRegularFilesOfBoundedSizeOnlyAndNeverWaits) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("units.conf"));
  // Captures path by reference, which is sound because the call does not return before its thread
  // has finished. Each call reads whatever stands at the path at that moment.
  const auto read = [&] {
    // On a thread of its own, so that a reader that blocks fails the test instead of hanging it.
    auto reading = std::async(std::launch::async, [&] {
      QStringList notes;
      const Units units = readUnitsFile(path, &notes);
      return std::make_pair(units, notes);
    });
    // Generous: only a reader that blocks takes longer.
    if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // The destructor of a future from std::async waits for its task, so returning from here
      // would hang on the blocked reader. Ending the process is the way out once the failure is
      // recorded.
      ADD_FAILURE() << "the reader waits";
      std::abort();
    }
    return reading.get();
  };

  // Missing: no units, nothing to say.
  auto [units, notes] = read();
  EXPECT_TRUE(units.isEmpty());
  EXPECT_TRUE(notes.isEmpty());

  // A FIFO nobody writes to.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  // Both results are replaced as a whole, so no note of an earlier case is counted again. Opening
  // a FIFO for reading normally waits for a writer, which is what this case would expose.
  std::tie(units, notes) = read();
  EXPECT_TRUE(units.isEmpty());
  ASSERT_EQ(notes.size(), 1);
  EXPECT_TRUE(notes[0].contains(QStringLiteral("普通のファイルではありません")));
  // The cases share one path, so each thing put there has to go before the next one of another
  // kind can take its place.
  ASSERT_TRUE(QFile::remove(path));

  // A folder.
  ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("units.conf")));
  std::tie(units, notes) = read();
  EXPECT_TRUE(units.isEmpty());
  EXPECT_EQ(notes.size(), 1);
  ASSERT_TRUE(QDir(folder.path()).rmdir(QStringLiteral("units.conf")));

  // Huge, and mostly holes: refused by its size before a byte is read.
  {
    QFile huge(path);
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // Valid lines come first, so the content gives no ground for a refusal.
    huge.write("[digital]\nch0=V\n");
    // 8 << 30 is 2^33 bytes and does not fit a 32-bit int, hence the qint64.
    ASSERT_TRUE(huge.resize(qint64{8} << 30));
  }
  std::tie(units, notes) = read();
  EXPECT_TRUE(units.isEmpty());
  ASSERT_EQ(notes.size(), 1);
  EXPECT_TRUE(notes[0].contains(QStringLiteral("大きすぎます")));

  // Just at the cap it is read.
  QByteArray atCap = "[digital]\nch0=V\n";
  // 16 bytes of entries, cap - 17 of '#' and one line break add up to exactly the cap. The padding
  // is a single comment line, so it yields no note.
  atCap.append(kUnitsFileCap - atCap.size() - 1, '#').append('\n');
  // Truncates the huge file left by the case before.
  writeBytes(path, atCap);
  std::tie(units, notes) = read();
  EXPECT_EQ(units.channel(0), QStringLiteral("V"));
  EXPECT_TRUE(notes.isEmpty());

  // Unreadable (unless the test runs as root, which reads anything).
  if (::geteuid() != 0) {
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::WriteOwner));
    std::tie(units, notes) = read();
    EXPECT_TRUE(units.isEmpty());
    EXPECT_EQ(notes.size(), 1);
  }
}

// Three ways to fail: no parent folder, a folder without write permission, and a folder standing
// at the target path.
TEST(Units, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("units.conf"));
  ASSERT_TRUE(writeUnitsFile(path, someUnits()));
  QString error;
  EXPECT_FALSE(
      writeUnitsFile(folder.filePath(QStringLiteral("missing/units.conf")), someUnits(), &error));
  EXPECT_FALSE(error.isEmpty());
  // Root is not held back by permission bits, so the write would succeed and spoil the check of
  // the old content.
  if (::geteuid() != 0) {
    ASSERT_TRUE(
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    EXPECT_FALSE(writeUnitsFile(path, Units{}, &error));
    // Write permission has to come back before the test ends, or QTemporaryDir could not delete
    // the file inside. The check above is an EXPECT, so this line is reached even when it fails.
    ASSERT_TRUE(QFile::setPermissions(
        folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  }
  EXPECT_EQ(readUnitsFile(path), someUnits());

  // A folder in the file's place: the bytes are written, the rename fails, and the temporary
  // file goes.
  QTemporaryDir other;
  ASSERT_TRUE(QDir(other.path()).mkdir(QStringLiteral("units.conf")));
  EXPECT_FALSE(writeUnitsFile(other.filePath(QStringLiteral("units.conf")), someUnits(), &error));
  EXPECT_TRUE(
      QDir(other.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("units.conf")});
}

// The mathematical letters lie outside the basic plane and take two QChars each, so the limit
// counts characters and not QString::size(). An empty text is accepted, since it stands for no
// unit.
TEST(Units, IsUnitTextTakesSixteenPrintableCharacters) {
  for (const QString& good :
       {QString(), QStringLiteral("V"), QStringLiteral("℃"), QStringLiteral("kg/cm²"),
        QString(16, u'Ω'), QString::fromUcs4(U"𝜇𝜇𝜇𝜇𝜇𝜇𝜇𝜇𝜇𝜇𝜇𝜇𝜇𝜇𝜇𝜇")})
    EXPECT_TRUE(isUnitText(good)) << good.toStdString();
  for (const QString& bad :
       {QString(17, u'V'), QStringLiteral("V\n"), QStringLiteral("\tV"), QStringLiteral("V,A"),
        QStringLiteral("[V]"), QString(QChar(0x2029)), QString(QChar(0x7F))})
    EXPECT_FALSE(isUnitText(bad)) << bad.toStdString();
}

// The settings files are written once before any units exist and again with units loaded. Equal
// bytes show that the units stay in their own file.
TEST(Units, StartUpReadsThemIntoTheSettingsAndLeavesTheSettingsFilesAsTheyWere) {
  QTemporaryDir folder;
  const FileSaveSystem files(folder.path());
  ELM327_Info device;
  device.Param_ALL_Clear();
  ASSERT_EQ(files.Config_Write(device), FileSaveSystem::kWritten);
  ASSERT_EQ(files.ChSet_Write(device), FileSaveSystem::kWritten);
  // The fallback text keeps a file that cannot be opened from passing as an empty one.
  const auto bytesOf = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
  };
  const QByteArray config = bytesOf(files.configPath());
  const QByteArray chSet = bytesOf(files.chSetPath());

  ASSERT_TRUE(writeUnitsFile(files.unitsPath(), someUnits()));
  files.Units_Read(device);
  EXPECT_EQ(device.units, someUnits());
  EXPECT_EQ(device.unitsPath, folder.filePath(QStringLiteral("units.conf")));
  ASSERT_EQ(files.Config_Write(device), FileSaveSystem::kWritten);
  ASSERT_EQ(files.ChSet_Write(device), FileSaveSystem::kWritten);
  EXPECT_EQ(bytesOf(files.configPath()), config);
  EXPECT_EQ(bytesOf(files.chSetPath()), chSet);

  // A missing file leaves no units from before.
  ASSERT_TRUE(QFile::remove(files.unitsPath()));
  // device still holds the units read above, so this shows that reading replaces them rather than
  // adding to them.
  files.Units_Read(device);
  EXPECT_TRUE(device.units.isEmpty());
}

}  // namespace
}  // namespace kestrine
