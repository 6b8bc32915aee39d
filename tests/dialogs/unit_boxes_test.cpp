// The 単位 boxes of Ch設定 and Ch設定 （アナログ入力）: one per digital channel and per analog
// input, holding nothing but a unit; OK stores the units and writes units.conf, Cancel neither;
// each box and its label fit their panel without touching another control.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "dialog_fixture.h"
#include "dialogs/dialogs.h"
#include "settings/units.h"

namespace kestrine::test {
namespace {

struct DialogCase {
  const char* name;
  // The monitor window that opens it: Ch設定 from the LED view, the analog one from view 4.
  int viewCh;
  // The unit boxes, and the tab of a box.
  int boxes;
  int perTab;
  QString (Units::*unit)(int) const;
};

const DialogCase kDialogs[] = {
    {"Ch設定", 1, Units::kChannels, 1, &Units::channel},
    {"Ch設定 （アナログ入力）", 4, Units::kInputs, Units::kInputsPerProbe, &Units::pin},
};

class UnitBoxes : public DialogFixture {
 protected:
  UnitBoxes() { device.unitsPath = folder.filePath(QStringLiteral("units.conf")); }

  QWidget* open(const DialogCase& c) { return kestrine::openChannelSetting(show(c.viewCh)); }
  static QLineEdit* unitBox(QWidget* dialog, int index) {
    return control<QLineEdit>(dialog, indexed("TB_Unit", index));
  }
  static void press(QWidget* dialog, const char* button) {
    click(control(dialog, QLatin1String(button)));
  }
  bool unitsFileExists() const { return QFile::exists(device.unitsPath); }

