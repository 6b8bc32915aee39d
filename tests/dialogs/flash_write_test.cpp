/*
 * Drives the configuration writer dialog with real clicks against simulated USB devices and checks
 * its label, its buttons, the message boxes and the commands that reached the devices. The usual
 * path is search, write, close, with the simulation set up before the search and MessageAnswers in
 * place before the write, because the write asks for confirmation. What was sent is read back from
 * the simulation's trace, so a result text can be compared with what the devices really received.
 */
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "dialogs/form_frash_write.h"
#include "tests/support/simulated_devices.h"

namespace kestrine::test {
namespace {

// Compared as a whole, line breaks included.
const QString kConfirm = QStringLiteral(
    "接続されているすべてのUSB IOに、\r\n設定データを書き込みます。\r\nよろしいですか？");
// Also the key by which the unplug message is told apart from the confirmation when boxes are
// counted.
const QString kUnplug =
    QStringLiteral("パソコンからすべてのUSB IOを抜き、\r\n使用する場合は再び接続してください｡ ");

// Reading the directory takes a descriptor of its own, which is counted too, so only the
// difference between two calls means anything.
std::ptrdiff_t openDescriptors() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return std::distance(begin(fds), end(fds));
}

// Sockets that received a write configuration command, in the order they got it.
std::vector<std::string> written(const SimulatedDevices& sim) {
  std::vector<std::string> sockets;
  // The text before a trace line's first space names the socket, such as 00-io-3. A socket that
  // got the command twice is listed twice, so a repeated write shows up in the comparisons below.
  for (const std::string& line : sim.trace())
    if (line.find(" F9 ") != std::string::npos) sockets.push_back(line.substr(0, line.find(' ')));
  return sockets;
}

class FlashWrite : public DialogFixture {
 protected:
  // The cast is unchecked and relies on openFlashWrite returning this dialog type. The owner is
  // the window of view mode 1, which is why the tests look at monitorWindow(1).
  FormFrashWrite* open() { return static_cast<FormFrashWrite*>(kestrine::openFlashWrite(show(1))); }

