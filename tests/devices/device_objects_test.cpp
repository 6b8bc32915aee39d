/*
 * Runs the digital input object and the analog probe object against simulated devices, from search
 * to computed value. openDevice finds the devices and fills HidCh, which maps a device number to
 * the slot of its handle; ReciveData then reads raw data and DataCalculation turns it into values.
 * The typed tests put both classes through the same loss and re-attach steps, with DigitalKind and
 * AnalogKind supplying what differs. Leaks are found by comparing counts of the process's open
 * descriptors.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/library_binding.h"
#include "devices/orv_usb_probe_object.h"
#include "devices/usb_io_if.h"
#include "settings/elm327_info.h"
#include "tests/support/simulated_devices.h"

namespace kestrine {
namespace {

using test::SimulatedDevices;

// The count includes the descriptor the iterator itself holds on the folder. That is the same in
// each call, so the difference between two counts is exact while a single count is one too high.
std::ptrdiff_t openDescriptors() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return std::distance(begin(fds), end(fds));
}

class DeviceObjects : public ::testing::Test {
 protected:
  // The library folder outlives the fixture, so the suite resets it at its end for suites that
  // follow.
  static void SetUpTestSuite() { setLibraryFolder(QStringLiteral(KESTRINE_PROGRAM_DIR)); }
  static void TearDownTestSuite() { setLibraryFolder(QString()); }

  void SetUp() override { settings_.Param_ALL_Clear(); }

  ELM327_Info settings_;
};

TEST_F(DeviceObjects, ChannelsFollowDeviceNumbersAndSettingsReachTheLibrary) {
  // Slots follow the order of this list, not the device numbers: device 5 lands in slot 0, device
  // 0 in slot 1 and device 2 in slot 2.
  SimulatedDevices sim({"io:5,port=fixed:0xF0", "io:0,port=fixed:0xB4", "io:2,port=fixed:0x0F"});
  // Channel 0: whole byte in reversed order, scaled.
  settings_.usbio_bit_reverse.set(0, 1);
  settings_.usbio_multiply.set(0, 2.0);
  settings_.usbio_addition.set(0, 0.5);
  // Channel 2: the low nibble 1111 as a two's-complement number.
  settings_.usbio_StartBit.set(2, 5);
  settings_.usbio_DataLength.set(2, 4);
  settings_.usbio_Conversion.set(2, 2);
  settings_.usbio_multiply.set(2, 3.0);
  // Channel 5: count of one-bits, scaled, rounded to tens.
  settings_.usbio_Conversion.set(5, 3);
  settings_.usbio_multiply.set(5, 1.5);
  settings_.usbio_addition.set(5, -1.0);
  settings_.usbio_round_On.set(5, 1);
  settings_.usbio_round_value.set(5, 0);

  USB_IO_IF io;
  io.openDevice();
  ASSERT_EQ(io.FindDevice, 3);
  EXPECT_EQ(io.HidCh.get(5), 0);
  EXPECT_EQ(io.HidCh.get(0), 1);
  EXPECT_EQ(io.HidCh.get(2), 2);
  for (int16_t ch : {1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})
    EXPECT_EQ(io.HidCh.get(ch), -1) << ch;

  io.Data_ALL_Clear();
  // DataCalculation takes no settings itself, so they have to be copied into the object first.
  io.Data_ALL_Set(settings_);
  io.ReciveData();
  io.DataCalculation();

  EXPECT_EQ(io.USBIO_J1_Data.get(0), 0xB4);
  EXPECT_EQ(io.USBIO_J1_Data.get(2), 0x0F);
  EXPECT_EQ(io.USBIO_J1_Data.get(5), 0xF0);
  // Highest bit first: index 0 is the top bit of channel 0's byte.
  const int bits[] = {1, 0, 1, 1, 0, 1, 0, 0};
  const int madeBits[] = {0, 0, 1, 0, 1, 1, 0, 1};
  for (int16_t k = 0; k < 8; ++k) {
    EXPECT_EQ(io.USBIO_J1_Data_Bit.get(k), bits[k]) << k;
    EXPECT_EQ(io.USBIO_J1_MakeData_Bit.get(k), madeBits[k]) << k;
  }
  EXPECT_EQ(io.USBIO_J1_MakeData.get(0), 45);
  EXPECT_EQ(io.USBIO_Value.get(0), 90.5);
  // The made data stays the unsigned 15; the sign comes in with the value.
  EXPECT_EQ(io.USBIO_J1_MakeData.get(2), 15);
  EXPECT_EQ(io.USBIO_Value.get(2), -3.0);
  EXPECT_EQ(io.USBIO_Value.get(5), 10.0);
  // Channel 1 has no device, so its data stays at the cleared zero.
  EXPECT_EQ(io.USBIO_J1_Data.get(1), 0);
  EXPECT_EQ(io.USBIO_Value.get(1), 0.0);
}

TEST_F(DeviceObjects, DataAllSetCopiesChannelsZeroToFifteen) {
  USB_IO_IF io;
  // The copies are fetched before Data_ALL_Set and read after it, so they have to refer to the
  // object's live arrays and not to a snapshot.
  const auto copies = io.settingsCopies();
  EXPECT_EQ(copies.DataLength.get(3), 0);  // zero until the first copy

  // Index 16 is filled as well, so that the zeros checked at the end prove it was left out and not
  // just empty in the source.
  for (int16_t i = 0; i <= 16; ++i) {
    settings_.usbio_StartBit.set(i, i + 1);
    settings_.usbio_DataLength.set(i, 20 + i);
    settings_.usbio_bit_reverse.set(i, 1);
    settings_.usbio_bit_turn.set(i, 1);
    settings_.usbio_multiply.set(i, 0.5 * i);
    settings_.usbio_addition.set(i, -1.0 * i);
    settings_.usbio_Conversion.set(i, i % 4);
    settings_.usbio_round_On.set(i, 1);
    settings_.usbio_round_value.set(i, i + 2);
  }
  io.Data_ALL_Set(settings_);

  for (int16_t i = 0; i <= 15; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copies.StartBit.get(i), i + 1);
    EXPECT_EQ(copies.DataLength.get(i), 20 + i);
    EXPECT_EQ(copies.ch_bit_reverse.get(i), 1);
    EXPECT_EQ(copies.ch_bit_turn.get(i), 1);
    EXPECT_EQ(copies.multiply.get(i), 0.5 * i);
    EXPECT_EQ(copies.addition.get(i), -1.0 * i);
    EXPECT_EQ(copies.Conversion.get(i), i % 4);
    EXPECT_EQ(copies.round_On.get(i), 1);
    EXPECT_EQ(copies.round_value.get(i), i + 2);
  }
  EXPECT_EQ(copies.StartBit.get(16), 0);
  EXPECT_EQ(copies.DataLength.get(16), 0);
  EXPECT_EQ(copies.multiply.get(16), 0.0);
  EXPECT_EQ(copies.round_value.get(16), 0);
}

TEST_F(DeviceObjects, ParamAllClearDefaults) {
  USB_IO_IF io;
  // Some members are changed first, at high indexes such as 16 and 128 too, so that a clear that
  // stops short is noticed.
  io.max_device = 3;
  io.FindDevice = 2;
  io.HidCh.set(4, 1);
  io.USBIO_ValueAVG_count.set(16, 7);
  io.USBIO_J1_MakeData_Bit.set(128, 1);
  io.Param_ALL_Clear();
  EXPECT_EQ(io.max_device, 16);
  EXPECT_EQ(io.FindDevice, 0);
  for (int16_t i = 0; i <= 16; ++i) {
    EXPECT_EQ(io.HidCh.get(i), -1);
    EXPECT_EQ(io.handles().get(i), -1);
  }
  EXPECT_EQ(io.USBIO_ValueAVG_count.get(16), 0);
  EXPECT_EQ(io.USBIO_J1_MakeData_Bit.get(128), 0);

  ORV_USB_Probe probe;
  probe.AN_pin_multiply.set(48, 9.0);
  probe.USBProbe_ValueAVG_count.set(48, 3);
  probe.Param_ALL_Clear();
  EXPECT_EQ(probe.Application_title2, settings_.Application_title2);
  EXPECT_EQ(probe.Copy_light2, settings_.Copy_light2);
  EXPECT_EQ(probe.max_device, 8);
  EXPECT_EQ(probe.max_input, 6);
  EXPECT_EQ(probe.max_DB, 48);
  EXPECT_EQ(probe.FindDevice, 0);
  for (int16_t i = 0; i <= 8; ++i) {
    EXPECT_EQ(probe.AN_ch_comment.get(i), QStringLiteral("ch%1").arg(i));
    EXPECT_EQ(probe.HidCh.get(i), -1);
  }
  for (int16_t i = 0; i <= 48; ++i) {
    SCOPED_TRACE(i);
    // Inputs repeat in sixes: index 47 gives 47 % 6 + 1 = 6 and index 48 wraps to 1.
    EXPECT_EQ(probe.AN_pin_comment.get(i), QStringLiteral("入力%1").arg(i % 6 + 1));
    EXPECT_EQ(probe.AN_pin_multiply.get(i), 1.0);
    EXPECT_EQ(probe.AN_pin_addition.get(i), 0.0);
    EXPECT_EQ(probe.AN_pin_analysis.get(i), 0);
    EXPECT_EQ(probe.AN_pin_round_On.get(i), 0);
    EXPECT_EQ(probe.AN_pin_round_value.get(i), 1);
    EXPECT_EQ(probe.AN_pin_Font_size.get(i), 16);
    EXPECT_EQ(probe.AN_pin_FontColor.get(i), 14737632);
    EXPECT_EQ(probe.AN_pin_BackColor.get(i), 5263440);
    EXPECT_EQ(probe.USBProbe_ValueAVG_count.get(i), 0);
  }
  EXPECT_TRUE(probe.AN_pin_comment.get(48).endsWith(u'1'));
  EXPECT_TRUE(probe.AN_pin_comment.get(47).endsWith(u'6'));
}

TEST_F(DeviceObjects, ProbePinsFollowTheProbeNumberAndPinSettings) {
  SimulatedDevices sim({"probe:3,pin0=fixed:0x1234,pin5=fixed:7"});
  ORV_USB_Probe probe;
  // A pin's index is probe number * 6 + pin, so pin 0 of probe 3 is 18 and pin 5 is 23.
  probe.AN_pin_multiply.set(18, 0.001);
  probe.AN_pin_round_On.set(18, 1);
  probe.AN_pin_round_value.set(18, 2);
  probe.AN_pin_multiply.set(23, 2.0);
  probe.AN_pin_addition.set(23, 0.25);
  probe.openDevice();
  ASSERT_EQ(probe.FindDevice, 1);
  EXPECT_EQ(probe.HidCh.get(3), 0);

  probe.ReciveData();
  probe.DataCalculation();
  EXPECT_EQ(probe.USBProbe_AN_Data.get(18), 0x1234);
  EXPECT_EQ(probe.USBProbe_AN_Data.get(23), 7);
  // 0x1234 is 4660; times 0.001 it is 4.66, and a round value of 2 keeps one decimal, 4.7. Pin 23
  // has rounding off: 7 * 2.0 + 0.25.
  EXPECT_EQ(probe.USBProbe_Value.get(18), 4.7);
  EXPECT_EQ(probe.USBProbe_Value.get(23), 14.25);
  // Indexes 17 and 24 border probe 3's six pins and must stay untouched.
  EXPECT_EQ(probe.USBProbe_AN_Data.get(17), 0);
  EXPECT_EQ(probe.USBProbe_AN_Data.get(24), 0);
}

TEST_F(DeviceObjects, ReSearchesKeepPinSettingsAndLeakNoDescriptor) {
  SimulatedDevices sim({"io:0", "io:1,port=counter", "probe:0", "probe:3,pin0=fixed:100"});
  // Taken with the simulator already up, so whatever it holds open in this process is part of the
  // baseline.
  const auto baseline = openDescriptors();
  {
    USB_IO_IF io;
    ORV_USB_Probe probe;
    io.openDevice();
    probe.openDevice();
    ASSERT_EQ(io.FindDevice, 2);
    ASSERT_EQ(probe.FindDevice, 2);
    const auto withDevices = openDescriptors();
    // One descriptor for each of the four devices.
    EXPECT_EQ(withDevices, baseline + 4);

    probe.AN_pin_multiply.set(0, 2.5);
    probe.AN_pin_comment.set(18, QStringLiteral("温度"));
    for (int round = 0; round < 5; ++round) {
      io.Data_ALL_Set(settings_);
      io.ReciveData();
      probe.ReciveData();
      probe.DataCalculation();
      ASSERT_EQ(probe.USBProbe_AN_Data.get(18), 100);

      // The two objects take different routes: the digital one is cleared and searched again,
      // while the probe uses ResetDevices, because Param_ALL_Clear would put its pin settings back
      // to defaults.
      io.Param_ALL_Clear();
      io.openDevice();
      probe.ResetDevices();
      EXPECT_EQ(probe.USBProbe_AN_Data.get(18), 0);  // live data cleared
      EXPECT_EQ(io.FindDevice, 2);
      EXPECT_EQ(probe.FindDevice, 2);
      EXPECT_EQ(io.HidCh.get(1), 1);
      EXPECT_EQ(probe.HidCh.get(3), 1);
      // An unchanged count means that the handles of the earlier search were closed.
      EXPECT_EQ(openDescriptors(), withDevices) << "round " << round;
    }
    EXPECT_EQ(probe.AN_pin_multiply.get(0), 2.5);
    EXPECT_EQ(probe.AN_pin_comment.get(18), QStringLiteral("温度"));

    // Clearing closes the handles too.
    io.Param_ALL_Clear();
    // The two that remain belong to the probes.
    EXPECT_EQ(openDescriptors(), baseline + 2);
  }
  EXPECT_EQ(openDescriptors(), baseline);  // the destructor closed the probes
}

TEST_F(DeviceObjects, CloseAllDeviceLeavesSlotSixteenAlone) {
  std::vector<std::string> devices;
  for (int n = 0; n <= 15; ++n) devices.push_back("io:" + std::to_string(n));
  // The devices numbered 0 to 15 fill slots 0 to 15; this seventeenth one lands in slot 16 and
  // shares number 4.
  devices.push_back("io:4");
  SimulatedDevices sim(devices);
  const auto baseline = openDescriptors();

  USB_IO_IF io;
  io.openDevice();
  ASSERT_EQ(io.FindDevice, 17);
  EXPECT_EQ(io.HidCh.get(4), 16);  // the later device with the same number wins
  ASSERT_NE(io.handles().get(16), -1);

  io.closeAllDevice();
  for (int16_t slot = 0; slot <= 15; ++slot) EXPECT_EQ(io.handles().get(slot), -1) << slot;
  EXPECT_NE(io.handles().get(16), -1);
  // The descriptor still open is slot 16's; Param_ALL_Clear below is what closes it.
  EXPECT_EQ(openDescriptors(), baseline + 1);

  // The configuration writer's own search: plain, slots 0..15 written.
  io.Param_ALL_Clear();
  EXPECT_EQ(openDescriptors(), baseline);
  io.searchDevice();
  EXPECT_EQ(io.FindDevice, 17);
  // searchDevice counts the devices but assigns no channel here, so number 4 stays at -1.
  EXPECT_EQ(io.HidCh.get(4), -1);
  EXPECT_EQ(io.setting_writeDevice(), 16);
}

// What the re-attach tests need to know of each device kind: a device that always answers, one
// that is unplugged right after its first read (and, with `replug`, comes back 300 ms later), and
// where the unplugged device's reading and statistics live.
struct DigitalKind {
  using Object = USB_IO_IF;
  static constexpr int16_t kChannel = 3;
  static constexpr int32_t kReading = 0x33;
  // Name of the device's socket in the simulator's folder, which exists while the device is
  // plugged in.
  static constexpr const char* kSocket = "01-io-3";
  static std::vector<std::string> devices(bool replug) {
    // The validating search takes two replies; the third is the first read.
    return {"io:0,port=counter",
            std::string("io:3,port=fixed:0x33,disconnect=3") + (replug ? ",replug=300" : "")};
  }
  static constexpr int16_t kValue = kChannel;  // index of its values and statistics
  static int32_t reading(const Object& io) { return io.USBIO_J1_Data.get(kChannel); }
  static void clearReading(Object& io) { io.USBIO_J1_Data.set(kChannel, 0); }
  static Object::ChannelReals& maximum(Object& io) { return io.USBIO_ValueMAX; }
  // No disconnect here: the loss comes from stopping the whole simulator.
  static std::vector<std::string> pair() { return {"io:0,port=counter", "io:3,port=counter"}; }
};

struct AnalogKind {
  using Object = ORV_USB_Probe;
  static constexpr int16_t kChannel = 3;
  static constexpr int32_t kReading = 0x33;
  static constexpr const char* kSocket = "01-probe-3";
  static std::vector<std::string> devices(bool replug) {
    // The identification takes one reply; the second is the first read.
    return {"probe:0,pin0=ramp:1",
            std::string("probe:3,pin0=fixed:0x33,disconnect=2") + (replug ? ",replug=300" : "")};
  }
  static constexpr int16_t kValue = 18;  // its first pin
  static int32_t reading(const Object& probe) { return probe.USBProbe_AN_Data.get(kValue); }
  static void clearReading(Object& probe) { probe.USBProbe_AN_Data.set(kValue, 0); }
  static Object::PinReals& maximum(Object& probe) { return probe.USBProbe_ValueMAX; }
  static std::vector<std::string> pair() { return {"probe:0,pin0=ramp:1", "probe:3,pin0=ramp:1"}; }
};

template <typename Kind>
class DeviceReattach : public DeviceObjects {
 protected:
  using Object = typename Kind::Object;

  // Opens the devices and reads until the device of Kind::kChannel is lost; its slot.
  static int32_t openAndLose(Object& object) {
    object.openDevice();
    const int32_t slot = object.HidCh.get(Kind::kChannel);
    // ASSERT cannot be used in a function that returns a value, so a bad slot is reported and the
    // steps go on.
    EXPECT_GE(slot, 0);
    object.ReciveData();
    EXPECT_EQ(Kind::reading(object), Kind::kReading);
    EXPECT_FALSE(object.isLost(Kind::kChannel));
    // The first read used up the replies that disconnect allows; this second one fails and marks
    // the channel lost.
    object.ReciveData();
    EXPECT_TRUE(object.isLost(Kind::kChannel));
    return slot;
  }

  // Passes of the sampling loop until `done` holds (generous deadline, not a timing check).
  template <typename Done>
  static bool passUntil(Object& object, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before a pass, so nothing is read when it already holds. Reading
    // comes before reattachLost, so a device lost in this pass can be looked for in the same one.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      object.ReciveData();
      object.reattachLost();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

using DeviceKinds = ::testing::Types<DigitalKind, AnalogKind>;
TYPED_TEST_SUITE(DeviceReattach, DeviceKinds);

TYPED_TEST(DeviceReattach, LostDeviceHandleIsClosedAndItsChannelKeepsItsPlace) {
  SimulatedDevices sim(TypeParam::devices(false));
  typename TypeParam::Object object;
  object.openDevice();
  const int32_t slot = object.HidCh.get(TypeParam::kChannel);
  ASSERT_GE(slot, 0);
  object.ReciveData();
  // Marks the statistics with a value unlike the reading, so that a reset on loss would show.
  TypeParam::maximum(object).fill(48, 9.5);
  const auto descriptors = openDescriptors();

  object.ReciveData();
  EXPECT_TRUE(object.isLost(TypeParam::kChannel));
  // One pass with a lost device is enough to bring HidFail to 3.
  EXPECT_EQ(object.HidFail.get(TypeParam::kChannel), 3);
  EXPECT_EQ(object.handles().get(static_cast<int16_t>(slot)), -1);
  EXPECT_EQ(openDescriptors(), descriptors - 1);
  // HidCh still names the slot although its handle is -1; that is the place a re-plugged device
  // returns to.
  EXPECT_EQ(object.HidCh.get(TypeParam::kChannel), slot);
  // The last good reading and the statistics outlive the loss, so a caller has to ask isLost to
  // know that the value is old.
  EXPECT_EQ(TypeParam::reading(object), TypeParam::kReading);
  EXPECT_EQ(TypeParam::maximum(object).get(TypeParam::kValue), 9.5);
  // The device beside it goes on.
  EXPECT_FALSE(object.isLost(0));
  EXPECT_EQ(object.HidFail.get(0), 0);

  // Clearing the data keeps the lost state; clearing the parameters resets it.
  object.Data_ALL_Clear();
  EXPECT_TRUE(object.isLost(TypeParam::kChannel));
  object.Param_ALL_Clear();
  EXPECT_EQ(object.HidFail.get(TypeParam::kChannel), 0);
  EXPECT_FALSE(object.isLost(TypeParam::kChannel));
}

TYPED_TEST(DeviceReattach, ReattachLostTakesARepluggedDeviceBackIntoItsSlot) {
  SimulatedDevices sim(TypeParam::devices(true));
  typename TypeParam::Object object;
  const auto descriptors = openDescriptors();
  const int32_t slot = this->openAndLose(object);
  // Attempts back to back while the device is still unplugged.
  object.reattacher.interval = std::chrono::milliseconds(0);

  ASSERT_TRUE(this->passUntil(object, [&] { return !object.isLost(TypeParam::kChannel); }));
  EXPECT_EQ(object.HidCh.get(TypeParam::kChannel), slot);
  EXPECT_NE(object.handles().get(static_cast<int16_t>(slot)), -1);
  EXPECT_EQ(object.HidFail.get(TypeParam::kChannel), 0);
  EXPECT_EQ(openDescriptors(), descriptors + 2);  // both devices, nothing else
  // The reading from before the loss has the same value, so it is wiped first; otherwise the check
  // would pass without a new read.
  TypeParam::clearReading(object);
  object.ReciveData();
  EXPECT_EQ(TypeParam::reading(object), TypeParam::kReading);
}

// Every device gone, then back: with no handle left open the re-attach still looks for them. The
// passes run on a thread of their own, as the sampling thread makes them, whether or not any
// device answers.
TYPED_TEST(DeviceReattach, EveryDeviceGoneThenBackIsTakenBackFromASamplingThread) {
  SimulatedDevices sim(TypeParam::pair());
  typename TypeParam::Object object;
  const auto descriptors = openDescriptors();
  object.openDevice();
  ASSERT_GE(object.HidCh.get(0), 0);
  ASSERT_GE(object.HidCh.get(3), 0);
  object.reattacher.interval = std::chrono::milliseconds(20);
  // Both channels have to agree with the wanted state; one lost and one back satisfies neither
  // call.
  const auto bothAre = [&](bool lost) {
    return object.isLost(0) == lost && object.isLost(3) == lost;
  };
  const auto onSamplingThread = [](auto loop) {
    bool result = false;
    // join comes before the return, so the result is complete and the test thread does not use the
    // object while the loop runs.
    std::thread([&] { result = loop(); }).join();
    return result;
  };

  sim.stop();
  ASSERT_TRUE(
      onSamplingThread([&] { return this->passUntil(object, [&] { return bothAre(true); }); }));
  // Both handles are closed, back to the count from before openDevice.
  EXPECT_EQ(openDescriptors(), descriptors);
  // Attempts go on while nothing is there.
  const auto gone = std::chrono::steady_clock::now();
  // At an interval of 20 ms, 200 ms leaves room for several attempts that find nothing; they must
  // not mark a channel as back.
  ASSERT_TRUE(onSamplingThread([&] {
    return this->passUntil(object, [&] {
      return std::chrono::steady_clock::now() - gone > std::chrono::milliseconds(200);
    });
  }));
  EXPECT_TRUE(bothAre(true));

  sim.restart();
  ASSERT_TRUE(
      onSamplingThread([&] { return this->passUntil(object, [&] { return bothAre(false); }); }));
  // A cleared lost state alone does not show that the new handles work; this read has to reach
  // both devices.
  object.ReciveData();
  EXPECT_TRUE(object.readInLastPass(0));
  EXPECT_TRUE(object.readInLastPass(3));
  EXPECT_EQ(openDescriptors(), descriptors + 2);
}

TYPED_TEST(DeviceReattach, ObjectGoneWithAnAttemptUnderWayLeavesNothingOpen) {
  SimulatedDevices sim(TypeParam::devices(true));
  const auto descriptors = openDescriptors();
  {
    typename TypeParam::Object object;
    this->openAndLose(object);
    // The socket's return shows that the device is plugged in again, so the attempt has something
    // to open.
    const std::string socket = sim.folder() + "/" + TypeParam::kSocket;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The worker is sent after the re-plugged device and the object goes at once.
    object.reattachLost();
    // The attempt has to be still under way when the scope ends, or the test would show nothing
    // about destruction.
    EXPECT_TRUE(object.reattacher.inFlight());
  }
  // Whatever the worker opened must be closed by the time the destructor has returned.
  EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace
}  // namespace kestrine
