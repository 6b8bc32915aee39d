// The program's message box as the operator meets it: every standard button in Japanese, and
// the button pressed is the answer.
#include "views/message_box.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

namespace kestrine {
namespace {

TEST(MessageBox, StandardButtonsReadJapaneseAndAnswerAsPressed) {
  // An empty handler makes showMessageBox() open a real box. The handler that was installed is
  // kept here so the last step can put it back for later tests.
  const MessageBoxHandler test = setMessageBoxHandler({});
  const struct {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton pressed;
    QStringList texts;  // OK, Cancel, Yes, No in turn
  } cases[] = {
      {QMessageBox::Ok, QMessageBox::Ok, {QStringLiteral("OK")}},
      {QMessageBox::Ok | QMessageBox::Cancel,
       QMessageBox::Cancel,
       {QStringLiteral("OK"), QStringLiteral("キャンセル")}},
      {QMessageBox::Yes | QMessageBox::No,
       QMessageBox::No,
       {QStringLiteral("はい"), QStringLiteral("いいえ")}},
      {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
       QMessageBox::Yes,
       {QStringLiteral("キャンセル"), QStringLiteral("はい"), QStringLiteral("いいえ")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts.join(QLatin1Char(' ')).toStdString());
    QStringList texts;
    // showMessageBox() returns only after a button is pressed, so the press has to be queued
    // first. The zero timer fires inside the box's own event loop.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) {
        ADD_FAILURE() << "no message box open";
        return;
      }
      // button() gives null for a button the box does not have. Asking in this fixed order makes
      // the list independent of the layout, so Yes, No and Cancel are expected as Cancel, Yes, No.
      for (auto kind : {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::No})
        if (QAbstractButton* button = box->button(kind)) texts << button->text();
      // The click ends the box's event loop and so decides the answer below.
      box->button(c.pressed)->click();
    });
    const QMessageBox::StandardButton answer =
        showMessageBox({nullptr, QMessageBox::Warning, QStringLiteral("ケストリン"),
                        QStringLiteral("?"), c.buttons});
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(answer, c.pressed);
  }
  setMessageBoxHandler(test);
}

}  // namespace
}  // namespace kestrine