  // Holds for a first opening and for one after a finished write: nothing can be written until a
  // search has found a device.
  static void expectOpeningState(const FormFrashWrite& dialog) {
    EXPECT_TRUE(dialog.Bt_Search->isEnabled());
    EXPECT_FALSE(dialog.Bt_Write->isEnabled());
    EXPECT_TRUE(dialog.Bt_OK->isEnabled());
    EXPECT_EQ(dialog.Lb_SearchResult->text(), QString());
  }
};

TEST_F(FlashWrite, OpensReadyToSearchAndFindsDevicesOnlyWhenThereAreSome) {
  // Held in an optional so that the set of devices can be swapped while the same dialog stays
  // open. The first set has a device, but not one the search counts.
  std::optional<SimulatedDevices> sim(std::in_place, std::vector<std::string>{"hid:1234:5678"});
  FormFrashWrite* dialog = open();
  EXPECT_EQ(dialog->objectName(), QStringLiteral("FormFrashWrite"));
  EXPECT_EQ(dialog->TB_Board1->toPlainText(),
            QStringLiteral("本ソフトウェアで使用するための設定を書き込む USB-IO\nを検索します。\n"
                           "設定を書き込みたくない USB-IO は、パソコンとの接続を\n"
                           "切り離してください。\n"));
  EXPECT_EQ(dialog->Bt_Search->text(), QStringLiteral("検索"));
  EXPECT_EQ(dialog->Bt_Write->text(), QStringLiteral("設定書込み"));
  EXPECT_EQ(dialog->Bt_OK->text(), QStringLiteral("閉じる"));
  expectOpeningState(*dialog);
  // The owner is disabled while the dialog is open and must be usable again after the close.
  EXPECT_FALSE(monitorWindow(1)->isEnabled());

  click(dialog->Bt_Search);
  EXPECT_EQ(dialog->Lb_SearchResult->text(), QStringLiteral("機器がみつかりません"));
  EXPECT_FALSE(dialog->Bt_Write->isEnabled());

  sim.reset();
  sim.emplace(std::vector<std::string>{"io:4", "io:9"});
  click(dialog->Bt_Search);
  EXPECT_EQ(dialog->Lb_SearchResult->text(), QStringLiteral("接続されているUSB IO ・・・ 2台"));
  EXPECT_TRUE(dialog->Bt_Write->isEnabled());

  // With the devices gone, a new search has to take back the permission to write that the previous
  // one gave.
  sim.reset();
  click(dialog->Bt_Search);
  EXPECT_EQ(dialog->Lb_SearchResult->text(), QStringLiteral("機器がみつかりません"));
  EXPECT_FALSE(dialog->Bt_Write->isEnabled());

  // Closing without a write says nothing.
  MessageAnswers answers;
  click(dialog->Bt_OK);
  EXPECT_TRUE(answers.shown.empty());
  EXPECT_TRUE(monitorWindow(1)->isEnabled());
}

TEST_F(FlashWrite, WrittenDevicesPassTheNextValidatingSearch) {
  SimulatedDevices sim({"io:3,unconfigured", "io:7,unconfigured"});
  {
    // The block ends this object before the descriptors are counted.
    USB_IO_IF check;
    check.openDevice();
    EXPECT_EQ(check.HidCh.get(3), -1) << "an unconfigured device is not taken into use";
  }
  // Taken before the dialog opens, so that equality after the close means the dialog left no
  // handle behind.
  const std::ptrdiff_t descriptorsBefore = openDescriptors();
  MessageAnswers answers(QMessageBox::Ok);
  QPointer<FormFrashWrite> dialog = open();
  click(dialog->Bt_Search);
  click(dialog->Bt_Write);

  // An assertion that stops the test, since the lines below index both boxes.
  ASSERT_EQ(answers.shown.size(), 2u);
  EXPECT_EQ(answers.shown[0].icon, QMessageBox::Warning);
  EXPECT_EQ(answers.shown[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(answers.shown[0].title, device.Application_title);
  EXPECT_EQ(answers.shown[0].text, kConfirm);
  EXPECT_EQ(answers.shown[1].icon, QMessageBox::Warning);
  EXPECT_EQ(answers.shown[1].buttons, QMessageBox::Ok);
  EXPECT_EQ(answers.shown[1].title, device.Application_title);
  EXPECT_EQ(answers.shown[1].text, kUnplug);
  EXPECT_EQ(dialog->Lb_SearchResult->text(), QStringLiteral("2台、書き込み完了"));
  EXPECT_FALSE(dialog->Bt_Search->isEnabled());
  EXPECT_FALSE(dialog->Bt_Write->isEnabled());
  EXPECT_EQ(written(sim), (std::vector<std::string>{"00-io-3", "01-io-7"}));

  // Closing after the write says nothing more and closes the dialog's own handles.
  click(dialog->Bt_OK);
  EXPECT_EQ(answers.shown.size(), 2u);
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
  EXPECT_TRUE(monitorWindow(1)->isEnabled());

  // A fresh object on the same simulation: numbers 3 and 7 now get a handle, where 3 gave -1
  // before the write.
  USB_IO_IF check;
  check.openDevice();
  EXPECT_EQ(check.FindDevice, 2);
  EXPECT_GE(check.HidCh.get(3), 0);
  EXPECT_GE(check.HidCh.get(7), 0);

  // The next opening starts afresh.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The pointer becomes null only once the deferred deletion, sent by hand just above, has
  // destroyed the dialog.
  EXPECT_TRUE(dialog.isNull());
  FormFrashWrite* again = open();
  expectOpeningState(*again);
  click(again->Bt_OK);
  EXPECT_EQ(answers.shown.size(), 2u);
}

// The operator is asked once to unplug the boards, right after a write that reached one, and
// never again however the dialog is closed; a write that reached none has nothing to unplug.
TEST_F(FlashWrite, TheUnplugMessageComesOnceAfterAWriteThatReachedABoard) {
  // In the first row one board answers and one does not, which still calls for the message; in the
  // last no board answers.
  const struct {
    std::vector<std::string> devices;
    bool viaCloseBox;
    int unplugMessages;
  } cases[] = {
      {{"io:3", "io:7,noreply"}, false, 1},
      {{"io:3"}, true, 1},
      {{"io:0,noreply"}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devices.front() + (c.viaCloseBox ? ", close box" : ", 閉じる"));
    SimulatedDevices sim(c.devices);
    MessageAnswers answers(QMessageBox::Ok);
    QPointer<FormFrashWrite> dialog = open();
    click(dialog->Bt_Search);
    click(dialog->Bt_Write);
    // Counts afresh at each call, so the same number after closing shows that closing added no
    // second message.
    const auto unplugs = [&answers] {
      return std::count_if(answers.shown.begin(), answers.shown.end(),
                           [](const MessageBoxRequest& box) { return box.text == kUnplug; });
    };
    EXPECT_EQ(unplugs(), c.unplugMessages) << "after the write";
    if (c.viaCloseBox)
      dialog->close();
    else
      click(dialog->Bt_OK);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_EQ(unplugs(), c.unplugMessages) << "after closing";
  }
}

TEST_F(FlashWrite, SeventeenDevicesAreFoundAndSixteenWritten) {
  std::vector<std::string> devices;
  for (int n = 0; n < 17; ++n) devices.push_back("io:" + std::to_string(n));
  SimulatedDevices sim(devices);
  MessageAnswers answers(QMessageBox::Ok);
  FormFrashWrite* dialog = open();
  click(dialog->Bt_Search);
  EXPECT_EQ(dialog->Lb_SearchResult->text(), QStringLiteral("接続されているUSB IO ・・・ 17台"));
  click(dialog->Bt_Write);
  EXPECT_EQ(dialog->Lb_SearchResult->text(),
            QStringLiteral("16台、書き込み完了。1台、失敗しました。"));
  const std::vector<std::string> sockets = written(sim);
  EXPECT_EQ(sockets.size(), 16u);
  // The seventeenth device, at position 16 counted from zero, gets no command at all; it is the
  // one reported as failed.
  EXPECT_EQ(std::count(sockets.begin(), sockets.end(), "16-io-16"), 0);
  click(dialog->Bt_OK);
}

TEST_F(FlashWrite, CancelAtTheConfirmationSendsNothing) {
  SimulatedDevices sim({"io:0", "io:1"});
  MessageAnswers answers(QMessageBox::Cancel);
  FormFrashWrite* dialog = open();
  click(dialog->Bt_Search);
  // Kept to show that cancelling leaves the search result, and with it the chance to write, as it
  // was.
  const QString found = dialog->Lb_SearchResult->text();
  click(dialog->Bt_Write);
  ASSERT_EQ(answers.shown.size(), 1u);
  EXPECT_EQ(answers.shown[0].text, kConfirm);
  EXPECT_EQ(dialog->Lb_SearchResult->text(), found);
  EXPECT_TRUE(dialog->Bt_Search->isEnabled());
  EXPECT_TRUE(dialog->Bt_Write->isEnabled());
  EXPECT_TRUE(written(sim).empty());
  click(dialog->Bt_OK);
  EXPECT_EQ(answers.shown.size(), 1u);
}

// The second argument is the total, so failures are the difference: 0 of 2 gives 2 failed, while 3
// of 3 drops the failure sentence. A negative search count reads like zero.
TEST(FlashWriteTexts, ResultTexts) {
  EXPECT_EQ(flashSearchResultText(0), QStringLiteral("機器がみつかりません"));
  EXPECT_EQ(flashSearchResultText(-1), QStringLiteral("機器がみつかりません"));
  EXPECT_EQ(flashWriteResultText(3, 3), QStringLiteral("3台、書き込み完了"));
  EXPECT_EQ(flashWriteResultText(0, 2), QStringLiteral("0台、書き込み完了。2台、失敗しました。"));
}

}  // namespace
}  // namespace kestrine::test
