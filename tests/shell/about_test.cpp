// The about window: its content, dragging with the left button only, the home-page link, OK.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>

#include "settings/elm327_info.h"
#include "shell/form_version.h"

namespace kestrine {
namespace {

// Drives the about window with hand-made mouse events and real key clicks, and checks what it
// shows, where it stands and whether it is visible. The AboutWindow fixture shows a fresh form
// over an owner for each test; send builds one mouse event, and drag and click string several into
// a gesture. UrlCatcher takes the place of the browser: while it is registered with
// QDesktopServices, https links end up in its list. It has to be unregistered before it goes out
// of scope, as it lives on the test's stack.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public slots:
  // QDesktopServices calls this by the name given to setUrlHandler, so it must stay a slot named
  // "open" taking one QUrl.
  void open(const QUrl& url) { opened.append(url); }
};

void send(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButton button,
          Qt::MouseButtons held) {
  // Worked out anew for each event: a form that moves during a drag shifts the local position
  // while the global one stays as asked.
  const QPointF local = target->mapFromGlobal(global);
  QMouseEvent event(type, local, local, QPointF(global), button, held, Qt::NoModifier);
  // Delivered at once to the target itself, with no search for the widget under the pointer, so a
  // widget covering the target goes unnoticed.
  QApplication::sendEvent(target, &event);
}

// Presses button on target, moves the mouse by delta with held buttons, releases.
void drag(QWidget* target, Qt::MouseButton button, Qt::MouseButtons held, QPoint delta) {
  // Fixed as a global point before the press, because the centre travels with the form.
  const QPoint start = target->mapToGlobal(target->rect().center());
  send(target, QEvent::MouseButtonPress, start, button, held);
  // Two moves tell a drag measured from the press from one that adds up: for (40, 24) a form
  // adding each distance from the start would go 20 + 40 = 60 to the right instead of 40.
  send(target, QEvent::MouseMove, start + delta / 2, Qt::NoButton, held);
  send(target, QEvent::MouseMove, start + delta, Qt::NoButton, held);
  // The released button no longer counts as held, but a second one does: left and right held
  // leaves right.
  send(target, QEvent::MouseButtonRelease, start + delta, button, held & ~Qt::MouseButtons(button));
}

void click(QWidget* target) {
  const QPoint at = target->mapToGlobal(target->rect().center());
  send(target, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  send(target, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

// The form is declared last and therefore destroyed first, while the device and the owner it was
// given still exist.
class AboutWindow : public ::testing::Test {
 protected:
  AboutWindow() {
    device_.Param_ALL_Clear();
    owner_.setGeometry(100, 100, 640, 480);
    form_ = std::make_unique<FormVersion>(device_);
    form_->showFor(&owner_);
  }

  ELM327_Info device_;
  QWidget owner_;
  std::unique_ptr<FormVersion> form_;
};

TEST_F(AboutWindow, ShowsTitleCopyrightAndHomePageOnABorderlessWindow) {
  EXPECT_EQ(form_->windowTitle(), QStringLiteral("バージョン情報"));
  EXPECT_EQ(form_->Lb_App_Title->text(), device_.Application_title);
  EXPECT_EQ(form_->Lb_copylight->text(), device_.Copy_light);
  EXPECT_EQ(form_->Lb_URL->text(), device_.Homepage_URL);
  EXPECT_EQ(form_->Lb_OK->text(), QStringLiteral("OK"));
  EXPECT_FALSE(form_->Img_OK->pixmap().isNull());
  EXPECT_TRUE(form_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form_->size(), QSize(312, 213));
  EXPECT_EQ(form_->Lb_OK->geometry(), QRect(126, 179, 51, 14));
  const auto* shape = form_->findChild<QWidget*>(QStringLiteral("Shape1"));
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->geometry(), QRect(4, 4, 305, 206));
  // The shape's rectangle spans the OK label's, so without this attribute it could take real
  // presses meant for the label. Events sent straight to a widget cannot show that.
  EXPECT_TRUE(shape->testAttribute(Qt::WA_TransparentForMouseEvents));
  // The owner at (100, 100) with 640 x 480 has its centre at (419, 339), which puts the 312 x 213
  // form at (264, 233).
  EXPECT_EQ(form_->geometry().center(), owner_.frameGeometry().center());
}

TEST_F(AboutWindow, OnlyTheLeftButtonAloneDragsFromSurfaceAndLabels) {
  struct Case {
    const char* what;
    QWidget* target;
    Qt::MouseButton button;
    // The buttons down during the whole drag; a second one besides the pressed button must stop
    // the form from moving.
    Qt::MouseButtons held;
    bool moves;
  };
  const Case cases[] = {
      {"surface, left", form_.get(), Qt::LeftButton, Qt::LeftButton, true},
      {"title, left", form_->Lb_App_Title, Qt::LeftButton, Qt::LeftButton, true},
      {"copyright, left", form_->Lb_copylight, Qt::LeftButton, Qt::LeftButton, true},
      {"OK label, left", form_->Lb_OK, Qt::LeftButton, Qt::LeftButton, true},
      {"OK picture, left", form_->Img_OK, Qt::LeftButton, Qt::LeftButton, true},
      {"surface, right", form_.get(), Qt::RightButton, Qt::RightButton, false},
      {"title, right", form_->Lb_App_Title, Qt::RightButton, Qt::RightButton, false},
      {"surface, left and right", form_.get(), Qt::LeftButton, Qt::LeftButton | Qt::RightButton,
       false},
      {"link, left", form_->Lb_URL, Qt::LeftButton, Qt::LeftButton, false},
  };
  UrlCatcher catcher;  // the link case must not reach a browser
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
  for (const Case& c : cases) {
    // Taken afresh for each case, since the form is not put back: the five moving cases carry it
    // (200, 120) in all.
    const QPoint before = form_->pos();
    drag(c.target, c.button, c.held, QPoint(40, 24));
    EXPECT_EQ(form_->pos(), c.moves ? before + QPoint(40, 24) : before) << c.what;
    EXPECT_TRUE(form_->isVisible()) << c.what;  // a drag from OK is no click
  }
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST_F(AboutWindow, LeftPressOnTheLinkOpensTheHomePage) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
  const QPoint at = form_->Lb_URL->mapToGlobal(QPoint(5, 5));
  send(form_->Lb_URL, QEvent::MouseButtonPress, at, Qt::RightButton, Qt::RightButton);
  EXPECT_TRUE(catcher.opened.isEmpty());
  send(form_->Lb_URL, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  // Done ahead of the ASSERT, which would leave the test on failure with the handler still
  // pointing at the dead catcher.
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened.first(), QUrl(device_.Homepage_URL));
}

TEST_F(AboutWindow, OkHidesAndTheNextShowingKeepsPlaceAndContent) {
  // Moves the form off its centred place; otherwise a second centring would look the same as
  // keeping the place.
  drag(form_.get(), Qt::LeftButton, Qt::LeftButton, QPoint(-30, 50));
  const QPoint dragged = form_->pos();
  click(form_->Lb_OK);
  EXPECT_FALSE(form_->isVisible());

  form_->showFor(&owner_);
  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(form_->pos(), dragged);
  EXPECT_EQ(form_->Lb_copylight->text(), device_.Copy_light);

  click(form_->Img_OK);
  EXPECT_FALSE(form_->isVisible());
}

// Opened from the menu, the window has the keyboard (it went on to the monitor window); Escape and
// Enter close it like its OK.
TEST_F(AboutWindow, TakesTheKeyboardAndEscapeOrEnterHidesIt) {
  // The fixture has already shown the form, while this test needs the owner to be active first, as
  // when the menu is used.
  form_->hide();
  owner_.show();
  owner_.activateWindow();
  // Activation arrives through the window system some time later, so the test has to wait for it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&owner_));
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier},
                                       {Qt::Key_Return, Qt::NoModifier},
                                       {Qt::Key_Enter, Qt::KeypadModifier}}) {
    form_->showFor(&owner_);
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->window(), form_.get());
    // Sent to the focused widget, as a real key press would be, so a child that swallows the key
    // fails the test.
    QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    EXPECT_FALSE(form_->isVisible()) << "key " << key;
    // The window system hands the keyboard to the window below, the monitor window.
    owner_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner_));
  }
  // Other keys leave it open.
  form_->showFor(&owner_);
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A);
  EXPECT_TRUE(form_->isVisible());
}

}  // namespace
}  // namespace kestrine

#include "about_test.moc"
