// The kinds of control the monitor windows are made of, placed in twips. A control array keeps
// one name and gets its index appended: "Pic_BitLED(5)".
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <cstdint>

namespace kestrine {

QString controlName(const char* name, int index);

// A picture box that reports clicks, as the start and stop controls are. It shows its picture as
// it is in either state: the windows pick the disabled look themselves.
class PictureBox : public QLabel {
  Q_OBJECT

 public:
  explicit PictureBox(QWidget* parent = nullptr);

  // A picture that stands for a button (a help icon) is reached by Tab and pressed by Space or
  // Enter like one, and shows a focus mark.
  void actAsButton();

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

// A borderless box that shows nothing but its background colour: LEDs, panel backgrounds,
// strips. The display refresh recolours 128 of them every 30 ms, so a box paints nothing over
// its filled background and shares one palette per colour with the other boxes.
class ColourBox : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

  // Colour 0x00BBGGRR.
  void setColour(int32_t colour);

 protected:
  void paintEvent(QPaintEvent*) override {}
};

ColourBox* makeColourBox(QWidget* parent, const QString& name, const QRect& twipsGeometry,
                         int32_t backColour);

// A label; transparent when backColour is negative.
QLabel* makeLabel(QWidget* parent, const QString& name, const QRect& twipsGeometry,
                  int32_t foreColour, int32_t backColour, Qt::Alignment alignment,
                  const QString& text);

QLineEdit* makeTextBox(QWidget* parent, const QString& name, const QRect& twipsGeometry,
                       int32_t foreColour, int32_t backColour, bool border, const QString& text);

// Fills a text box so that it shows the text from its first character: a name wider than the box
// shows its start, where QLineEdit would scroll to its end.
void showFromStart(QLineEdit* box, const QString& text);

}  // namespace kestrine
