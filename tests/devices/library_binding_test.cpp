/*
 * Tests binding shared libraries and their exports at run time: a successful lookup, three
 * distinct failures, and device objects whose libraries are absent. Lookups depend on the folder
 * given to setLibraryFolder, which is shared state, so the fixture sets it before each test and
 * resets it afterwards.
 */
#include "common/library_binding.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "settings/elm327_info.h"

namespace kestrine {
namespace {

// Type of the fixture library's one export.
using FixtureTwice = int32_t(int32_t);

class LibraryBindingTest : public ::testing::Test {
 protected:
  void SetUp() override { setLibraryFolder(QStringLiteral(BINDING_FIXTURE_DIR)); }
  void TearDown() override { setLibraryFolder(QString()); }
};

TEST_F(LibraryBindingTest, BindsAnExportByNameAtItsFirstCall) {
  LibraryBinding library(QStringLiteral("libbinding_fixture.so"));
  LibraryExport<FixtureTwice> twice(library, "fixture_twice");
  ASSERT_TRUE(library.fileExists());
  auto* fn = twice.get();
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn(21), 42);
  // A repeated get() must return the same pointer, and success must leave no error behind.
  EXPECT_EQ(twice.get(), fn);
  EXPECT_EQ(twice.error(), LibraryError::None);
}

TEST_F(LibraryBindingTest, TellsTheThreeFailuresApart) {
  QTemporaryDir dir;
  QFile garbage(dir.filePath(QStringLiteral("libgarbage.so")));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write("not a shared object");
  // Closing flushes the buffered text, so the loader finds a file that exists but has no valid
  // library content.
  garbage.close();

  LibraryBinding fixture(QStringLiteral("libbinding_fixture.so"));
  // This library is present and loadable, so only the export name can fail here.
  LibraryExport<FixtureTwice> absent(fixture, "no_such_export");
  EXPECT_EQ(absent.get(), nullptr);
  EXPECT_EQ(absent.error(), LibraryError::ExportMissing);

  // Switched only after the fixture library's checks, which need the earlier folder.
  setLibraryFolder(dir.path());
  LibraryBinding missing(QStringLiteral("libmissing.so"));
  EXPECT_FALSE(missing.fileExists());
  EXPECT_EQ(missing.load(), LibraryError::FileMissing);
  // Resolving from an absent file yields null and keeps FileMissing as the error, rather than
  // turning it into ExportMissing.
  EXPECT_EQ(missing.resolve("fixture_twice"), nullptr);
  EXPECT_EQ(missing.lastError(), LibraryError::FileMissing);

  LibraryBinding broken(QStringLiteral("libgarbage.so"));
  EXPECT_TRUE(broken.fileExists());
  EXPECT_EQ(broken.load(), LibraryError::CannotLoad);
  EXPECT_FALSE(broken.lastErrorText().isEmpty());
}

TEST_F(LibraryBindingTest, DeviceObjectsDoNothingWithoutTheirLibraries) {
  // The fixture folder holds neither device library.
  ELM327_Info settings;
  settings.Param_ALL_Clear();
  USB_IO_IF io;
  io.openDevice();
  io.searchDevice();
  io.Data_ALL_Set(settings);
  io.ReciveData();
  io.DataCalculation();
  io.closeAllDevice();
  EXPECT_EQ(io.FindDevice, 0);
  EXPECT_EQ(io.setting_writeDevice(), 0);
  // With no device found, channel 0 keeps -1, meaning no slot, and its value stays 0 even after a
  // read and a calculation.
  EXPECT_EQ(io.HidCh.get(0), -1);
  EXPECT_EQ(io.USBIO_Value.get(0), 0.0);

  ORV_USB_Probe probe;
  probe.ResetDevices();
  probe.ReciveData();
  probe.DataCalculation();
  probe.closeAllDevice();
  EXPECT_EQ(probe.FindDevice, 0);
  EXPECT_EQ(probe.USBProbe_Value.get(0), 0.0);
}

}  // namespace
}  // namespace kestrine
