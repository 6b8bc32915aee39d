/*
 * Builds a fixed-size window with three children at set pixel positions; the public pointers leave
 * the message and the progress to the caller, and showCentred positions the window before showing
 * it.
 */
#include "form2.h"

#include <QLabel>
#include <QProgressBar>

#include "shell_resources.h"
#include "look/window_placement.h"

namespace kestrine {

Form2::Form2() : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  // Comes before the banner is loaded, since its picture is read from a resource path.
  ensureShellResources();
  setObjectName(QStringLiteral("Form2"));
  setFont(gothicFont());
  setFixedSize(320, 104);

  Pic_Banner = new QLabel(this);
  Pic_Banner->setObjectName(QStringLiteral("Pic_Banner"));
  Pic_Banner->setGeometry(0, 0, 320, 44);
  Pic_Banner->setPixmap(QPixmap(QStringLiteral(":/images/banner.png")));

  Lb_msg = new QLabel(this);
  Lb_msg->setObjectName(QStringLiteral("Lb_msg"));
  Lb_msg->setGeometry(16, 52, 288, 18);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(16, 76, 288, 16);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setTextVisible(false);
}

void Form2::showCentred() {
  moveCentred(*this, nullptr);
  show();
}

}  // namespace kestrine
