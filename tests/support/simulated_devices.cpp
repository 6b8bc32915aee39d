/*
 * Runs the simulator as a child process for as long as the object lives, with a temporary folder
 * holding its files. The constructor makes the folder and the argument list, and launch() forks,
 * then reads the child's stdout until it reports ready. restart() reuses the same arguments and
 * folder, so the environment variable stays valid across it. pid_ is the shared state: above zero
 * while there is a child to signal and reap, -1 otherwise.
 */
#include "tests/support/simulated_devices.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace kestrine::test {
namespace {

constexpr const char* kSimulator = KESTRINE_PROGRAM_DIR "/kestrine-hidsim";
constexpr const char* kFolderVariable = "KESTRINE_HID_SIM_DIR";
constexpr int kReadyTimeoutMs = 10'000;
constexpr auto kExitTimeout = std::chrono::seconds(5);

// Starts the simulator with its stdout on a pipe; returns the child and the pipe's read end.
pid_t spawn(const std::vector<std::string>& argv, int& readyFd) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipeFds[2];
  // Both pipe ends close at execv; the copy that dup2 puts on stdout does not carry the flag and
  // stays open in the simulator.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // A test that crashes must not leave its simulator behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died between fork and prctl, the death signal would never come, so the child
    // compares its parent now.
    if (getppid() != parent) _exit(127);
    dup2(pipeFds[1], STDOUT_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  // While the parent held a write end, read would never see the end of output from a child that
  // died.
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    throw std::runtime_error("fork failed");
  }
  readyFd = pipeFds[0];
  return pid;
}

enum class Start { ready, ended, timedOut };

// Reads the simulator's stdout until "ready\n", its end or the timeout.
Start waitForReady(int fd) {
  std::string output;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  // Output is collected across reads because "ready\n" may arrive in pieces.
  while (output.find("ready\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    // A negative timeout makes poll wait without limit, so 3 ms past the deadline becomes 0, not
    // -3.
    const int polled = poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return Start::timedOut;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Start::ended;
    output.append(buffer, static_cast<size_t>(n));
  }
  return Start::ready;
}

// Waits for the child to end, killing it when it does not; returns its wait status.
int reap(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kExitTimeout;
  int status = 0;
  // With WNOHANG, 0 means the child is still running.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status;
}

std::string describe(int status) {
  if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
  return std::string("it was killed by ") + strsignal(WTERMSIG(status));
}

}  // namespace

SimulatedDevices::SimulatedDevices(const std::vector<std::string>& args) {
  char pattern[] = "/tmp/kestrine-sim-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("cannot create a folder under /tmp");
  folder_ = pattern;
  traceFile_ = folder_ + "/trace.log";
  argv_ = {kSimulator, "--dir", folder_, "--trace", traceFile_};
  argv_.insert(argv_.end(), args.begin(), args.end());
  try {
    launch();
  } catch (...) {
    // The destructor does not run when the constructor throws, so the folder is removed here.
    std::filesystem::remove_all(folder_);
    throw;
  }
  setenv(kFolderVariable, folder_.c_str(), 1);
}

SimulatedDevices::~SimulatedDevices() {
  // The simulator has to be gone before its folder is removed.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  unsetenv(kFolderVariable);
}

void SimulatedDevices::launch() {
  int readyFd = -1;
  pid_ = spawn(argv_, readyFd);
  const Start start = waitForReady(readyFd);
  close(readyFd);
  if (start == Start::ready) return;
  std::string reason = "did not print ready within " + std::to_string(kReadyTimeoutMs) + " ms";
  if (start == Start::ended) {
    // A failed execv ends up here as "it exited with status 127".
    reason = describe(reap(pid_)) + " (its message above tells why)";
  } else {
    kill(pid_, SIGKILL);
    reap(pid_);
  }
  // After a failed restart() the destructor still calls stop(), which must not signal a pid
  // already reaped.
  pid_ = -1;
  std::string command;
  for (const std::string& arg : argv_) command += (command.empty() ? "" : " ") + arg;
  throw std::runtime_error("the device simulator did not start: " + command + ": " + reason);
}

void SimulatedDevices::restart() {
  stop();
  launch();
}

const std::string& SimulatedDevices::folder() const {
  return folder_;
}

std::vector<std::string> SimulatedDevices::trace() const {
  std::vector<std::string> lines;
  // Reads the file afresh on each call; a file that cannot be opened gives an empty list.
  std::ifstream file(traceFile_);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

void SimulatedDevices::stop() {
  // Makes a second stop() harmless; kill with pid -1 would signal every process this user may
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  reap(pid_);
  pid_ = -1;
}

}  // namespace kestrine::test
