// Stands in for a running instance of the spreadsheet application. There is no outside program to
// drive: the workbook layer (workbook/) writes the files itself, so an instance only carries the
// switches the monitor window sets and whether it is still running.
#pragma once

namespace kestrine {

class SpreadsheetApplication {
 public:
  // The start-up test: succeeds because the workbook layer is part of the program.
  static bool Available();

  bool Visible = false;
  bool ScreenUpdating = true;
  bool Interactive = true;
  bool DisplayAlerts = true;

  void Quit() { running_ = false; }
  bool running() const { return running_; }

 private:
  bool running_ = true;
};

}  // namespace kestrine
