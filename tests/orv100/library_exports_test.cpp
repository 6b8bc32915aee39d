// The dynamic symbols of the three libraries of the program folder: the program binds these names
// and nothing else may leak out of them.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The expected names form a set, so the order in which nm lists the symbols does not matter.
struct ExportsCase {
  std::string library;
  std::set<std::string> names;
};
// GoogleTest finds this overload through the argument's namespace and shows the library name as
// the parameter in its messages.
void PrintTo(const ExportsCase& c, std::ostream* os) {
  *os << c.library;
}

// Names of the defined dynamic symbols, as `nm -D --defined-only` lists them.
std::set<std::string> definedSymbols(const std::string& path) {
  // A stream from popen must be closed with pclose, which also waits for the child process; fclose
  // would not.
  struct PipeClose {
    void operator()(FILE* pipe) const { pclose(pipe); }
  };
  const std::unique_ptr<FILE, PipeClose> nm(popen(("nm -D --defined-only " + path).c_str(), "r"));
  std::set<std::string> names;
  // The empty set cannot equal any expected list below, so a failed popen fails the test.
  if (!nm) return names;
  char line[512];
  while (std::fgets(line, sizeof line, nm.get()) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line such as "0000000000001139 T ov_Version" fills all three fields. The type letter is
    // not checked, so a stray data or weak symbol counts as an export too.
    if (fields >> address >> type >> name) names.insert(name);
  }
  return names;
}

class LibraryExportsTest : public testing::TestWithParam<ExportsCase> {};

TEST_P(LibraryExportsTest, ExportsItsInterfaceAndNothingElse) {
  EXPECT_EQ(definedSymbols(std::string(KESTRINE_PROGRAM_DIR) + "/" + GetParam().library),
            GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, LibraryExportsTest,
    testing::Values(
        ExportsCase{"liborv100.so", {"ow_timeGetTime", "ov_Version", "ov_Average"}},
        ExportsCase{"liborv_usb_io.so",
                    {"search_USBIO", "recive_USBIO", "recive_watch_USBIO", "attach_USBIO",
                     "dataCalculation_USBIO", "setting_write_USBIO", "close_USBIO",
                     "close_All_USBIO", "reply_time_USBIO", "pipe_send_USBIO", "pipe_wait_USBIO",
                     "pipe_take_USBIO", "extract_USBIO", "ov_usbio_Version"}},
        ExportsCase{"liborv_usb_probe.so",
                    {"search_USBProbe", "recive_USBProbe", "recive_watch_USBProbe",
                     "attach_USBProbe", "dataCalculation_USBProbe", "close_USBProbe",
                     "close_All_USBProbe", "reply_time_USBProbe", "pipe_send_USBProbe",
                     "pipe_wait_USBProbe", "pipe_take_USBProbe", "ov_usbprobe_Version"}}),
    [](const auto& instance) {
      // Test names may hold only letters, digits and underscores, so "liborv_usb_io.so" loses its
      // "lib" here and its suffix at the dot below: "orv_usb_io".
      std::string name = instance.param.library.substr(3);
      return name.substr(0, name.find('.'));
    });

}  // namespace
