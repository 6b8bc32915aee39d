// One piece of work measured in a child process of its own, so that its peak resident memory is
// its own and not what earlier rounds left behind: wall time and peak memory above the start.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>

namespace kestrine::bench {

inline long residentKb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Sample {
  double ms;
  double mb;
};

// `work` returns a count that is 0 only when it failed (the sample is then NaN). With `quiet`
// the child's stdout goes nowhere.
inline Sample measureInChild(const std::function<std::size_t()>& work, bool quiet = false) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return {NAN, NAN};
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    if (quiet) (void)std::freopen("/dev/null", "w", stdout);
    const long before = residentKb();
    const auto start = std::chrono::steady_clock::now();
    const std::size_t result = work();
    Sample s{
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
        0.0};
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    s.mb = static_cast<double>(usage.ru_maxrss - before) / 1024.0;
    if (write(pipeFds[1], &s, sizeof s) != sizeof s || result == 0) _exit(1);
    _exit(0);
  }
  close(pipeFds[1]);
  Sample s{NAN, NAN};
  if (read(pipeFds[0], &s, sizeof s) != sizeof s) s = {NAN, NAN};
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return s;
}

}  // namespace kestrine::bench
