// A real monitor window on a real X server (Xvfb, started here) that stops answering for a few
// seconds while the LEDs change: the window thread waits for the server, the passes do not.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/library_binding.h"
#include "monitor_fixture.h"
#include "tests/support/simulated_devices.h"
#include "views/message_box.h"

namespace {

// Xvfb on the first free display; -displayfd tells which one it took once it listens.
class XServer {
 public:
  XServer() {
    const std::string xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb")).toStdString();
    int fds[2];
    if (xvfb.empty() || ::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
              "1280x1024x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char text[16] = {};
    std::size_t got = 0;
    while (pid_ > 0 && got < sizeof text - 1) {
      const ssize_t n = ::read(fds[0], text + got, sizeof text - 1 - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (text[got - 1] == '\n') break;
    }
    ::close(fds[0]);
    if (got > 1) display_ = ":" + std::string(text, got - 1);
  }
  ~XServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

XServer* server = nullptr;

}  // namespace

namespace kestrine::test {
namespace {

class XServerStall : public MonitorFixture {};

TEST_F(XServerStall, RunLogsOnWhileTheXServerDoesNotAnswer) {
  if (server == nullptr || server->display().empty()) GTEST_SKIP() << "no Xvfb";
  SimulatedDevices sim({"io:0,port=counter", "io:1,port=counter"});
  usbIo.openDevice();
  device.t_LogSave_Enable = 1;
  device.t_LogSaveFormat = 2;
  device.t_LogSampling = 10;
  auto window = open(1);
  window->show();

  static constexpr int kStoppedMs = 3000;
  // How long the window thread was held: the longest wait between two ticks of a 20 ms timer.
  QElapsedTimer sinceTick;
  qint64 longestTick = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { longestTick = std::max(longestTick, sinceTick.restart()); });
  std::thread resume;
  QTimer::singleShot(300, [&] {
    sinceTick.start();
    ticker.start(20);
    ::kill(server->pid(), SIGSTOP);
    resume = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kStoppedMs));
      ::kill(server->pid(), SIGCONT);
    });
  });
  run(*window, {}, kStoppedMs + 1000);
  resume.join();

  // The window thread did wait for the server: otherwise this test shows nothing.
  ASSERT_GE(longestTick, kStoppedMs / 3) << "the window thread was never held";
  const std::vector<double> times = loggedTimes(logs.path());
  ASSERT_FALSE(times.empty());
  EXPECT_LT(longestGap(times), kStoppedMs / 6.0) << times.size() << " rows";
  EXPECT_GE(times.back(), kStoppedMs);
}

}  // namespace
}  // namespace kestrine::test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests at build time needs no server.
  const bool listing = std::any_of(argv, argv + argc, [](const char* arg) {
    return std::string(arg).starts_with("--gtest_list_tests");
  });
  std::optional<XServer> xserver;
  if (!listing) xserver.emplace();
  if (xserver && !xserver->display().empty()) {
    server = &*xserver;
    qputenv("DISPLAY", QByteArray::fromStdString(xserver->display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
  } else {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  kestrine::setLibraryFolder(QStringLiteral(KESTRINE_PROGRAM_DIR));
  kestrine::setMessageBoxHandler([](const kestrine::MessageBoxRequest& request) {
    ADD_FAILURE() << "unexpected message box: " << request.text.toStdString();
    return QMessageBox::Cancel;
  });
  const int status = RUN_ALL_TESTS();
  server = nullptr;
  return status;
}
