// Stands in for one of the three libraries in the library check: KIND 0 the maker support
// library, 1 the digital I/O library, 2 the analog probe library. VARIANT 0 reports the expected
// version, 1 another one, 2 the expected one padded with blanks and NULs to exactly 16 bytes
// (no terminator), 3 has no version export at all.
#include <cstring>
#include <string_view>

#if KIND == 0
#define VERSION_FUNCTION ov_Version
#define EXPECTED "Ver1.21"
#define OTHER "Ver1.20"
#elif KIND == 1
#define VERSION_FUNCTION ov_usbio_Version
#define EXPECTED "Ver1.00"
#define OTHER "Ver1.01"
#else
#define VERSION_FUNCTION ov_usbprobe_Version
#define EXPECTED "Ver1.00"
#define OTHER "ver1.00"
#endif

#if VARIANT == 3
extern "C" double unrelated_export(char*) {
  return 0.0;
}
#else
extern "C" double VERSION_FUNCTION(char* buffer) {
#if VARIANT == 2
  constexpr std::string_view version = EXPECTED;
  constexpr char tail[] = {' ', '\0', ' ', ' ', '\0', ' ', ' ', ' '};
  static_assert(1 + version.size() + sizeof tail == 16);
  buffer[0] = ' ';
  std::memcpy(buffer + 1, version.data(), version.size());
  std::memcpy(buffer + 1 + version.size(), tail, sizeof tail);
#else
  constexpr std::string_view version = VARIANT == 0 ? EXPECTED : OTHER;
  std::memcpy(buffer, version.data(), version.size());
#endif
  return 0.0;
}
#endif
