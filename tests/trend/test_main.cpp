// The trend windows need a widget application; the device libraries come from this build's
// program folder. A message box no test asked for fails the test instead of waiting.
#include <gtest/gtest.h>

#include <QApplication>

#include "common/library_binding.h"
#include "views/message_box.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kestrine::setLibraryFolder(QStringLiteral(KESTRINE_PROGRAM_DIR));
  kestrine::setMessageBoxHandler([](const kestrine::MessageBoxRequest& request) {
    ADD_FAILURE() << "unexpected message box: " << request.text.toStdString();
    return QMessageBox::Cancel;
  });
  return RUN_ALL_TESTS();
}
