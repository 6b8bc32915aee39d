// Seeded random mutations of valid settings files: flipped bytes, cut-off files, grown length
// fields, wild last-index values. A reader must apply or reject each file, never read past it.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <random>

#include "devices/orv_usb_probe_object.h"
#include "settings/elm327_info.h"
#include "settings/file_save_system.h"
#include "settings/units.h"

namespace kestrine {
namespace {

// The first test runs this many rounds on each of its three files, 2400 reads in all; the second
// makes 800 reads of one file. The minimum outcome counts at the end of both tests derive from it.
constexpr int kRounds = 800;

// Damages a copy of a valid file with a few random edits. One generator runs through all calls, so
// the bytes of a round depend on every round before it; a round cannot be replayed by starting at
// its number.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  // Stacks one to four edits. The loop stops once the bytes are empty, because below() would then
  // divide by zero. `secondTextAt` is the offset in the undamaged file, so after a cut or an
  // insertion it may point elsewhere or past the end, where putLe() writes nothing.
  QByteArray mutate(QByteArray bytes, qsizetype secondTextAt) {
    const int count = 1 + below(4);
    for (int m = 0; m < count && !bytes.isEmpty(); ++m) {
      switch (below(6)) {
        case 0:  // flip one byte
          // The mask is 1 to 255, never 0, so the byte does change.
          bytes[below(bytes.size())] ^= static_cast<char>(1 + below(255));
          break;
        case 1:  // cut off
          bytes.truncate(below(bytes.size()));
          break;
        case 2:  // grow the length of one of the identity texts
          // Lengths of 65280 to 65535: the high byte is FF, the low byte random.
          putLe(bytes, below(2) ? 0 : secondTextAt, 0xFF00u | below(256), 2);
          break;
        case 3:  // a length or a count anywhere
          putLe(bytes, below(bytes.size()), 0xFFFF - below(64), 2);
          break;
        case 4:  // a wild int32 anywhere, e.g. over a last-index field
          putLe(bytes, below(bytes.size()), static_cast<uint32_t>(rng_()), 4);
          break;
        case 5:  // bytes inserted
          bytes.insert(below(bytes.size()),
                       QByteArray(1 + below(16), static_cast<char>(below(256))));
          break;
      }
    }
    return bytes;
  }

 private:
  // Gives 0 to n - 1; n must be above 0.
  int below(qsizetype n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  // Low byte first, overwriting in place: 0xFF12 in width 2 becomes 12 FF. Bytes that would fall
  // past the end are dropped, so the array never grows.
  static void putLe(QByteArray& bytes, qsizetype at, uint32_t value, int width) {
    for (int k = 0; k < width && at + k < bytes.size(); ++k)
      bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
  }

  std::mt19937 rng_;
};

QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(SettingsFuzz, ReadersApplyOrRejectEveryMutatedFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const FileSaveSystem files(dir.path());

  ELM327_Info settings;
  settings.Param_ALL_Clear();
  settings.t_LogSaveFilePath = QStringLiteral("/ログ/保存先");
  settings.bit_comment.set(7, QStringLiteral("ビット7"));
  ORV_USB_Probe probe;
  ASSERT_EQ(files.Config_Write(settings), 0);
  ASSERT_EQ(files.ChSet_Write(settings), 0);
  ASSERT_EQ(files.AnSet_Write(probe), 0);

  struct Target {
    QString path;
    std::function<int32_t(ELM327_Info&, ORV_USB_Probe&)> read;
    QByteArray seed;
    qsizetype secondTextAt;
  };
  Target targets[] = {
      {files.configPath(), [&](auto& d, auto&) { return files.Config_Read(d); }, {}, 0},
      {files.chSetPath(), [&](auto& d, auto&) { return files.ChSet_Read(d); }, {}, 0},
      {files.anSetPath(), [&](auto&, auto& p) { return files.AnSet_Read(p); }, {}, 0},
  };
  for (Target& t : targets) {
    t.seed = contents(t.path);
    // The file starts with a two-byte length, low byte first, then that text; the second length
    // follows. Bytes 0A 00 give 2 + 10 = 12. The casts keep bytes from 0x80 up from counting as
    // negative where char is signed.
    t.secondTextAt = 2 + static_cast<uint8_t>(t.seed[0]) + 256 * static_cast<uint8_t>(t.seed[1]);
  }

  Mutator mutator(20261217);
  int applied = 0;
  int rejected = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (Target& t : targets) {
      // Each round damages the valid seed afresh, so damage does not pile up over the rounds.
      const QByteArray bytes = mutator.mutate(t.seed, t.secondTextAt);
      {
        // The inner scope closes the file, which flushes it before the reader opens the path.
        QFile f(t.path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
      }
      // New objects each round, so nothing an earlier file set carries over.
      ELM327_Info target;
      target.Param_ALL_Clear();
      ORV_USB_Probe targetProbe;
      const int32_t status = t.read(target, targetProbe);
      ASSERT_TRUE(status == 0 || status == -2) << "round " << round << " status " << status;
      // A refused file must be gone after the read, an applied one still there; the next round
      // creates it again.
      ASSERT_EQ(QFile::exists(t.path), status == 0) << "round " << round;
      (status == 0 ? applied : rejected)++;
    }
  }
  // Both outcomes must have been reached, or the mutations test nothing.
  EXPECT_GT(applied, kRounds / 10);
  // More than 80 of the 2400 reads.
  EXPECT_GT(rejected, kRounds / 10);
}

TEST(SettingsFuzz, EveryUnitReadFromAMutatedUnitsFileIsAUnit) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("units.conf"));
  Units units;
  for (int ch = 0; ch < Units::kChannels; ++ch)
    units.digital[static_cast<std::size_t>(ch)] = QStringLiteral("単位%1").arg(ch);
  for (int pin = 0; pin < Units::kInputs; ++pin)
    units.analog[static_cast<std::size_t>(pin)] = QStringLiteral("kPa");
  ASSERT_TRUE(writeUnitsFile(path, units));
  const QByteArray seed = contents(path);

  Mutator mutator(20261218);
  int withUnits = 0;
  int without = 0;
  for (int round = 0; round < kRounds; ++round) {
    // No second text here: offset 0 sends every grown length to the start of the file.
    const QByteArray bytes = mutator.mutate(seed, 0);
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(bytes);
    }
    QStringList notes;
    const Units read = readUnitsFile(path, &notes);
    // Entries left empty go through the same check as the units that survived.
    for (const QString& unit : read.digital)
      ASSERT_TRUE(isUnitText(unit) && unit.trimmed() == unit) << "round " << round;
    for (const QString& unit : read.analog)
      ASSERT_TRUE(isUnitText(unit) && unit.trimmed() == unit) << "round " << round;
    (read.isEmpty() ? without : withUnits)++;
  }
  // Both outcomes must have been reached; most mutations break the text, so fewer keep units.
  EXPECT_GT(withUnits, kRounds / 40);
  EXPECT_GT(without, kRounds / 40);
}

}  // namespace
}  // namespace kestrine
