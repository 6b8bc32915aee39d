// The program's object for the analog probes: owns the arrays that liborv_usb_probe works on, the
// live readings and statistics of the 48 pins, and the per-probe and per-pin settings.
#pragma once

#include <QString>
#include <cstdint>

#include "common/indexed_array.h"
#include "devices/reattach.h"
#include "settings/probe_settings.h"

namespace kestrine {

class ORV_USB_Probe : public ProbeSettings {
 public:
  using SlotInts = IndexedArray<int32_t, 9>;
  using ProbeInts = IndexedArray<int32_t, 9>;

  ORV_USB_Probe();
  ~ORV_USB_Probe();
  ORV_USB_Probe(const ORV_USB_Probe&) = delete;
  ORV_USB_Probe& operator=(const ORV_USB_Probe&) = delete;

  int32_t max_device = 8;
  int32_t FindDevice = 0;
  int32_t max_input = 6;
  int32_t max_DB = 48;

  // Public properties (get/set by index).
  ProbeInts HidCh;
  PinInts USBProbe_AN_Data;
  PinReals USBProbe_Value;
  PinReals USBProbe_ValueMAX;
  PinReals USBProbe_ValueMIN;
  PinReals USBProbe_ValueAVG;
  // Kept per pin (0..48): with one count shared by the analysed pins of a probe every average
  // came out wrong.
  PinInts USBProbe_ValueAVG_count;
  // 1 once the pin's statistics are seeded; cleared by Data_ALL_Clear.
  PinInts USBProbe_ValueSeeded;
  // Consecutive failed pin reads per probe (recive_watch_USBProbe); cleared by Param_ALL_Clear,
  // by a re-search and by every search, not by Data_ALL_Clear.
  ProbeInts HidFail;
  // 1 where the last ReciveData had the probe's reply; set by every ReciveData, cleared with
  // the live data and by every search.
  ProbeInts HidRead;
  // Takes lost probes back; tests set its clock and interval.
  LostDeviceReattacher reattacher;

  void Param_ALL_Clear();
  void Data_ALL_Clear();
  // Re-search: device state and live data reset, settings kept, then openDevice.
  void ResetDevices();
  template <std::size_t N>
  static void Arayy_ALL_Clear_double(int16_t Arayy_MAX, double SetValue,
                                     IndexedArray<double, N>& Arayy) {
    Arayy.fill(Arayy_MAX, SetValue);
  }
  // Element i = cmt + m, m counting from count_r_first to count_r_max and round again.
  template <std::size_t N>
  static void Arayy_ALL_Clear_ch_Comment(int16_t Arayy_MAX, int32_t count_r_first,
                                         int32_t count_r_max, const QString& cmt,
                                         IndexedArray<QString, N>& Arayy) {
    int32_t m = count_r_first;
    for (int16_t i = 0; i <= Arayy_MAX && Arayy.valid(i); ++i) {
      Arayy.set(i, cmt + QString::number(m));
      m = m < count_r_max ? m + 1 : count_r_first;
    }
  }
  void openDevice();
  void closeAllDevice();
  // Reads every probe that is not lost; a probe that becomes lost has its handle closed and its
  // HidHandle slot emptied, but keeps its HidCh slot, values and statistics.
  void ReciveData();
  void DataCalculation();
  // Connected (HidCh(i) >= 0) and HidFail(i) >= ORV_USBPROBE_LOST_AFTER.
  bool isLost(int16_t i) const;
  // The median of device i's recent reply times in milliseconds; -1 while it has none, it is not
  // open, or the library cannot tell.
  double replyTimeMs(int16_t i) const;
  // Probe i answered in the last ReciveData with its pins, as USB_IO_IF::readInLastPass: its
  // pins' readings and values are that pass's only then. Cells and statistics take a pin only
  // when this holds.
  bool readInLastPass(int16_t i) const;
  // Called once per pass of the sampling loop; never waits for a probe (see reattach.h).
  void reattachLost();

  // The pipelined cycle, as USB_IO_IF's, probes 0..8: pipeTake gives a reply's pin readings in
  // raw[max_input x c + k]; a reply with another status leaves them as they were (the caller
  // marks them first to tell).
  void pipeSend(const int32_t* tags, int32_t* results);
  bool pipeWait(int32_t timeoutUs, int32_t drainUs);
  void pipeTake(int32_t* tags, int32_t* raw);
  // A pass made of these readings: the probes with read[p] answered in it with their pins.
  void showPass(const bool* read, const int32_t* raw);
  void markLost(int16_t i);
  void setFailures(int16_t i, int32_t failures) { HidFail.set(i, failures); }
  int32_t handleOf(int16_t i) const;
  // The failure count at which a channel is lost.
  static int32_t lostAfter();

  const SlotInts& handles() const { return HidHandle; }

 private:
  void closeOpenHandles();
  // No device found: handles closed, slots and live data cleared; the settings stay.
  void clearDevices();
  // The library writes as far as the counts tell it: a count beyond the arrays is never passed.
  bool countsFitArrays() const;
  // Every search and clearing starts the probes' health afresh.
  void clearHealth();
  DeviceSlots deviceSlots();

  SlotInts HidHandle;
  SlotInts HidInLen;
  SlotInts HidOutLen;
};

}  // namespace kestrine
