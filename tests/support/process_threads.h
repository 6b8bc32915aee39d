// The threads of this process, for tests of code that starts and ends threads of its own.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstddef>
#include <thread>

namespace kestrine::test {

inline std::size_t threadCount() {
  std::size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

// Waits, up to a generous deadline, until at most `count` threads are left: a joined thread
// leaves the task list a moment after the join. True when exactly `count` are.
inline bool threadCountFallsTo(std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (threadCount() > count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return threadCount() == count;
}

}  // namespace kestrine::test
