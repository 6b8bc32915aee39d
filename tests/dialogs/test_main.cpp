// The dialogs need a widget application; the device libraries come from this build's program
// folder. A message box or colour chooser no test asked for fails the test instead of waiting for
// an operator.
#include <gtest/gtest.h>

#include <QApplication>

#include "common/library_binding.h"
#include "dialogs/colour_chooser.h"
#include "views/message_box.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests at build time runs without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  kestrine::setLibraryFolder(QStringLiteral(KESTRINE_PROGRAM_DIR));
  kestrine::setMessageBoxHandler([](const kestrine::MessageBoxRequest& request) {
    ADD_FAILURE() << "unexpected message box: " << request.text.toStdString();
    return QMessageBox::Cancel;
  });
  kestrine::setColourChooser([](QWidget*, int32_t) -> std::optional<int32_t> {
    ADD_FAILURE() << "unexpected colour chooser";
    return std::nullopt;
  });
  return RUN_ALL_TESTS();
}
