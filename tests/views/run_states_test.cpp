// The strip's items from the states: their fixed first words, what each state adds, and the
// level that picks the icon.
#include <gtest/gtest.h>

#include "views/run_states.h"

namespace kestrine {
namespace {

// Builds one table row's state. The texts are plain literals decoded as UTF-8, and those left out
// become empty strings, so a row names only what its case needs. `failedFile` and `failure` belong
// together: the first supplies the file name in the item, the second the reason in its details.
LogState logState(bool enabled, int32_t format, bool running, const char* folder = "",
                  const char* lastFile = "", const char* failedFile = "",
                  const char* failure = "") {
  LogState state;
  state.enabled = enabled;
  state.format = format;
  state.running = running;
  state.folder = QString::fromUtf8(folder);
  state.lastFile = QString::fromUtf8(lastFile);
  state.failedFile = QString::fromUtf8(failedFile);
  state.failure = QString::fromUtf8(failure);
  return state;
}

TEST(RunStates, LogItemSaysOffFormatFolderAndFailure) {
  const struct {
    const char* name;
    LogState state;
    const char* text;
    StateLevel level;
  } cases[] = {
      {"off", logState(false, 2, true), "ログ: なし", StateLevel::Off},
      {"idle", logState(true, 2, false), "ログ: CSV", StateLevel::Good},
      {"running", logState(true, 1, true, "/home/op/Desktop/line 1"), "ログ: Excel → line 1/",
       StateLevel::Good},
      {"after a run", logState(true, 2, false, "/d", "/d/SD26121801-001.csv"),
       "ログ: CSV SD26121801-001.csv", StateLevel::Good},
      {"refused file",
       logState(true, 2, true, "/d", "", "/d/SD26121801-002.csv", "No space left on device"),
       "ログ: CSV 書込失敗: SD26121801-002.csv", StateLevel::Fault},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message; the checks below don't stop the loop, so one run reports
    // all the rows that fail.
    SCOPED_TRACE(c.name);
    const StateItem item = logItem(c.state);
    EXPECT_EQ(item.text, QString::fromUtf8(c.text));
    EXPECT_EQ(item.level, c.level);
    // Holds for the off row too: an item has details even when there is nothing to log.
    EXPECT_FALSE(item.details.isEmpty());
  }
  // The whole paths and the reason are in the details.
  const StateItem failed = logItem(cases[4].state);
  // Index 4 is the "refused file" row, so a row inserted before it must move this index.
  EXPECT_TRUE(failed.details.contains(u"/d/SD26121801-002.csv (No space left on device)"));
}

// One state is built up step by step, so the order of the assignments matters: a default state has
// no logging, then logging with a journal folder turns protection on, then a failure stops it
// although both are still set.
TEST(RunStates, ProtectionItemTellsWhyItStopped) {
  ProtectionState state;
  EXPECT_EQ(protectionItem(state).text, u"記録保護: 停止 (ログなし)");
  state.logging = true;
  state.journalFolder = QStringLiteral("/k/journal");
  const StateItem on = protectionItem(state);
  EXPECT_EQ(on.text, u"記録保護: 有効");
  EXPECT_EQ(on.level, StateLevel::Good);
  EXPECT_TRUE(on.details.contains(u"/k/journal"));
  // The two wordings go to different places: the system's words to the details, the Japanese ones
  // into the item's brackets.
  state.failure = QStringLiteral("write: No space left on device");
  state.failureJapanese = QStringLiteral("ジャーナル: ディスクに空きがありません");
  const StateItem failing = protectionItem(state);
  EXPECT_EQ(failing.text, u"記録保護: 停止 (ジャーナル: ディスクに空きがありません)");
  EXPECT_EQ(failing.level, StateLevel::Fault);
  EXPECT_TRUE(failing.details.contains(u"write: No space left on device"));
}

// A row's devices give channel, lost flag and reply time in ms. Times are rounded, so 20.6 shows
// as 21, and -1 never counts as slow. In the last row two of four devices are lost, giving 2/4;
// ch5 is listed as lost only, and Fault outranks the Warning that ch3 alone would give.
TEST(RunStates, DevicesItemCountsAndNamesSlowAndLostDevices) {
  const struct {
    const char* name;
    std::vector<DeviceState> devices;
    const char* text;
    StateLevel level;
  } cases[] = {
      {"none", {}, "機器: 0/0 応答", StateLevel::Off},
      {"all answer", {{0, false, 1.2}, {3, false, -1}}, "機器: 2/2 応答", StateLevel::Good},
      {"slow",
       {{0, false, 1.0}, {3, false, 20.6}},
       "機器: 2/2 応答 遅い: ch3 21 ms",
       StateLevel::Warning},
      {"just below slow", {{0, false, 9.4}}, "機器: 1/1 応答", StateLevel::Good},
      {"lost beats slow",
       {{0, false, 1.0}, {3, false, 35.0}, {5, true, 1.0}, {9, true, -1}},
       "機器: 2/4 応答 遅い: ch3 35 ms 応答なし: ch5、ch9",
       StateLevel::Fault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StateItem item = devicesItem({c.devices});
    EXPECT_EQ(item.text, QString::fromUtf8(c.text));
    EXPECT_EQ(item.level, c.level);
  }
  EXPECT_TRUE(devicesItem({{{3, false, 20.6}}}).details.contains(u"ch3: 応答あり、応答時間 21 ms"));
}

// An empty optional means publishing is off, which differs from a state that is not connected. Row
// counts of zero are left out of the text. Waiting rows lower a connected item to Warning, but
// without a connection the level is Fault whatever the counts.
TEST(RunStates, PublishingItemTellsConnectionReasonAndRows) {
  using publish::PublishState;
  const struct {
    const char* name;
    std::optional<PublishState> state;
    const char* text;
    StateLevel level;
  } cases[] = {
      {"off", std::nullopt, "配信: なし", StateLevel::Off},
      {"connected", PublishState{true, {}, {}, 0, 0}, "配信: 接続中", StateLevel::Good},
      {"catching up", PublishState{true, {}, {}, 120, 0}, "配信: 接続中 送信待ち 120 行",
       StateLevel::Warning},
      {"connecting", PublishState{false, {}, {}, 0, 0}, "配信: 未接続", StateLevel::Fault},
      {"refused", PublishState{false, "接続を拒否されました", "Connection refused", 3, 0},
       "配信: 未接続 (接続を拒否されました) 送信待ち 3 行", StateLevel::Fault},
      {"given up", PublishState{false, "切断されました", "disconnected", 10, 40},
       "配信: 未接続 (切断されました) 送信待ち 10 行 断念 40 行", StateLevel::Fault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StateItem item = publishingItem(c.state);
    EXPECT_EQ(item.text, QString::fromUtf8(c.text));
    EXPECT_EQ(item.level, c.level);
  }
  // The system's words are kept for the tooltip, never in the strip.
  EXPECT_TRUE(publishingItem(cases[4].state).details.contains(u"Connection refused"));
}

// Numbers may differ in value and in length, as 9 and 10 do, but added or changed words make
// another shape: the third pair has equal counts and still differs by its slow device.
TEST(RunStates, SameShapeIgnoresCountsOnly) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"送信待ち 9 行", "送信待ち 10 行", true},
      {"送信待ち 12 行", "送信待ち 13 行", true},
      {"機器: 2/2 応答", "機器: 2/2 応答 遅い: ch3 21 ms", false},
      {"配信: 接続中", "配信: 未接続", false},
      {"", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sameShape(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same)
        << c.a << " / " << c.b;
}

}  // namespace
}  // namespace kestrine
