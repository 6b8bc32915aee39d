/*
 * Lays out two windows that show the same 16 devices and 128 bits, one compact and one with a
 * comment beside each bit. Each constructor appends its controls in device and bit order, bit m of
 * device k being 8 * k + m, so these numbers are also the vector indexes. applySettings writes the
 * configured names by index, and deviceControls picks out the captions of one device.
 */
#include "views/led_views.h"

#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <array>

#include "settings/elm327_info.h"
#include "views/monitor_controls.h"
#include "views/view_style.h"

namespace kestrine {

namespace {

constexpr int kDevices = 16;
constexpr int kBitsPerDevice = 8;

}  // namespace

FormView_LED1::FormView_LED1(const AppObjects& objects, MonitorCommands& commands)
    : MonitorWindow(1, objects, commands) {
  setObjectName(QStringLiteral("FormView_LED1"));
  buildCommon({.client = {3090, 4695},
               .connect = {90, 105},
               .disconnect = {1065, 105},
               .ledFirstRowX = 2040,
               .ledOtherRowsX = 2205,
               .status = {105, 555, 2430, 195},
               .statusTextColour = 0xC0C0C0,
               .comment = {90, 795, 2910, 240}});

  // A wider gap between the fourth and the fifth LED of a device.
  static constexpr std::array<int, kBitsPerDevice> kLedX = {150, 300,  450,  615,
                                                            870, 1020, 1170, 1320};
  // Two columns of eight: device 10 falls in column 1, row 2, so its box starts at x = 1590, y =
  // 1965.
  for (int k = 0; k < kDevices; ++k) {
    const int column = k / 8;
    const int y = 1065 + 450 * (k % 8);
    device_texts_.push_back(makeTextBox(client(), controlName("TB_View_Txt", k),
                                        {90 + 1500 * column, y, 1410, 405}, 0xC0C0C0, kDarkBox,
                                        true, QStringLiteral("Ch")));
  }
  // Created after the text boxes, so that each row lies over the lower part of its box.
  for (int k = 0; k < kDevices; ++k) {
    for (int m = 0; m < kBitsPerDevice; ++m) {
      const int b = kBitsPerDevice * k + m;
      bitLeds_.push_back(makeColourBox(client(), controlName("Pic_BitLED", b),
                                       {kLedX[m] + 1500 * (k / 8), 1365 + 450 * (k % 8), 120, 60},
                                       kBitLedOff));
    }
  }
  // Virtual calls made from here reach this class's overrides; during the base constructor they
  // would not.
  load();
}

QString FormView_LED1::caption() const {
  return device().Application_title2;
}

void FormView_LED1::applySettings() {
  const ELM327_Info& settings = device();
  // The smaller count keeps the index inside the vector: a MAX_Ch of 20 still stops at 16, and one
  // of 4 leaves boxes 4 to 15 as they are.
  const int channels = std::min<int>(settings.MAX_Ch, static_cast<int>(device_texts_.size()));
  for (int i = 0; i < channels; ++i)
    showFromStart(device_texts_[i], settings.usbio_comment.get(static_cast<int16_t>(i)));
  blackenBitLeds();
}

FormView_LED2::FormView_LED2(const AppObjects& objects, MonitorCommands& commands)
    : MonitorWindow(2, objects, commands) {
  setObjectName(QStringLiteral("FormView_LED2"));
  buildCommon({.client = {9075, 8385},
               .connect = {105, 75},
               .disconnect = {1080, 75},
               .ledFirstRowX = 2100,
               .ledOtherRowsX = 2265,
               .status = {3195, 150, 2430, 195},
               .statusTextColour = 0xE0E0E0,
               .comment = {5730, 135, 3135, 240},
               .border = CommonLayout::Border::None});

  // Four columns by four rows: device 6 gets x = 4575, y = 2775. Here y is the top of the LED
  // panel, and the caption strip fills the 225 twips above it.
  for (int k = 0; k < kDevices; ++k) {
    const int x = 105 + 2235 * (k % 4);
    const int y = 825 + 1950 * (k / 4);
    // Child widgets stack in the order they are created, so each background must come before what
    // lies on it. The caption has no background of its own (-1) and lets this strip show through.
    makeColourBox(client(), controlName("Lb_txt_BackColor", k), {x, y - 225, 2175, 225}, kDarkBox);
    device_captions_.push_back(makeLabel(client(), controlName("Lb_txt_View", k),
                                         {x + 60, y - 210, 2070, 195}, 0xE0E0E0, -1,
                                         Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Ch")));
    makeColourBox(client(), controlName("Lb_View_BackColor", k), {x, y, 2175, 1605}, kDarkBox);
    for (int m = 0; m < kBitsPerDevice; ++m) {
      const int b = kBitsPerDevice * k + m;
      bitLeds_.push_back(makeColourBox(client(), controlName("Pic_BitLED", b),
                                       {x + 45, y + 60 + 195 * m, 180, 120}, kBitLedOff));
      bit_comments_.push_back(makeLabel(
          client(), controlName("Lb_Bit_Comment", b), {x + 285, y + 30 + 195 * m, 1860, 195},
          0xC0C0C0, kWindowBack, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("---")));
    }
  }
  load();
}

std::vector<QWidget*> FormView_LED1::deviceControls(int index) const {
  if (index < 0 || index >= static_cast<int>(device_texts_.size())) return {};
  return {device_texts_[static_cast<std::size_t>(index)]};
}

std::vector<QWidget*> FormView_LED2::deviceControls(int index) const {
  // Checking the captions bounds the bits too, as the constructor adds eight comments for each
  // caption.
  if (index < 0 || index >= static_cast<int>(device_captions_.size())) return {};
  std::vector<QWidget*> controls{device_captions_[static_cast<std::size_t>(index)]};
  for (int b = kBitsPerDevice * index; b < kBitsPerDevice * (index + 1); ++b)
    controls.push_back(bit_comments_[static_cast<std::size_t>(b)]);
  return controls;
}

QString FormView_LED2::caption() const {
  return device().Application_title;
}

void FormView_LED2::applySettings() {
  const ELM327_Info& settings = device();
  const int channels = std::min<int>(settings.MAX_Ch, static_cast<int>(device_captions_.size()));
  for (int i = 0; i < channels; ++i)
    device_captions_[i]->setText(settings.usbio_comment.get(static_cast<int16_t>(i)));
  // Bits have a limit of their own, apart from the channels: with a MAX_bit of 20, bits 20 to 127
  // keep their colour and text. The constructor adds an LED and a comment together, so one size
  // serves both vectors.
  const int bits = std::min<int>(settings.MAX_bit, static_cast<int>(bitLeds_.size()));
  for (int b = 0; b < bits; ++b) {
    bitLeds_[b]->setColour(kBitLedOff);
    bit_comments_[b]->setText(settings.bit_comment.get(static_cast<int16_t>(b)));
  }
}

}  // namespace kestrine
