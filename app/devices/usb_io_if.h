// The program's object for the digital I/O devices: owns every array that liborv_usb_io works on
// and passes them to the library's exports, bound by name at their first call.
#pragma once

#include <cstdint>

#include "common/indexed_array.h"
#include "devices/reattach.h"

namespace kestrine {

class ELM327_Info;

class USB_IO_IF {
 public:
  using SlotInts = IndexedArray<int32_t, 17>;
  using ChannelInts = IndexedArray<int32_t, 17>;
  using ChannelReals = IndexedArray<double, 17>;
  using BitInts = IndexedArray<int32_t, 129>;

  USB_IO_IF();
  ~USB_IO_IF();
  USB_IO_IF(const USB_IO_IF&) = delete;
  USB_IO_IF& operator=(const USB_IO_IF&) = delete;

  int32_t max_device = 16;
  int16_t FindDevice = 0;

  // Public properties (get/set by index).
  ChannelInts HidCh;
  ChannelInts USBIO_J1_Data;
  BitInts USBIO_J1_Data_Bit;
  ChannelInts USBIO_J1_MakeData;
  BitInts USBIO_J1_MakeData_Bit;
  ChannelReals USBIO_Value;
  ChannelReals USBIO_ValueMAX;
  ChannelReals USBIO_ValueMIN;
  ChannelReals USBIO_ValueAVG;
  ChannelInts USBIO_ValueAVG_count;
  // 1 once the channel's statistics are seeded; cleared by Data_ALL_Clear. Minimum and maximum
  // both 0 cannot tell "no statistics yet" from a run whose values were 0.
  ChannelInts USBIO_ValueSeeded;
  // Consecutive failed port reads per channel (recive_watch_USBIO); cleared by Param_ALL_Clear
  // and by every search, not by Data_ALL_Clear.
  ChannelInts HidFail;
  // 1 where the last ReciveData had the channel's reply; set by every ReciveData, cleared
  // with the live data and by every search.
  ChannelInts HidRead;
  // Takes lost channels' devices back; tests set its clock and interval.
  LostDeviceReattacher reattacher;

  void Param_ALL_Clear();
  void Data_ALL_Clear();
  void Data_ALL_Set(const ELM327_Info& device);
  template <std::size_t N>
  static void Arayy_ALL_Clear_double(int16_t Arayy_MAX, double SetValue,
                                     IndexedArray<double, N>& Arayy) {
    Arayy.fill(Arayy_MAX, SetValue);
  }
  void openDevice();
  void searchDevice();
  void closeAllDevice();
  // Reads every channel that is not lost; a channel that becomes lost has its handle closed and
  // its HidHandle slot emptied, but keeps its HidCh slot, values and statistics.
  void ReciveData();
  int16_t setting_writeDevice();
  void DataCalculation();
  // Connected (HidCh(i) >= 0) and HidFail(i) >= ORV_USBIO_LOST_AFTER.
  bool isLost(int16_t i) const;
  // The median of device i's recent reply times in milliseconds; -1 while it has none, it is not
  // open, or the library cannot tell.
  double replyTimeMs(int16_t i) const;
  // Channel i's device answered in the last ReciveData. Its port byte and bits are that pass's
  // only then: a failed exchange leaves them as they were, before the device counts as lost too,
  // and a re-attached device is not read until the next ReciveData. Bit cells take a device only
  // when this holds.
  bool readInLastPass(int16_t i) const;
  // Channel c's field value and engineering value are the last ReciveData's: its device and every
  // connected device whose port bits its field runs into (a wide field over two boards) answered
  // in it. Value cells and statistics take a channel only when this holds.
  bool valueReadInLastPass(int16_t c) const;
  // Called once per pass of the sampling loop; never waits for a device (see reattach.h).
  void reattachLost();

  // The pipelined cycle (liborv_usb_io's pipe exports), channels 0..16 in every array. pipeSend
  // sends a port read tagged tags[c] (0..255; -1: none) to the connected channels with an open
  // handle; results[c]: 1 sent, 0 not now, -1 gone. pipeTake gives each channel's next reply
  // there: tags[c] its tag (-1 none, -2 gone), portBytes[c] its port byte.
  void pipeSend(const int32_t* tags, int32_t* results);
  bool pipeWait(int32_t timeoutUs, int32_t drainUs);
  void pipeTake(int32_t* tags, int32_t* portBytes);
  // A pass made of these port bytes: the channels with read[c] answered in it (HidRead), the
  // others did not; bit fields are extracted again.
  void showPass(const bool* read, const int32_t* portBytes);
  // The channel is lost: its handle is closed and its slot emptied, as ReciveData does.
  void markLost(int16_t i);
  // The channel's failure count as the pipelined cycle keeps it.
  void setFailures(int16_t i, int32_t failures) { HidFail.set(i, failures); }
  // The channel's open handle, -1 when it has none.
  int32_t handleOf(int16_t i) const;
  // The failure count at which a channel is lost.
  static int32_t lostAfter();

  // Read access for the owner's checks (tests, leak checks).
  const SlotInts& handles() const { return HidHandle; }
  struct SettingsCopies {
    const ChannelInts& StartBit;
    const ChannelInts& DataLength;
    const ChannelInts& ch_bit_reverse;
    const ChannelInts& ch_bit_turn;
    const ChannelReals& multiply;
    const ChannelReals& addition;
    const ChannelInts& Conversion;
    const ChannelInts& round_On;
    const ChannelInts& round_value;
  };
  SettingsCopies settingsCopies() const {
    return {StartBit, DataLength, ch_bit_reverse, ch_bit_turn, multiply,
            addition, Conversion, round_On,       round_value};
  }

 private:
  // Closes every handle still open so a new search neither leaks nor blocks a device.
  void closeOpenHandles();
  // Closes what the slots held and searches again; mode as search_USBIO takes it.
  void runSearch(int32_t mode);
  // The library writes as far as the counts tell it: a count beyond the arrays is never passed.
  bool countsFitArrays() const;
  // Every search and clearing starts the devices' health afresh.
  void clearHealth();
  DeviceSlots deviceSlots();

  SlotInts HidHandle;
  SlotInts HidInLen;
  SlotInts HidOutLen;
  ChannelInts StartBit, DataLength, ch_bit_reverse, ch_bit_turn;
  ChannelReals multiply, addition;
  ChannelInts Conversion, round_On, round_value;
};

}  // namespace kestrine
