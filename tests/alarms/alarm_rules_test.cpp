/*
 * Checks loading and saving of the alarm settings file against real files in a temporary
 * directory. Most tests write a text, load it and compare the alarms, the capture rule and the
 * notes, which name the line at fault in Japanese. The shared good text comes first in many of
 * them, which fixes the line numbers of whatever is appended and shows that a bad entry does not
 * harm its neighbours. The last tests save settings, load them back, and check that an unusable
 * name is refused before a file appears.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "alarms/alarm_rules.h"

// Readable failures; internal, so another test file may have its own.
[[maybe_unused]] static void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace kestrine::alarms {

// Lives in the namespace of AlarmRule, outside the unnamed one, so that GoogleTest finds it by
// argument-dependent lookup when a comparison fails.
[[maybe_unused]] static void PrintTo(const AlarmRule& r, std::ostream* out) {
  *out << r.name.toStdString() << ' ' << r.channel.toStdString() << " when "
       << static_cast<int>(r.when) << " level " << r.level << " hysteresis " << r.hysteresis
       << " hold " << r.holdMs << " message \"" << r.message.toStdString() << "\" sound "
       << r.sound;
}

namespace {

class AlarmsConf : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each starts with an empty directory, which
  // is removed again at the end.
  QTemporaryDir dir;
  QString path() const { return dir.filePath(QStringLiteral("alarms.conf")); }
  // Replaces the whole file, which lets a loop call it once per case. A failed ASSERT leaves only
  // this function, not the calling test.
  void write(const QByteArray& text) {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(text), text.size());
  }
  // Keeps the order of loading, so comparing the result checks the order of the alarms too.
  QStringList names(const AlarmSettings& settings) {
    QStringList out;
    for (const AlarmRule& alarm : settings.alarms) out << alarm.name;
    return out;
  }
};

// Lines 1-13; a case's lines begin at 14.
const QByteArray kGood =
    "[alarm.door]                 ; the door contact\n"
    "channel=io0.b3               ; board 0, bit 3\n"
    "when=rises\n"
    "message=扉が開いた\n"
    "sound=true\n"
    "\n"
    "[alarm.temp]\n"
    "channel = Probe1.IN2\n"
    "when = above\n"
    "level=1000\n"
    "hysteresis=10\n"
    "hold_ms=500\n"
    "\n";

// Besides the values, the good text covers comments after an entry, spaces around `=` and capitals
// in a channel, which comes back as probe1.in2. Keys that an alarm does not give must keep the
// AlarmRule defaults, as the expected rules set only those that are given.
TEST_F(AlarmsConf, ReadsEveryKey) {
  write(kGood + "[capture]\nstart=door\npre_s=10\npost_s=30.5\n");
  const AlarmSettings settings = loadAlarmSettings(path());
  EXPECT_EQ(settings.notes, QStringList());
  ASSERT_EQ(settings.alarms.size(), 2u);
  AlarmRule door;
  door.name = QStringLiteral("door");
  door.channel = QStringLiteral("io0.b3");
  door.when = When::Rises;
  door.message = QStringLiteral("扉が開いた");
  door.sound = true;
  EXPECT_EQ(settings.alarms[0], door);
  AlarmRule temp;
  temp.name = QStringLiteral("temp");
  temp.channel = QStringLiteral("probe1.in2");
  temp.when = When::Above;
  temp.level = 1000;
  temp.hysteresis = 10;
  temp.holdMs = 500;
  EXPECT_EQ(settings.alarms[1], temp);
  EXPECT_EQ(settings.capture, (CaptureRule{QStringLiteral("door"), 10, 30.5}));
}

// A bad or absent channel or when, or a missing or bad level for above and below, costs the whole
// alarm. A bad optional key costs only that entry, and alarm x stays. A refused group header
// brings one note, and the lines under it add none.
TEST_F(AlarmsConf, RefusesABadLineByItsNumberAndKeepsTheRest) {
  struct Case {
    const char* lines;  // from line 14
    QStringList notes;
    QStringList alarms;
  };
  const QStringList both = {QStringLiteral("door"), QStringLiteral("temp")};
  const QStringList three = both + QStringList{QStringLiteral("x")};
  // Builds the note's fixed beginning, so the table holds only line numbers and reasons.
  const auto at = [](int line, const char* reason) {
    return QStringLiteral("alarms.conf %1 行目: ").arg(line) + QString::fromUtf8(reason);
  };
  const std::vector<Case> cases = {
      {"[alarm.x]\nchannel=ch2\nwhen=sideways\n",
       {at(16, "when の値が正しくありません (rises, falls, high, low, above, below)"),
        at(14, "アラーム x を使いません (when が正しくありません)")},
       both},
      {"[alarm.x]\nwhen=high\n", {at(14, "アラーム x を使いません (channel がありません)")}, both},
      {"[alarm.x]\nchannel=io16.b0\nwhen=high\n",
       {at(15, "channel の値が正しくありません (io<N>.b<K>, ch<N>, probe<P>.in<K>)"),
        at(14, "アラーム x を使いません (channel が正しくありません)")},
       both},
      {"[alarm.x]\nwhen=high\nchannel=probe1.in0\n",
       {at(16, "channel の値が正しくありません (io<N>.b<K>, ch<N>, probe<P>.in<K>)"),
        at(14, "アラーム x を使いません (channel が正しくありません)")},
       both},
      {"[alarm.x]\nchannel=io1.b8\nwhen=high\n",
       {at(15, "channel の値が正しくありません (io<N>.b<K>, ch<N>, probe<P>.in<K>)"),
        at(14, "アラーム x を使いません (channel が正しくありません)")},
       both},
      {"[alarm.x]\nchannel=ch1\nwhen=above\n",
       {at(14, "アラーム x を使いません (level がありません)")},
       both},
      {"[alarm.x]\nchannel=ch1\nwhen=below\nlevel=nan\n",
       {at(17, "level の値が正しくありません (数値)"),
        at(14, "アラーム x を使いません (level が正しくありません)")},
       both},
      {"[alarm.x]\nchannel=ch1\nwhen=high\nhold_ms=-5\n",
       {at(17, "hold_ms の値が正しくありません (0 から 86400000 までの整数)")},
       three},
      {"[alarm.x]\nchannel=ch1\nwhen=high\nhysteresis=abc\n",
       {at(17, "hysteresis の値が正しくありません (0 以上の数値)")},
       three},
      {"[alarm.x]\nchannel=ch1\nwhen=high\nsound=maybe\n",
       {at(17, "sound の値が正しくありません (true, false)")},
       three},
      {"[alarm.x]\nchannel=ch1\nwhen=high\ncolour=red\n",
       {at(17, "colour は使われない項目です")},
       three},
      {"[alarm.x]\nchannel=ch1\nthis is no entry\nwhen=high\n",
       {at(16, "「=」がありません")},
       three},
      {"[alarm.x]\nchannel=ch9\nchannel=ch1\nwhen=high\n",
       {at(16, "channel が重なっています (後の値を使います)")},
       three},
      {"[alarm.x\nchannel=ch1\nwhen=high\n", {at(14, "[ ] が閉じていません")}, both},
      {"[alarm.a/b]\nchannel=ch1\nwhen=high\n",
       {at(14, "アラーム名が正しくありません ([alarm.a/b])")},
       both},
      {"[alarm.]\nchannel=ch1\nwhen=high\n",
       {at(14, "アラーム名が正しくありません ([alarm.])")},
       both},
      {"[other]\nchannel=ch1\n", {at(14, "使われないグループです ([other])")}, both},
      {"[capture]\nstart=nobody\npre_s=5\n",
       {at(15, "start のアラーム nobody がないため記録しません")},
       both},
      {"[capture]\npre_s=5\n", {at(14, "start がないため記録しません")}, both},
      {"[capture]\nstart=door\npre_s=-1\npost_s=1e9\n",
       {at(16, "pre_s の値が正しくありません (0 から 86400 までの秒数)"),
        at(17, "post_s の値が正しくありません (0 から 86400 までの秒数)")},
       both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    write(kGood + c.lines);
    const AlarmSettings settings = loadAlarmSettings(path());
    EXPECT_EQ(settings.notes, c.notes);
    EXPECT_EQ(names(settings), c.alarms);
    // The good alarms keep every value.
    ASSERT_GE(settings.alarms.size(), 2u);
    // Alarm temp is the group directly before the appended lines, so it is the one that stray
    // entries would reach first.
    EXPECT_EQ(settings.alarms[1].holdMs, 500);
    EXPECT_EQ(settings.alarms[1].level, 1000);
  }
}

TEST_F(AlarmsConf, AKeyBeforeEveryGroupIsNamed) {
  write("channel=io0.b0\n" + kGood);
  const AlarmSettings settings = loadAlarmSettings(path());
  EXPECT_EQ(settings.notes,
            QStringList{QStringLiteral("alarms.conf 1 行目: グループの外の項目です (channel)")});
  EXPECT_EQ(names(settings), (QStringList{QStringLiteral("door"), QStringLiteral("temp")}));
}

TEST_F(AlarmsConf, AByteOrderMarkAndWindowsLineEndsAreRead) {
  QByteArray text = "\xEF\xBB\xBF" + kGood + "[alarm.x]\nchannel=ch1\nwhen=high\nsound=maybe\n";
  text.replace("\n", "\r\n");
  write(text);
  const AlarmSettings settings = loadAlarmSettings(path());
  EXPECT_EQ(settings.notes,
            QStringList{
                QStringLiteral("alarms.conf 17 行目: sound の値が正しくありません (true, false)")});
  EXPECT_EQ(names(settings),
            (QStringList{QStringLiteral("door"), QStringLiteral("temp"), QStringLiteral("x")}));
  ASSERT_EQ(settings.alarms.size(), 3u);
  EXPECT_EQ(settings.alarms[0].message, QStringLiteral("扉が開いた"));
}

TEST_F(AlarmsConf, AMissingFileIsNoAlarmsAndNoNote) {
  // Nothing was written, so the path does not exist. This differs from a file that is present but
  // refused, which does leave a note.
  const AlarmSettings settings = loadAlarmSettings(path());
  EXPECT_TRUE(settings.alarms.empty());
  EXPECT_TRUE(settings.notes.isEmpty());
  EXPECT_FALSE(settings.capture);
}

TEST_F(AlarmsConf, AFifoOrAnOversizedFileIsRefusedAtOnce) {
  // A FIFO with no writer: a blocking open would never return.
  ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
  AlarmSettings settings = loadAlarmSettings(path());
  EXPECT_TRUE(settings.alarms.empty());
  ASSERT_EQ(settings.notes.size(), 1);
  EXPECT_TRUE(settings.notes[0].startsWith(QStringLiteral("alarms.conf を使いません: ")))
      << settings.notes[0].toStdString();
  // The FIFO has to go first: with no reader, opening it for writing in write() would block.
  ASSERT_TRUE(QFile::remove(path()));

  // Good alarms first, then padding past 1 MiB: nothing of it is used.
  write(kGood + "; " + QByteArray(1 << 20, 'x') + "\n");
  settings = loadAlarmSettings(path());
  EXPECT_TRUE(settings.alarms.empty());
  ASSERT_EQ(settings.notes.size(), 1);
  EXPECT_TRUE(settings.notes[0].startsWith(QStringLiteral("alarms.conf を使いません: ")));
}

TEST_F(AlarmsConf, WrittenThenReadBack) {
  AlarmSettings settings;
  // Covers all six conditions and the outer ends of the channel ranges, such as io15.b7,
  // probe7.in6 and probe0.in1.
  const QList<std::pair<QString, When>> kinds = {
      {QStringLiteral("io15.b7"), When::Rises},    {QStringLiteral("ch0"), When::Falls},
      {QStringLiteral("probe7.in6"), When::Above}, {QStringLiteral("probe0.in1"), When::Below},
      {QStringLiteral("ch15"), When::High},        {QStringLiteral("io0.b0"), When::Low}};
  int n = 0;
  for (const auto& [channel, when] : kinds) {
    AlarmRule rule;
    // n is raised here, before the lines below use it: the first alarm gets number 1, level -12.4,
    // hold 250 ms and sound on.
    rule.name = QStringLiteral("警報 %1").arg(++n);
    rule.channel = channel;
    rule.when = when;
    rule.level = -12.5 + n * 0.1;
    // Multiples of 0.3 have no exact binary form, which puts the writing of decimals to the test.
    rule.hysteresis = 0.3 * n;
    rule.holdMs = 250 * n;
    rule.sound = n % 2 == 1;
    settings.alarms.push_back(rule);
  }
  // Commas, semicolons, quotes, backslashes, new lines and spaces at both ends come back as they
  // went.
  settings.alarms[0].message = QStringLiteral(" 扉が開いた, 閉めて; \"すぐ\" C:\\x\n二行目 ");
  settings.alarms[1].message = QStringLiteral("a,b");
  // The start name has to be one of the six alarms, since loading drops a capture whose alarm does
  // not exist. 86400 is the largest number of seconds the loader accepts.
  settings.capture = CaptureRule{QStringLiteral("警報 3"), 0.25, 86400};
  QString error;
  ASSERT_TRUE(saveAlarmSettings(path(), settings, &error)) << error.toStdString();
  const AlarmSettings back = loadAlarmSettings(path());
  EXPECT_EQ(back.notes, QStringList());
  EXPECT_EQ(back.alarms, settings.alarms);
  EXPECT_EQ(back.capture, settings.capture);
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("alarms.conf")});
}

TEST_F(AlarmsConf, WritesNoNameItCouldNotReadBack) {
  // Each name would collide with the file's syntax or be lost in it: `]` ends a header, `;` starts
  // a comment, and an empty name is refused on loading.
  for (const char* name : {"a/b", "", " door", "a]b", "a;b", "a,b"}) {
    SCOPED_TRACE(name);
    AlarmSettings settings;
    AlarmRule rule;
    rule.name = QString::fromUtf8(name);
    rule.channel = QStringLiteral("ch1");
    settings.alarms.push_back(rule);
    QString error;
    EXPECT_FALSE(saveAlarmSettings(path(), settings, &error));
    EXPECT_FALSE(error.isEmpty());
    // The path is shared by all the names, so a file left by one of them would fail the following
    // ones too.
    EXPECT_FALSE(QFile::exists(path()));
  }
}

}  // namespace
}  // namespace kestrine::alarms