  QTemporaryDir folder;
};

TEST_F(UnitBoxes, OKStoresTheUnitsAndWritesUnitsConfCancelDoesNeither) {
  for (const DialogCase& c : kDialogs) {
    SCOPED_TRACE(c.name);
    device.units = Units{};
    QFile::remove(device.unitsPath);
    const int last = c.boxes - 1;

    QWidget* dialog = open(c);
    ASSERT_EQ(
        dialog->findChildren<QLineEdit*>(QRegularExpression(QStringLiteral("^TB_Unit\\("))).size(),
        c.boxes);
    type(unitBox(dialog, 0), QStringLiteral("kPa"));
    type(unitBox(dialog, last), QStringLiteral("℃"));
    press(dialog, "Bt_Cancell");
    EXPECT_TRUE(device.units.isEmpty());
    EXPECT_FALSE(unitsFileExists());

    dialog = open(c);
    EXPECT_TRUE(unitBox(dialog, 0)->text().isEmpty()) << "Cancel kept nothing";
    type(unitBox(dialog, 0), QStringLiteral("  kPa "));
    type(unitBox(dialog, last), QStringLiteral("℃"));
    press(dialog, "Bt_OK");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ((device.units.*c.unit)(0), QStringLiteral("kPa"));
    EXPECT_EQ((device.units.*c.unit)(last), QStringLiteral("℃"));
    EXPECT_EQ((device.units.*c.unit)(1), QString());
    ASSERT_TRUE(unitsFileExists());
    EXPECT_EQ(readUnitsFile(device.unitsPath), device.units);

    // Shown again as stored; taken away, the file says so.
    dialog = open(c);
    EXPECT_EQ(unitBox(dialog, 0)->text(), QStringLiteral("kPa"));
    EXPECT_EQ(unitBox(dialog, last)->text(), QStringLiteral("℃"));
    type(unitBox(dialog, 0), QString());
    press(dialog, "Bt_OK");
    EXPECT_EQ((device.units.*c.unit)(0), QString());
    EXPECT_EQ((device.units.*c.unit)(last), QStringLiteral("℃"));
    EXPECT_EQ(readUnitsFile(device.unitsPath), device.units);

    // Cancel after a change leaves the file as it was.
    const QByteArray before = [&] {
      QFile file(device.unitsPath);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    dialog = open(c);
    type(unitBox(dialog, last), QStringLiteral("V"));
    press(dialog, "Bt_Cancell");
    QFile file(device.unitsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ((device.units.*c.unit)(last), QStringLiteral("℃"));
  }
}

TEST_F(UnitBoxes, WithoutAnyUnitOKLeavesNoUnitsConfAndTheOtherSettingsAsBefore) {
  for (const DialogCase& c : kDialogs) {
    SCOPED_TRACE(c.name);
    QWidget* dialog = open(c);
    press(dialog, "Bt_OK");
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(device.units.isEmpty());
    EXPECT_FALSE(unitsFileExists());
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  }
}

// A box takes a unit whole or nothing: no comma, bracket or control character gets in, nor a
// seventeenth character, so what it shows is what OK stores.
TEST_F(UnitBoxes, ABoxTakesNothingButAUnit) {
  for (const DialogCase& c : kDialogs) {
    SCOPED_TRACE(c.name);
    QWidget* dialog = open(c);
    QLineEdit* box = unitBox(dialog, 1);
    type(box, QStringLiteral("m/s²"));
    for (const QString& refused :
         {QStringLiteral("V,A"), QStringLiteral("[V]"), QStringLiteral("k\tPa"),
          QStringLiteral("V\u2028"), QString(17, u'x')}) {
      type(box, refused);
      EXPECT_EQ(box->text(), QStringLiteral("m/s²")) << refused.toStdString();
    }
    box->end(false);
    QTest::keyClicks(box, QStringLiteral(",[]"));
    EXPECT_EQ(box->text(), QStringLiteral("m/s²"));
    type(box, QString(16, u'Ω'));
    EXPECT_EQ(box->text(), QString(16, u'Ω'));
    // The rule is told to the operator and to screen readers.
    EXPECT_TRUE(box->toolTip().contains(QStringLiteral("16 文字まで")));
    EXPECT_FALSE(box->accessibleDescription().isEmpty());
    press(dialog, "Bt_OK");
    EXPECT_EQ((device.units.*c.unit)(1), QString(16, u'Ω'));
  }
}

// units.conf that cannot be written: the operator is told; the units hold for the session.
TEST_F(UnitBoxes, AUnitsFileThatCannotBeWrittenIsToldAndTheUnitsStillHold) {
  device.unitsPath = folder.filePath(QStringLiteral("missing/units.conf"));
  MessageAnswers answers;
  const DialogCase& c = kDialogs[0];
  QWidget* dialog = open(c);
  type(unitBox(dialog, 2), QStringLiteral("rpm"));
  press(dialog, "Bt_OK");
  ASSERT_EQ(answers.shown.size(), 1u);
  EXPECT_EQ(answers.shown[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(answers.shown[0].text.contains(QStringLiteral("単位を保存できませんでした")));
  EXPECT_TRUE(answers.shown[0].text.contains(device.unitsPath)) << "the file is named";
  EXPECT_EQ(device.units.channel(2), QStringLiteral("rpm"));
  EXPECT_FALSE(dialog->isVisible());
}

// The box and its label lie inside their frame, clear of its lines and of every other control,
// with room for the label's text; the refusals beside the number boxes still fit.
TEST_F(UnitBoxes, EachBoxAndItsLabelFitTheirPanel) {
  for (const DialogCase& c : kDialogs) {
    SCOPED_TRACE(c.name);
    QWidget* dialog = open(c);
    auto* tabs = control<QTabWidget>(dialog, QStringLiteral("SSTab1"));
    for (int index : {0, c.boxes - 1}) {
      SCOPED_TRACE(index);
      tabs->setCurrentIndex(index / c.perTab);
      QWidget* page = tabs->currentWidget();
      const QLineEdit* box = unitBox(dialog, index);
      const QLabel* label = control<QLabel>(dialog, indexed("Lb_Unit", index));
      ASSERT_TRUE(page->isAncestorOf(box));
      EXPECT_EQ(label->text(), QStringLiteral("単位"));
      const auto placeOf = [page](const QWidget* widget) {
        return QRect(widget->mapTo(page, QPoint()), widget->size());
      };
      // Beside each other, the label first, on one line.
      EXPECT_LE(placeOf(label).right(), placeOf(box).left());
      EXPECT_TRUE(placeOf(label).top() < placeOf(box).bottom() &&
                  placeOf(box).top() < placeOf(label).bottom());
      const QWidget* frame = box->parentWidget();
      EXPECT_TRUE(frame->rect().adjusted(1, 1, -1, -1).contains(box->geometry()));
      // Every other control, frames too: only the frames that hold the box are under it.
      for (const QWidget* other : page->findChildren<QWidget*>()) {
        if (other == box || other == label || box->isAncestorOf(other) ||
            other->isAncestorOf(box) || !other->isVisibleTo(page))
          continue;
        EXPECT_FALSE(placeOf(box).intersects(placeOf(other)))
            << "the box covers " << other->objectName().toStdString();
        EXPECT_FALSE(placeOf(label).intersects(placeOf(other)))
            << "the label covers " << other->objectName().toStdString();
      }
      // The box shows a unit of a few characters whole.
      EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(QStringLiteral("kPa")) + 8);
      expectCaptionsAndOptionsClearOfFrameLines(page);
    }
  }
}

}  // namespace
}  // namespace kestrine::test
