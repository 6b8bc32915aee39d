// The colour chooser as the operator meets it: Qt's own dialog, in Japanese once Qt's Japanese
// translation is installed as the program installs it.
#include "dialogs/colour_chooser.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTranslator>
#include <functional>

#include "look/japanese_texts.h"

namespace kestrine {
namespace {

// The real chooser with Qt's Japanese: `answer` acts on the open dialog.
class RealChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    japanese_ = installQtJapanese(*qApp);
    ASSERT_NE(japanese_, nullptr) << "no qtbase_ja (Debian package qt6-translations-l10n)";
    test_chooser_ = setColourChooser({});
  }
  void TearDown() override {
    setColourChooser(test_chooser_);
    if (japanese_) QCoreApplication::removeTranslator(japanese_);
  }

  std::optional<int32_t> choose(int32_t current, const std::function<void(QColorDialog&)>& answer) {
    QTimer::singleShot(0, [&answer] {
      auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
      if (!dialog) {
        ADD_FAILURE() << "no colour chooser open";
        return;
      }
      answer(*dialog);
    });
    return chooseColour(nullptr, current);
  }

  static QAbstractButton* button(QColorDialog& dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog.findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
  }

 private:
  QTranslator* japanese_ = nullptr;
  ColourChooser test_chooser_;
};

TEST_F(RealChooser, SpeaksJapaneseAndItsButtonsReadOkAndCancel) {
  QStringList english;
  QString ok;
  QString cancel;
  const auto cancelled = choose(0x123456, [&](QColorDialog& dialog) {
    QStringList texts{dialog.windowTitle()};
    for (const QLabel* label : dialog.findChildren<QLabel*>())
      if (label->isVisible()) texts << label->text();
    for (const QAbstractButton* shown : dialog.findChildren<QAbstractButton*>())
      if (shown->isVisible()) texts << shown->text();
    // Shortcut letters and the two names Japanese keeps in Latin letters aside, no word of the
    // dialog may be English.
    static const QRegularExpression aside(QStringLiteral("\\(&.\\)|&|HTML|OK"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
    for (QString text : texts)
      if (text.remove(aside).contains(word)) english << text;
    if (QAbstractButton* b = button(dialog, QDialogButtonBox::Ok)) ok = b->text();
    if (QAbstractButton* b = button(dialog, QDialogButtonBox::Cancel)) {
      cancel = b->text();
      b->click();
    }
  });
  EXPECT_EQ(cancelled, std::nullopt);
  EXPECT_TRUE(english.isEmpty()) << english.join(QStringLiteral(" | ")).toStdString();
  EXPECT_EQ(ok, QStringLiteral("OK"));
  EXPECT_EQ(cancel, QStringLiteral("キャンセル"));
}

TEST_F(RealChooser, OkGivesTheColourPickedAsBgr) {
  const auto picked = choose(0x123456, [](QColorDialog& dialog) {
    dialog.setCurrentColor(QColor(0x10, 0x80, 0xF0));
    if (QAbstractButton* ok = button(dialog, QDialogButtonBox::Ok)) ok->click();
  });
  EXPECT_EQ(picked, std::optional<int32_t>(0xF08010));
}

}  // namespace
}  // namespace kestrine
