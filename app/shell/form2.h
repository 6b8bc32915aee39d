// The start-up progress window Form2: a banner, the message Lb_msg and the progress bar
// ProgressBar1 (0 to 100), centred on the screen, not in the task bar, without window buttons.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace kestrine {

class Form2 : public QWidget {
  Q_OBJECT

 public:
  Form2();

  // Shows the window centred on the screen without blocking.
  void showCentred();

  QLabel* Pic_Banner = nullptr;
  QLabel* Lb_msg = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
};

}  // namespace kestrine
