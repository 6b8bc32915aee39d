// KESTRINE_AUTO_RUN: the end-to-end benchmark drives the real program under a virtual display
// with no operator. Like KESTRINE_DEMO_SCREENSHOTS, a facility of the benchmarks and the demo,
// not of the operator. The value is a comma-separated list of steps:
//   trend     once the first monitor window is up, open a trend window over it (every series the
//             view shows ticked, as it opens)
//   start     then press the start control
//   box=S     S seconds after the start, a modal message box stays open for 5 s
//   file=S    S seconds after the start, a file dialog stays open for 5 s
// Each step is told on stdout ("kestrine: run started", "kestrine: box open", ...).
#pragma once

#include <QObject>
#include <QString>

namespace kestrine {

class Form1;

inline constexpr const char* kAutoRunVariable = "KESTRINE_AUTO_RUN";

class AutoRun : public QObject {
 public:
  AutoRun(Form1& form, const QString& steps);

  static constexpr int kModalMs = 5000;

 private:
  void begin();
  void holdModal(bool fileDialog, int afterSeconds);

  Form1& form_;
  bool trend_ = false;
  bool start_ = false;
  int box_after_s_ = -1;
  int file_after_s_ = -1;
};

}  // namespace kestrine
