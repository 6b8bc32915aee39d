/*
 * Loads Qt's Japanese catalogue into the application and sets button captions box by box. Both
 * overloads look up each button's standard kind in one table, and an empty text leaves the caption
 * as it was.
 */
#include "japanese_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

namespace kestrine {

QTranslator* installQtJapanese(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  if (translator->load(QStringLiteral("qtbase_ja"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator))
    return translator;
  // Reached when loading or installing fails; otherwise the unused translator would live on as a
  // child of app.
  delete translator;
  return nullptr;
}

QString japaneseButtonText(QDialogButtonBox::StandardButton button) {
  switch (button) {
    case QDialogButtonBox::Ok:
      return QStringLiteral("OK");
    case QDialogButtonBox::Cancel:
      return QStringLiteral("キャンセル");
    case QDialogButtonBox::Yes:
      return QStringLiteral("はい");
    case QDialogButtonBox::No:
      return QStringLiteral("いいえ");
    default:
      return {};
  }
}

void setJapaneseButtonTexts(QMessageBox& box) {
  for (QAbstractButton* button : box.buttons()) {
    // The two Qt enums share their values, so the cast lets one table serve both; a custom button
    // gives NoButton and keeps its caption.
    const auto kind = static_cast<QDialogButtonBox::StandardButton>(box.standardButton(button));
    if (const QString text = japaneseButtonText(kind); !text.isEmpty()) button->setText(text);
  }
}

void setJapaneseButtonTexts(QDialogButtonBox& box) {
  for (QAbstractButton* button : box.buttons()) {
    if (const QString text = japaneseButtonText(box.standardButton(button)); !text.isEmpty())
      button->setText(text);
  }
}

}  // namespace kestrine
