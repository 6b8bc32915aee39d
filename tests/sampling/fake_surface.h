// A monitor window reduced to what the engine touches: it records every colour and caption and
// lets a test end the run by clearing RxFlag.
#pragma once

#include <QString>
#include <array>
#include <map>
#include <vector>

#include "sampling/monitor_surface.h"

namespace kestrine::test {

class FakeSurface : public MonitorSurface {
 public:
  int16_t rxFlag = 1;
  SpreadsheetApplication* excel = nullptr;
  std::vector<QString> statusTexts;
  std::map<int, int32_t> ledColours;
  std::map<int, QString> valueTexts;
  // Maximum, minimum, average.
  std::map<int, std::array<QString, 3>> statisticsTexts;
  std::map<int, bool> lostDevices;

  int16_t RxFlag() const override { return rxFlag; }
  SpreadsheetApplication* objExcel() const override { return excel; }
  void setStatusText(const QString& text) override { statusTexts.push_back(text); }
  void setBitLedColor(int bit, int32_t colour) override { ledColours[bit] = colour; }
  void setValueText(int index, const QString& text) override { valueTexts[index] = text; }
  void setStatisticsTexts(int index, const QString& maximum, const QString& minimum,
                          const QString& average) override {
    statisticsTexts[index] = {maximum, minimum, average};
  }
  void setDeviceLost(int index, bool lost) override { lostDevices[index] = lost; }
};

}  // namespace kestrine::test
