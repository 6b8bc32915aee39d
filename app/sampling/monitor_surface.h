// What the sampling engine reads and writes of the active monitor window. The monitor windows
// implement it; tests drive the engine through a plain fake.
#pragma once

#include <QString>
#include <cstdint>

namespace kestrine {

class SpreadsheetApplication;

class MonitorSurface {
 public:
  virtual ~MonitorSurface() = default;

  // 1 while a run is active; the engine's only stop signal.
  virtual int16_t RxFlag() const = 0;
  // The spreadsheet application the start control created for this run, or none.
  virtual SpreadsheetApplication* objExcel() const = 0;

  // TB_Status.
  virtual void setStatusText(const QString& text) = 0;
  // Pic_BitLED(b), b = 0..127; colour 0x00BBGGRR.
  virtual void setBitLedColor(int bit, int32_t colour) = 0;
  // Lb_View_ch(i).
  virtual void setValueText(int index, const QString& text) = 0;
  // Lb_View_ch_MAX(i), Lb_View_ch_MIN(i), Lb_View_ch_Avg(i).
  virtual void setStatisticsTexts(int index, const QString& maximum, const QString& minimum,
                                  const QString& average) = 0;
  // Pic_DeviceLED(i) of a device (channel or probe) that stopped answering, or answers again.
  virtual void setDeviceLost(int index, bool lost) {
    (void)index;
    (void)lost;
  }
};

}  // namespace kestrine
