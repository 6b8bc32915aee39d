// The engine's timers and yields need an application object; the libraries come from the
// program folder of this build.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "common/library_binding.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  kestrine::setLibraryFolder(QStringLiteral(KESTRINE_PROGRAM_DIR));
  return RUN_ALL_TESTS();
}
