/*
 * Resets the settings record in place: identity and version texts first, then the scalar options,
 * the per-channel and per-bit arrays, and last the units. Values loaded into these members earlier
 * are overwritten, so a load has to come after the reset.
 */
#include "elm327_info.h"

#include "common/program_folder.h"
#include "settings/identity.h"

namespace kestrine {

void ELM327_Info::Param_ALL_Clear() {
  install_version = 111;
  Application_title = identity::kApplicationTitle.toString();
  Copy_light = identity::kCopyright.toString();
  Application_title2 = identity::kApplicationTitle2.toString();
  Copy_light2 = identity::kCopyright2.toString();
  Homepage_URL = identity::kHomepageUrl.toString();
  orv100_DLL_Version = QStringLiteral("Ver1.21");
  orv_usb_io_DLL_Version = QStringLiteral("Ver1.00");
  ov_usbprobe_Version = QStringLiteral("Ver1.00");

  ExcelInstallCheck = 0;
  t_bitRate = 2;
  t_msgID_type = 0;
  t_silent_mode = 0;

  t_LogSaveFormat = 1;
  t_LogSaveFilePath_mode = 0;
  t_LogSaveFilePath = programLogFolder();
  t_LogSave_Enable = 0;
  t_LogComment = QStringLiteral("サンプリング ログ");
  t_LogSampling = 300;
  t_LogSave_subFolder = 0;
  t_ViewCh = 1;

  MAX_Ch = 16;
  // The fills include their bound, so element 0 and the top element are both set.
  const int16_t lastCh = ChannelInts::kLast;
  Arayy_ALL_Clear_long(lastCh, 1, usbio_StartBit);
  Arayy_ALL_Clear_long(lastCh, 8, usbio_DataLength);
  Arayy_ALL_Clear_double(lastCh, 1.0, usbio_multiply);
  Arayy_ALL_Clear_double(lastCh, 0.0, usbio_addition);
  Arayy_ALL_Clear_long(lastCh, 0, usbio_Conversion);
  // Labels differ per element, from "Ch0" to "Ch16", so a plain fill with one value would not do.
  Arayy_ALL_Clear_ch_Comment(lastCh, usbio_comment);
  Arayy_ALL_Clear_long(lastCh, 0, usbio_analysis);
  Arayy_ALL_Clear_long(lastCh, 0, usbio_round_On);
  Arayy_ALL_Clear_long(lastCh, 1, usbio_round_value);
  Arayy_ALL_Clear_long(lastCh, 20, usbio_Font_size);
  Arayy_ALL_Clear_long(lastCh, 14737632, usbio_FontColor);
  Arayy_ALL_Clear_long(lastCh, 5263440, usbio_BackColor);

  MAX_bit = 128;
  const int16_t lastBit = BitInts::kLast;
  Arayy_ALL_Clear_string(lastBit, QString(), bit_comment);
  Arayy_ALL_Clear_long(lastBit, 65280, bit_LEDColor);
  Arayy_ALL_Clear_long(lastBit, 0, bit_turn);

  units = {};
  // With the path empty the channel dialogs save no units until a new path is set.
  unitsPath.clear();
}

}  // namespace kestrine
