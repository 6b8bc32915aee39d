#include "maker_library.h"

#include "orv100/orv100.h"

namespace kestrine::orv100 {

namespace {

struct Exports {
  LibraryExport<decltype(::ow_timeGetTime)> timeGetTime{library(), "ow_timeGetTime"};
  LibraryExport<decltype(::ov_Version)> version{library(), "ov_Version"};
  LibraryExport<decltype(::ov_Average)> average{library(), "ov_Average"};
};

Exports& exports() {
  static Exports bound;
  return bound;
}

}  // namespace

LibraryBinding& library() {
  static LibraryBinding binding(kOrv100Library);
  return binding;
}

// The start-up check refuses to run without the library; an export that is still missing gives
// 0 rather than a call through a null pointer.

double ow_timeGetTime() {
  auto* fn = exports().timeGetTime.get();
  return fn ? fn() : 0.0;
}

double ov_Version(char* buffer) {
  auto* fn = exports().version.get();
  return fn ? fn(buffer) : 0.0;
}

double ov_Average(double previous, double value, int32_t count, int32_t mode) {
  auto* fn = exports().average.get();
  return fn ? fn(previous, value, count, mode) : 0.0;
}

}  // namespace kestrine::orv100
