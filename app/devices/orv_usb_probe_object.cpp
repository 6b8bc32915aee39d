/*
 * Drives the analog probes through library exports looked up by name, over arrays this object
 * owns. A search fills the handle, slot and report-length arrays; each read cycle then stores raw
 * readings and failure counts, and DataCalculation hands the readings to the library with the
 * pins' factors and offsets. A probe whose failures reach the limit has its handle closed but
 * keeps its HidCh entry, so that reattachLost can put a new handle in the same slot. Calls that
 * pass these arrays do nothing when the export is missing or the counts exceed the arrays.
 */
#include "orv_usb_probe_object.h"

#include "common/library_binding.h"
#include "devices/connected.h"
#include "orv_usb_probe/orv_usb_probe.h"
#include "settings/identity.h"

namespace kestrine {

namespace {

struct UsbProbeLibrary {
  // Stays the first member: members are initialised in declaration order, and each export below
  // takes it in its initialiser.
  LibraryBinding file{kUsbProbeLibrary};
  LibraryExport<decltype(search_USBProbe)> search{file, "search_USBProbe"};
  LibraryExport<decltype(recive_watch_USBProbe)> reciveWatch{file, "recive_watch_USBProbe"};
  LibraryExport<decltype(attach_USBProbe)> attach{file, "attach_USBProbe"};
  LibraryExport<decltype(dataCalculation_USBProbe)> dataCalculation{file,
                                                                    "dataCalculation_USBProbe"};
  LibraryExport<decltype(close_USBProbe)> close{file, "close_USBProbe"};
  LibraryExport<decltype(close_All_USBProbe)> closeAll{file, "close_All_USBProbe"};
  LibraryExport<decltype(reply_time_USBProbe)> replyTime{file, "reply_time_USBProbe"};
  LibraryExport<decltype(pipe_send_USBProbe)> pipeSend{file, "pipe_send_USBProbe"};
  LibraryExport<decltype(pipe_wait_USBProbe)> pipeWait{file, "pipe_wait_USBProbe"};
  LibraryExport<decltype(pipe_take_USBProbe)> pipeTake{file, "pipe_take_USBProbe"};
};

// Outside the 16-bit readings a pin read stores.
constexpr int32_t kUnreadPin = -1;

UsbProbeLibrary& library() {
  // One binding serves all probe objects. The constructor of a probe object already reaches this
  // through closeOpenHandles, so even for a static probe object the binding is destroyed later and
  // its destructor can still close handles.
  static UsbProbeLibrary lib;
  return lib;
}

}  // namespace

ORV_USB_Probe::ORV_USB_Probe() {
  // Must precede Param_ALL_Clear, which closes every slot that is not -1: any other value left
  // here would go to the close export as a handle.
  HidHandle.fill(SlotInts::kLast, -1);
  Param_ALL_Clear();
}

ORV_USB_Probe::~ORV_USB_Probe() {
  closeOpenHandles();
}

// With the defaults, 8 probes of 6 inputs use pins 0 to 47.
bool ORV_USB_Probe::countsFitArrays() const {
  // search fills slots 0..max_device; reads write pins 0..max_device * max_input - 1.
  return max_device >= 0 && max_device <= SlotInts::kLast && max_input >= 0 &&
         max_device * max_input <= static_cast<int32_t>(PinInts::size());
}

void ORV_USB_Probe::closeOpenHandles() {
  closeEachHandle(HidHandle, library().close);
}

void ORV_USB_Probe::clearHealth() {
  HidFail.fill(ProbeInts::kLast, 0);
  HidRead.fill(ProbeInts::kLast, 0);
  // An attach still running on the worker belongs to the old state; without this its handle could
  // be installed into a slot that a new search has filled differently.
  reattacher.forget();
}

DeviceSlots ORV_USB_Probe::deviceSlots() {
  // The spans refer to this object's own arrays, so the reattacher's changes land in the members
  // directly. max_device is copied, so the struct is built anew for each call.
  return {entries(HidCh),     entries(HidFail), entries(HidHandle),     entries(HidInLen),
          entries(HidOutLen), max_device,       ORV_USBPROBE_LOST_AFTER};
}

double ORV_USB_Probe::replyTimeMs(int16_t i) const {
  return replyTimeOf(HidCh, HidHandle, i, library().replyTime);
}

bool ORV_USB_Probe::isLost(int16_t i) const {
  return isLostEntry(HidCh.get(i), HidFail.get(i), ORV_USBPROBE_LOST_AFTER);
}

bool ORV_USB_Probe::readInLastPass(int16_t i) const {
  return HidRead.valid(i) && HidRead.get(i) == 1;
}

// Restores the default settings and also drops every device; nothing is connected afterwards until
// openDevice runs.
void ORV_USB_Probe::Param_ALL_Clear() {
  Application_title2 = identity::kApplicationTitle2.toString();
  Copy_light2 = identity::kCopyright2.toString();
  max_device = 8;
  max_input = 6;
  max_DB = 48;

  Arayy_ALL_Clear_ch_Comment(ProbeTexts::kLast, 0, 8, QStringLiteral("ch"), AN_ch_comment);
  // The numbering restarts with each probe: pin 0 gets 1, pin 5 gets 6 and pin 6 gets 1 again. The
  // wrap at 6 has to agree with max_input.
  Arayy_ALL_Clear_ch_Comment(PinTexts::kLast, 1, 6, QStringLiteral("入力"), AN_pin_comment);
  Arayy_ALL_Clear_double(PinReals::kLast, 1.0, AN_pin_multiply);
  Arayy_ALL_Clear_double(PinReals::kLast, 0.0, AN_pin_addition);
  AN_pin_analysis.fill(PinInts::kLast, 0);
  AN_pin_round_On.fill(PinInts::kLast, 0);
  AN_pin_round_value.fill(PinInts::kLast, 1);
  AN_pin_Font_size.fill(PinInts::kLast, 16);
  AN_pin_FontColor.fill(PinInts::kLast, 14737632);
  AN_pin_BackColor.fill(PinInts::kLast, 5263440);

  clearDevices();
}

void ORV_USB_Probe::Data_ALL_Clear() {
  USBProbe_AN_Data.fill(PinInts::kLast, 0);
  Arayy_ALL_Clear_double(PinReals::kLast, 0.0, USBProbe_Value);
  Arayy_ALL_Clear_double(PinReals::kLast, 0.0, USBProbe_ValueMAX);
  Arayy_ALL_Clear_double(PinReals::kLast, 0.0, USBProbe_ValueMIN);
  Arayy_ALL_Clear_double(PinReals::kLast, 0.0, USBProbe_ValueAVG);
  USBProbe_ValueAVG_count.fill(PinInts::kLast, 0);
  USBProbe_ValueSeeded.fill(PinInts::kLast, 0);
  // Without this, readInLastPass would go on presenting the zeroed readings as those of the last
  // pass.
  HidRead.fill(ProbeInts::kLast, 0);
}

void ORV_USB_Probe::clearDevices() {
  closeOpenHandles();
  FindDevice = 0;
  HidCh.fill(ProbeInts::kLast, -1);
  HidInLen.fill(SlotInts::kLast, 0);
  HidOutLen.fill(SlotInts::kLast, 0);
  clearHealth();
  Data_ALL_Clear();
}

void ORV_USB_Probe::ResetDevices() {
  clearDevices();
  openDevice();
}

void ORV_USB_Probe::openDevice() {
  // The library empties the slots without closing what they held.
  closeOpenHandles();
  clearHealth();
  auto* search = library().search.get();
  if (!search || !countsFitArrays()) return;
  FindDevice = search(HidHandle.data(), HidCh.data(), max_device, HidInLen.data(), HidOutLen.data(),
                      ORV_USBPROBE_STATUS_OK);
}

void ORV_USB_Probe::closeAllDevice() {
  auto* closeAll = library().closeAll.get();
  if (!closeAll || !countsFitArrays()) return;
  closeAll(HidHandle.data(), max_device);
}

void ORV_USB_Probe::ReciveData() {
  // Cleared before the checks below, so a cycle that cannot run leaves no probe marked as read.
  HidRead.fill(ProbeInts::kLast, 0);
  auto* reciveWatch = library().reciveWatch.get();
  if (!reciveWatch || !countsFitArrays()) return;
  // A reply with another status counts as an answer but leaves the pins as they were, so every
  // pin of a probe read now is marked first: a mark left after the cycle means it was not read.
  const PinInts before = USBProbe_AN_Data;
  forEachConnected(HidCh, max_device, [&](int16_t p) {
    // Pins lie probe by probe: with 6 inputs, probe 2 owns pins 12 to 17.
    for (int16_t k = 0; k < max_input; ++k)
      USBProbe_AN_Data.set(static_cast<int16_t>(max_input * p + k), kUnreadPin);
  });
  const int32_t lost =
      reciveWatch(HidHandle.data(), HidCh.data(), max_device, HidInLen.data(), HidOutLen.data(),
                  USBProbe_AN_Data.data(), max_DB, max_input, HidFail.data());
  markRead(HidCh, HidFail, max_device, HidRead);
  // Has to follow markRead, which goes by the failure count alone and so sets 1 for a reply with
  // another status. One unread pin is enough to take the mark from the whole probe. Failed and
  // lost probes pass through here too, and each unread pin gets its previous reading back, so that
  // DataCalculation never receives the -1 mark.
  forEachConnected(HidCh, max_device, [&](int16_t p) {
    for (int16_t k = 0; k < max_input; ++k) {
      const auto pin = static_cast<int16_t>(max_input * p + k);
      if (USBProbe_AN_Data.get(pin) != kUnreadPin) continue;
      HidRead.set(p, 0);
      USBProbe_AN_Data.set(pin, before.get(pin));
    }
  });
  if (lost > 0) LostDeviceReattacher::closeLost(deviceSlots(), library().close.get());
}

void ORV_USB_Probe::reattachLost() {
  if (!countsFitArrays()) return;
  auto* attach = library().attach.get();
  auto* close = library().close.get();
  if (!attach || !close) return;
  reattacher.pass(
      deviceSlots(),
      [attach](int32_t number, const std::vector<int32_t>& open, AttachedDevice& found) {
        // This runs on the worker thread, so the lambda captures just the function pointer and
        // touches no member of the object. A result other than 1 counts as not found.
        return attach(number, handleArray(open), static_cast<int32_t>(open.size()),
                      ORV_USBPROBE_STATUS_OK, &found.handle, &found.in_len, &found.out_len) == 1;
      },
      close);
}

void ORV_USB_Probe::DataCalculation() {
  auto* dataCalculation = library().dataCalculation.get();
  if (!dataCalculation || !countsFitArrays()) return;
  dataCalculation(HidCh.data(), max_device, USBProbe_Value.data(), AN_pin_multiply.data(),
                  AN_pin_addition.data(), AN_pin_round_On.data(), AN_pin_round_value.data(),
                  USBProbe_AN_Data.data(), max_DB, max_input);
}

int32_t ORV_USB_Probe::lostAfter() {
  return ORV_USBPROBE_LOST_AFTER;
}

int32_t ORV_USB_Probe::handleOf(int16_t i) const {
  // The qualification is needed: inside the class the member's name hides the free function.
  return kestrine::handleOf(HidCh, HidHandle, i);
}

// When the call cannot be made, results keeps what the caller put there, so the caller has to
// preset it to tell the difference.
void ORV_USB_Probe::pipeSend(const int32_t* tags, int32_t* results) {
  auto* send = library().pipeSend.get();
  if (!send || !countsFitArrays()) return;
  send(HidHandle.data(), HidCh.data(), max_device, HidInLen.data(), HidOutLen.data(), tags,
       results);
}

bool ORV_USB_Probe::pipeWait(int32_t timeoutUs, int32_t drainUs) {
  auto* wait = library().pipeWait.get();
  // False also covers a wait that could not start; it then returns at once, without spending
  // timeoutUs.
  if (!wait || !countsFitArrays()) return false;
  return wait(HidHandle.data(), HidCh.data(), max_device, timeoutUs, drainUs) == 1;
}

void ORV_USB_Probe::pipeTake(int32_t* tags, int32_t* raw) {
  auto* take = library().pipeTake.get();
  if (!take || !countsFitArrays()) return;
  take(HidHandle.data(), HidCh.data(), max_device, HidInLen.data(), HidOutLen.data(), tags, raw,
       max_input);
}

// Both arrays must cover max_device probes, raw with max_input entries for each: probe 3, input 2
// is raw[20]. A probe not read keeps its older readings and loses its HidRead mark.
void ORV_USB_Probe::showPass(const bool* read, const int32_t* raw) {
  for (int16_t p = 0; p < max_device && HidRead.valid(p); ++p) {
    HidRead.set(p, read[p] ? 1 : 0);
    if (!read[p]) continue;
    for (int16_t k = 0; k < max_input; ++k) {
      const auto pin = static_cast<int16_t>(max_input * p + k);
      if (USBProbe_AN_Data.valid(pin)) USBProbe_AN_Data.set(pin, raw[pin]);
    }
  }
}

void ORV_USB_Probe::markLost(int16_t i) {
  // Raising the count to the limit is what makes closeLost pick this probe. Probes lost earlier
  // hold -1 already and are skipped there, and an unconnected probe has no slot to close.
  HidFail.set(i, ORV_USBPROBE_LOST_AFTER);
  LostDeviceReattacher::closeLost(deviceSlots(), library().close.get());
}

}  // namespace kestrine
