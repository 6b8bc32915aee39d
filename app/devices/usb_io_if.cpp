/*
 * Passes the object's arrays to the USB I/O library's exports and keeps track of which channels
 * are open, lost or freshly read. A search fills HidCh, HidHandle and the report lengths;
 * ReciveData, or showPass in the pipelined cycle, then brings in port bytes and extracted fields,
 * and DataCalculation turns those fields into values. HidFail and HidRead link the steps: the
 * first decides when a handle is closed and reattachLost may take the device back, the second
 * which values belong to the latest pass. A library call is skipped when its export is absent or
 * max_device does not fit the arrays.
 */
#include "usb_io_if.h"

#include <algorithm>
#include <array>

#include "common/library_binding.h"
#include "devices/connected.h"
#include "orv_usb_io/orv_usb_io.h"
#include "settings/elm327_info.h"

namespace kestrine {

namespace {

constexpr int16_t kLastChannel = 15;  // channels 0..15; entry 16 is never handled
// 16 channels of 8 bits each, numbered 0..127 across all ports.
constexpr int32_t kPortBits = 128;

// file has to stay the first member: members are initialised in declaration order and every export
// is constructed from it.
struct UsbIoLibrary {
  LibraryBinding file{kUsbIoLibrary};
  LibraryExport<decltype(search_USBIO)> search{file, "search_USBIO"};
  LibraryExport<decltype(recive_watch_USBIO)> reciveWatch{file, "recive_watch_USBIO"};
  LibraryExport<decltype(attach_USBIO)> attach{file, "attach_USBIO"};
  LibraryExport<decltype(dataCalculation_USBIO)> dataCalculation{file, "dataCalculation_USBIO"};
  LibraryExport<decltype(setting_write_USBIO)> settingWrite{file, "setting_write_USBIO"};
  LibraryExport<decltype(close_USBIO)> close{file, "close_USBIO"};
  LibraryExport<decltype(close_All_USBIO)> closeAll{file, "close_All_USBIO"};
  LibraryExport<decltype(reply_time_USBIO)> replyTime{file, "reply_time_USBIO"};
  LibraryExport<decltype(pipe_send_USBIO)> pipeSend{file, "pipe_send_USBIO"};
  LibraryExport<decltype(pipe_wait_USBIO)> pipeWait{file, "pipe_wait_USBIO"};
  LibraryExport<decltype(pipe_take_USBIO)> pipeTake{file, "pipe_take_USBIO"};
  LibraryExport<decltype(extract_USBIO)> extract{file, "extract_USBIO"};
};

// Built at the first call and shared by all objects. The USB_IO_IF constructor already gets here
// through Param_ALL_Clear, so even a static USB_IO_IF is destroyed before the library and can
// still close its handles.
UsbIoLibrary& library() {
  static UsbIoLibrary lib;
  return lib;
}

// Entry 16 of the copy keeps what it had.
template <typename T, std::size_t N>
void copyChannels(IndexedArray<T, N>& copy, const IndexedArray<T, N>& setting) {
  for (int16_t i = 0; i <= kLastChannel; ++i) copy.set(i, setting.get(i));
}

}  // namespace

USB_IO_IF::USB_IO_IF() {
  // Param_ALL_Clear begins by closing whatever the slots hold, so they must say "no handle" before
  // it runs.
  HidHandle.fill(SlotInts::kLast, -1);
  Param_ALL_Clear();
}

USB_IO_IF::~USB_IO_IF() {
  closeOpenHandles();
}

// max_device is a public field and can change at any time, so it is checked again before each call
// that hands it to the library.
bool USB_IO_IF::countsFitArrays() const {
  // search fills slots 0..max_device; reads cover channels 0..max_device - 1 and their 8 bits.
  return max_device >= 0 && max_device <= SlotInts::kLast;
}

void USB_IO_IF::closeOpenHandles() {
  closeEachHandle(HidHandle, library().close);
}

void USB_IO_IF::clearHealth() {
  HidFail.fill(ChannelInts::kLast, 0);
  HidRead.fill(ChannelInts::kLast, 0);
  reattacher.forget();
}

// Made anew for each use, so that it carries the current max_device.
DeviceSlots USB_IO_IF::deviceSlots() {
  return {entries(HidCh),     entries(HidFail), entries(HidHandle),  entries(HidInLen),
          entries(HidOutLen), max_device,       ORV_USBIO_LOST_AFTER};
}

double USB_IO_IF::replyTimeMs(int16_t i) const {
  return replyTimeOf(HidCh, HidHandle, i, library().replyTime);
}

bool USB_IO_IF::isLost(int16_t i) const {
  return isLostEntry(HidCh.get(i), HidFail.get(i), ORV_USBIO_LOST_AFTER);
}

// An index outside the array counts as not read.
bool USB_IO_IF::readInLastPass(int16_t i) const {
  return HidRead.valid(i) && HidRead.get(i) == 1;
}

// With c = 1, StartBit 5 and DataLength 8 the field starts at bit 8 + 5 - 1 = 12 and ends at bit
// 19, so devices 1 and 2 must both have answered.
bool USB_IO_IF::valueReadInLastPass(int16_t c) const {
  if (!readInLastPass(c)) return false;
  // The field's bits as the extraction takes them; a count of one-bits is not cut to 32.
  const int32_t start = 8 * c + StartBit.get(c) - 1;
  // Cut at the end of the last port: channel 15 with StartBit 1 and DataLength 16 starts at bit
  // 120 and keeps 8 bits.
  int32_t width = std::min(DataLength.get(c), kPortBits - start);
  if (Conversion.get(c) != 3) width = std::min(width, 32);
  // Such a field covers no port bits, so the channel's own answer, checked above, is enough.
  if (start < 0 || start >= kPortBits || width <= 0) return true;
  for (int32_t d = start / 8; d <= (start + width - 1) / 8; ++d) {
    const auto device = static_cast<int16_t>(d);
    // A port without a connected device does not hold the value back.
    if (HidCh.get(device) >= 0 && !readInLastPass(device)) return false;
  }
  return true;
}

// Drops devices, health and live data; the settings copied by Data_ALL_Set stay.
void USB_IO_IF::Param_ALL_Clear() {
  closeOpenHandles();
  max_device = 16;
  FindDevice = 0;
  HidCh.fill(ChannelInts::kLast, -1);
  HidInLen.fill(SlotInts::kLast, 0);
  HidOutLen.fill(SlotInts::kLast, 0);
  clearHealth();
  Data_ALL_Clear();
}

// Devices, handles and failure counts stay, so reading can go on. HidRead is cleared too, or the
// zeros would pass for values just read.
void USB_IO_IF::Data_ALL_Clear() {
  USBIO_J1_Data.fill(ChannelInts::kLast, 0);
  USBIO_J1_MakeData.fill(ChannelInts::kLast, 0);
  USBIO_J1_Data_Bit.fill(BitInts::kLast, 0);
  USBIO_J1_MakeData_Bit.fill(BitInts::kLast, 0);
  Arayy_ALL_Clear_double(ChannelReals::kLast, 0.0, USBIO_Value);
  Arayy_ALL_Clear_double(ChannelReals::kLast, 0.0, USBIO_ValueMAX);
  Arayy_ALL_Clear_double(ChannelReals::kLast, 0.0, USBIO_ValueMIN);
  Arayy_ALL_Clear_double(ChannelReals::kLast, 0.0, USBIO_ValueAVG);
  USBIO_ValueAVG_count.fill(ChannelInts::kLast, 0);
  USBIO_ValueSeeded.fill(ChannelInts::kLast, 0);
  HidRead.fill(ChannelInts::kLast, 0);
}

// These are copies: a later change in device has no effect here until this is called again.
void USB_IO_IF::Data_ALL_Set(const ELM327_Info& device) {
  copyChannels(StartBit, device.usbio_StartBit);
  copyChannels(DataLength, device.usbio_DataLength);
  copyChannels(ch_bit_reverse, device.usbio_bit_reverse);
  copyChannels(ch_bit_turn, device.usbio_bit_turn);
  copyChannels(multiply, device.usbio_multiply);
  copyChannels(addition, device.usbio_addition);
  copyChannels(Conversion, device.usbio_Conversion);
  copyChannels(round_On, device.usbio_round_On);
  copyChannels(round_value, device.usbio_round_value);
}

void USB_IO_IF::runSearch(int32_t mode) {
  // The library empties the slots without closing what they held.
  closeOpenHandles();
  // Failure counts and pending re-attachments belong to the devices found before, not to those the
  // search is about to find.
  clearHealth();
  auto* search = library().search.get();
  if (!search || !countsFitArrays()) return;
  FindDevice = static_cast<int16_t>(
      search(HidHandle.data(), HidCh.data(), max_device, HidInLen.data(), HidOutLen.data(), mode));
}

void USB_IO_IF::openDevice() {
  runSearch(ORV_USBIO_VALIDATE);
}

void USB_IO_IF::searchDevice() {
  runSearch(0);
}

void USB_IO_IF::closeAllDevice() {
  auto* closeAll = library().closeAll.get();
  if (!closeAll || !countsFitArrays()) return;
  closeAll(HidHandle.data(), max_device);
}

void USB_IO_IF::ReciveData() {
  // Cleared ahead of the checks, so that no channel counts as read when the library cannot be
  // called.
  HidRead.fill(ChannelInts::kLast, 0);
  auto* reciveWatch = library().reciveWatch.get();
  if (!reciveWatch || !countsFitArrays()) return;
  const int32_t lost =
      reciveWatch(HidHandle.data(), HidCh.data(), max_device, HidInLen.data(), HidOutLen.data(),
                  USBIO_J1_Data.data(), USBIO_J1_Data_Bit.data(), StartBit.data(),
                  DataLength.data(), USBIO_J1_MakeData.data(), USBIO_J1_MakeData_Bit.data(),
                  ch_bit_reverse.data(), ch_bit_turn.data(), HidFail.data());
  // Goes by the failure counts that the library has just updated in HidFail.
  markRead(HidCh, HidFail, max_device, HidRead);
  if (lost > 0) LostDeviceReattacher::closeLost(deviceSlots(), library().close.get());
}

void USB_IO_IF::reattachLost() {
  if (!countsFitArrays()) return;
  auto* attach = library().attach.get();
  auto* close = library().close.get();
  if (!attach || !close) return;
  reattacher.pass(
      deviceSlots(),
      [attach](int32_t number, const std::vector<int32_t>& open, AttachedDevice& found) {
        // Only a result of 1 counts as attached; handle and lengths are written straight into
        // found.
        return attach(number, handleArray(open), static_cast<int32_t>(open.size()), &found.handle,
                      &found.in_len, &found.out_len) == 1;
      },
      close);
}

int16_t USB_IO_IF::setting_writeDevice() {
  auto* settingWrite = library().settingWrite.get();
  if (!settingWrite || !countsFitArrays()) return 0;
  return static_cast<int16_t>(
      settingWrite(HidHandle.data(), max_device, HidInLen.data(), HidOutLen.data()));
}

// Works on the fields left by the last ReciveData or showPass, so it must follow them. It does not
// look at HidRead; whoever uses the values asks valueReadInLastPass.
void USB_IO_IF::DataCalculation() {
  auto* dataCalculation = library().dataCalculation.get();
  if (!dataCalculation || !countsFitArrays()) return;
  dataCalculation(HidCh.data(), max_device, USBIO_Value.data(), multiply.data(), addition.data(),
                  Conversion.data(), round_On.data(), round_value.data(), USBIO_J1_MakeData.data(),
                  USBIO_J1_MakeData_Bit.data(), StartBit.data(), DataLength.data());
}

int32_t USB_IO_IF::lostAfter() {
  return ORV_USBIO_LOST_AFTER;
}

int32_t USB_IO_IF::handleOf(int16_t i) const {
  // The qualification is needed: inside the class the member's name hides the free function.
  return kestrine::handleOf(HidCh, HidHandle, i);
}

// If the library cannot be called, results is left untouched, so the caller must fill it
// beforehand.
void USB_IO_IF::pipeSend(const int32_t* tags, int32_t* results) {
  auto* send = library().pipeSend.get();
  if (!send || !countsFitArrays()) return;
  send(HidHandle.data(), HidCh.data(), max_device, HidInLen.data(), HidOutLen.data(), tags,
       results);
}

// When the library cannot be called this returns false at once, without waiting out timeoutUs.
bool USB_IO_IF::pipeWait(int32_t timeoutUs, int32_t drainUs) {
  auto* wait = library().pipeWait.get();
  if (!wait || !countsFitArrays()) return false;
  return wait(HidHandle.data(), HidCh.data(), max_device, timeoutUs, drainUs) == 1;
}

// As with pipeSend, both arrays stay as they were if the library cannot be called.
void USB_IO_IF::pipeTake(int32_t* tags, int32_t* portBytes) {
  auto* take = library().pipeTake.get();
  if (!take || !countsFitArrays()) return;
  take(HidHandle.data(), HidCh.data(), max_device, HidInLen.data(), HidOutLen.data(), tags,
       portBytes);
}

// read and portBytes need at least 16 entries. flags repeats read as the integers the library
// takes, with entry 16 left 0.
void USB_IO_IF::showPass(const bool* read, const int32_t* portBytes) {
  std::array<int32_t, 17> flags{};
  for (int16_t c = 0; c <= kLastChannel; ++c) {
    flags[static_cast<std::size_t>(c)] = read[c] ? 1 : 0;
    HidRead.set(c, read[c] ? 1 : 0);
    // A channel that did not answer keeps its previous port byte.
    if (read[c]) USBIO_J1_Data.set(c, portBytes[c]);
  }
  auto* extract = library().extract.get();
  if (!extract || !countsFitArrays()) return;
  extract(HidCh.data(), max_device, flags.data(), USBIO_J1_Data.data(), USBIO_J1_Data_Bit.data(),
          StartBit.data(), DataLength.data(), USBIO_J1_MakeData.data(),
          USBIO_J1_MakeData_Bit.data(), ch_bit_reverse.data(), ch_bit_turn.data());
}

void USB_IO_IF::markLost(int16_t i) {
  // Must come first: closeLost is not told the channel, only the slots and the threshold, so the
  // count has to mark it as lost.
  HidFail.set(i, ORV_USBIO_LOST_AFTER);
  LostDeviceReattacher::closeLost(deviceSlots(), library().close.get());
}

}  // namespace kestrine
