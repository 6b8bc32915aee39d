// The threads of this process by name, for tests of code that starts and ends threads of its
// own. By name, because sanitizers start threads of their own.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>

namespace kestrine::test {

inline std::size_t threadsNamed(const std::string& name) {
  std::size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string threadName;
      if (std::getline(comm, threadName) && threadName == name) ++count;
    }
    closedir(tasks);
  }
  return count;
}

// Waits, up to a generous deadline, until at most `count` threads of that name are left: a
// joined thread leaves the task list a moment after the join. True when exactly `count` are.
inline bool threadsNamedFallTo(const std::string& name, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threadsNamed(name) > count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return threadsNamed(name) == count;
}

}  // namespace kestrine::test
