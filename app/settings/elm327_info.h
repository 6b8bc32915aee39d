// The application settings record: identity constants, view mode, logging options and the
// per-channel and per-bit settings of the digital inputs. One instance, shared by reference.
#pragma once

#include <QString>
#include <cstdint>

#include "common/indexed_array.h"
#include "settings/units.h"

namespace kestrine {

class ELM327_Info {
 public:
  // Channel arrays hold channels 0..16, bit arrays bits 0..128; the top element is stored in
  // ch_set.dat but never shown.
  using ChannelInts = IndexedArray<int32_t, 17>;
  using ChannelReals = IndexedArray<double, 17>;
  using ChannelTexts = IndexedArray<QString, 17>;
  using BitInts = IndexedArray<int32_t, 129>;
  using BitTexts = IndexedArray<QString, 129>;

  // Constants, set by Param_ALL_Clear.
  int32_t install_version = 0;
  QString Application_title;
  QString Application_title2;
  QString Copy_light;
  QString Copy_light2;
  QString Homepage_URL;
  QString orv100_DLL_Version;
  QString orv_usb_io_DLL_Version;
  QString ov_usbprobe_Version;
  int32_t MAX_Ch = 0;
  int32_t MAX_bit = 0;

  // Scalar settings.
  int32_t t_ViewCh = 0;
  int32_t t_LogSave_Enable = 0;
  int32_t t_LogSaveFormat = 0;
  int32_t t_LogSaveFilePath_mode = 0;
  QString t_LogSaveFilePath;
  int32_t t_LogSave_subFolder = 0;
  QString t_LogComment;
  int32_t t_LogSampling = 0;
  int32_t t_bitRate = 0;
  int32_t t_msgID_type = 0;
  int32_t t_silent_mode = 0;
  int32_t ExcelInstallCheck = 0;

  // Per-channel settings of the digital channels.
  ChannelInts usbio_StartBit;
  ChannelInts usbio_DataLength;
  ChannelInts usbio_bit_turn;
  ChannelInts usbio_bit_reverse;
  ChannelInts usbio_Conversion;
  ChannelReals usbio_multiply;
  ChannelReals usbio_addition;
  ChannelInts usbio_round_On;
  ChannelInts usbio_round_value;
  ChannelInts usbio_analysis;
  ChannelTexts usbio_comment;
  ChannelInts usbio_Font_size;
  ChannelInts usbio_FontColor;
  ChannelInts usbio_BackColor;

  // Per-bit settings of the digital inputs.
  BitTexts bit_comment;
  BitInts bit_LEDColor;
  BitInts bit_turn;

  // Units of the digital value channels and the analog inputs: kept in units.conf, which the
  // channel dialogs write at unitsPath on OK (empty: nowhere), not in config.dat or ch_set.dat.
  Units units;
  QString unitsPath;

  // Every member to its default or constant.
  void Param_ALL_Clear();

  // Fill operations: elements 0..Arayy_MAX of Arayy (clamped to the array).
  template <std::size_t N>
  static void Arayy_ALL_Clear_long(int16_t Arayy_MAX, int32_t SetValue,
                                   IndexedArray<int32_t, N>& Arayy) {
    Arayy.fill(Arayy_MAX, SetValue);
  }
  template <std::size_t N>
  static void Arayy_ALL_Clear_double(int16_t Arayy_MAX, double SetValue,
                                     IndexedArray<double, N>& Arayy) {
    Arayy.fill(Arayy_MAX, SetValue);
  }
  template <std::size_t N>
  static void Arayy_ALL_Clear_string(int16_t Arayy_MAX, const QString& SetValue,
                                     IndexedArray<QString, N>& Arayy) {
    Arayy.fill(Arayy_MAX, SetValue);
  }
  // "Ch" followed by the element's index.
  template <std::size_t N>
  static void Arayy_ALL_Clear_ch_Comment(int16_t Arayy_MAX, IndexedArray<QString, N>& Arayy) {
    for (int16_t i = 0; i <= Arayy_MAX && Arayy.valid(i); ++i)
      Arayy.set(i, QStringLiteral("Ch") + QString::number(i));
  }
};

}  // namespace kestrine
