// The about window FormVersion: product title, copyright notice and the maker's home page on a
// white borderless window that is moved by dragging its surface or labels with the left button.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace kestrine {

class ELM327_Info;

class FormVersion : public QWidget {
  Q_OBJECT

 public:
  explicit FormVersion(const ELM327_Info& device);

  // Shows the window; the first showing centres it on owner (obj_Form), later ones keep the place
  // it was last dragged to.
  void showFor(QWidget* owner);

  QLabel* Lb_App_Title = nullptr;
  QLabel* Lb_copylight = nullptr;
  QLabel* Lb_URL = nullptr;
  QLabel* Img_OK = nullptr;
  QLabel* Lb_OK = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool dragSource(QObject* watched) const;
  void dragTo(const QPoint& globalPos);

  QString homepage_;
  bool placed_ = false;
  QPoint press_offset_;
  bool dragging_ = false;
  bool system_move_ = false;
};

}  // namespace kestrine
