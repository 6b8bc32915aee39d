// Japanese in Qt's own windows and buttons: the message boxes, the colour chooser and every other
// standard dialog speak the operator's language, whatever the system locale.
#pragma once

#include <QDialogButtonBox>
#include <QString>

class QCoreApplication;
class QMessageBox;
class QTranslator;

namespace kestrine {

// Installs Qt's own Japanese translation (qtbase_ja from Qt's translations folder) into app and
// returns it (owned by app). Nothing when the file is missing or unreadable: Qt's own texts stay
// English then.
QTranslator* installQtJapanese(QCoreApplication& app);

// The text of a standard button ("OK", "キャンセル", "はい", "いいえ"); empty for the buttons
// the program never shows, which keep Qt's translation.
QString japaneseButtonText(QDialogButtonBox::StandardButton button);

// Gives the box's standard buttons their Japanese texts.
void setJapaneseButtonTexts(QMessageBox& box);
void setJapaneseButtonTexts(QDialogButtonBox& box);

}  // namespace kestrine
