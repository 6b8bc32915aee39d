// The three exports of liborv100.so reach the library through the binding by name.
#include "common/maker_library.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kestrine {
namespace {

TEST(MakerLibrary, BindsTheThreeExportsFromTheLibraryFolder) {
  ASSERT_TRUE(orv100::library().fileExists()) << orv100::library().path().toStdString();

  char version[16] = {};
  orv100::ov_Version(version);
  EXPECT_STREQ(version, "Ver1.21");

  // A seed of 10 and one counted value 20 average 15.
  EXPECT_DOUBLE_EQ(orv100::ov_Average(10.0, 20.0, 1, 3), 15.0);

  const double first = orv100::ow_timeGetTime();
  const double second = orv100::ow_timeGetTime();
  EXPECT_GT(first, 0.0);
  EXPECT_GE(second, first);
  EXPECT_EQ(first, std::floor(first));
  EXPECT_EQ(orv100::library().lastError(), LibraryError::None);
}

}  // namespace
}  // namespace kestrine
