/*
 * Checks that Param_ALL_Clear puts an ELM327_Info into its default state. One test covers the
 * constants and single settings, the other each entry of the per-channel and per-bit arrays.
 */
#include "settings/elm327_info.h"

#include <gtest/gtest.h>

#include "common/program_folder.h"

namespace kestrine {
namespace {

// These are the values a program starts with when no stored settings are applied, so a changed
// default has to be changed here as well.
TEST(ELM327_Info, ParamAllClearSetsConstantsAndScalars) {
  ELM327_Info d;
  d.Param_ALL_Clear();

  EXPECT_EQ(d.install_version, 111);
  EXPECT_EQ(d.Application_title, QStringLiteral("ケストリン Ver1.11"));
  EXPECT_EQ(d.Application_title2, QStringLiteral("ケストリン"));
  EXPECT_EQ(d.Copy_light,
            QStringLiteral("Copyright (C) 2026 Kestrine Project. All rights reserved."));
  EXPECT_EQ(d.Copy_light2, QStringLiteral("(C) Kestrine Project"));
  EXPECT_EQ(d.Homepage_URL, QStringLiteral("https://kestrine.example.org/"));
  EXPECT_EQ(d.orv100_DLL_Version, QStringLiteral("Ver1.21"));
  EXPECT_EQ(d.orv_usb_io_DLL_Version, QStringLiteral("Ver1.00"));
  EXPECT_EQ(d.ov_usbprobe_Version, QStringLiteral("Ver1.00"));
  EXPECT_EQ(d.MAX_Ch, 16);
  EXPECT_EQ(d.MAX_bit, 128);

  EXPECT_EQ(d.t_ViewCh, 1);
  EXPECT_EQ(d.t_LogSave_Enable, 0);
  EXPECT_EQ(d.t_LogSaveFormat, 1);
  EXPECT_EQ(d.t_LogSaveFilePath_mode, 0);
  // The default folder depends on where the program runs, so it is compared with programFolder()
  // and not with a fixed text.
  EXPECT_EQ(d.t_LogSaveFilePath, programFolder());
  EXPECT_FALSE(d.t_LogSaveFilePath.endsWith(u'/'));
  EXPECT_EQ(d.t_LogSave_subFolder, 0);
  EXPECT_EQ(d.t_LogComment, QStringLiteral("サンプリング ログ"));
  EXPECT_EQ(d.t_LogSampling, 300);
  EXPECT_EQ(d.t_bitRate, 2);
  EXPECT_EQ(d.t_msgID_type, 0);
  EXPECT_EQ(d.t_silent_mode, 0);
  EXPECT_EQ(d.ExcelInstallCheck, 0);
}

TEST(ELM327_Info, ParamAllClearFillsEveryChannelAndBitIncludingTheSpareOne) {
  ELM327_Info d;
  // The last entry of two arrays is made dirty first. A clear that stopped at index 15 or 127
  // would leave 99 and "old" behind, and the loops below would find them.
  d.usbio_StartBit.set(16, 99);
  d.bit_comment.set(128, QStringLiteral("old"));
  d.Param_ALL_Clear();

  // The upper bound is inclusive: with MAX_Ch at 16 the arrays hold 17 entries, 0 to 16, and the
  // default comments run from "Ch0" to "Ch16".
  for (int16_t i = 0; i <= 16; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d.usbio_comment.get(i), QStringLiteral("Ch%1").arg(i));
    EXPECT_EQ(d.usbio_StartBit.get(i), 1);
    EXPECT_EQ(d.usbio_DataLength.get(i), 8);
    EXPECT_EQ(d.usbio_multiply.get(i), 1.0);
    EXPECT_EQ(d.usbio_addition.get(i), 0.0);
    EXPECT_EQ(d.usbio_Conversion.get(i), 0);
    EXPECT_EQ(d.usbio_bit_turn.get(i), 0);
    EXPECT_EQ(d.usbio_bit_reverse.get(i), 0);
    EXPECT_EQ(d.usbio_analysis.get(i), 0);
    EXPECT_EQ(d.usbio_round_On.get(i), 0);
    EXPECT_EQ(d.usbio_round_value.get(i), 1);
    EXPECT_EQ(d.usbio_Font_size.get(i), 20);
    EXPECT_EQ(d.usbio_FontColor.get(i), 14737632);
    EXPECT_EQ(d.usbio_BackColor.get(i), 5263440);
  }
  // Likewise 129 entries, 0 to 128, for a MAX_bit of 128.
  for (int16_t i = 0; i <= 128; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(d.bit_comment.get(i).isEmpty());
    EXPECT_EQ(d.bit_LEDColor.get(i), 65280);
    EXPECT_EQ(d.bit_turn.get(i), 0);
  }
}

}  // namespace
}  // namespace kestrine
