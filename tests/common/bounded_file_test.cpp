/*
 * Checks reading a file under a size limit, where the outcome is either the whole content or a
 * reason with no partial bytes. One table runs readBoundedFile over regular files, oversized ones,
 * a missing path, a FIFO and a folder. The other tests cover a permission failure and
 * openBoundedFile, which returns an open descriptor instead of the bytes.
 */
#include "common/bounded_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "tests/support/as_other_user.h"

namespace kestrine {
namespace {

struct Case {
  const char* name;
  // Puts the case's object at the path, or nothing for the missing file.
  std::function<void(const QString& path)> make;
  qint64 cap;
  FileCheck check;
  QByteArray bytes;
};

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(BoundedFile, ReadsOnlyRegularFilesWithinTheirCapAndSaysWhyNot) {
  const Case cases[] = {
      {"regular", [](const QString& p) { writeBytes(p, "abc\n"); }, 16, FileCheck::Ok, "abc\n"},
      {"exactly the cap", [](const QString& p) { writeBytes(p, "12345678"); }, 8, FileCheck::Ok,
       "12345678"},
      {"empty", [](const QString& p) { writeBytes(p, {}); }, 8, FileCheck::Ok, {}},
      {"one byte over",
       [](const QString& p) { writeBytes(p, "123456789"); },
       8,
       FileCheck::TooLarge,
       {}},
      // A sparse gigabyte costs no disk and must cost no memory either.
      {"sparse 1 GiB",
       [](const QString& p) {
         writeBytes(p, "[mqtt]\n");
         // truncate extends the file to 2^30 bytes without writing data for them.
         ASSERT_EQ(::truncate(QFile::encodeName(p).constData(), off_t{1} << 30), 0);
       },
       kSettingsFileCap,
       FileCheck::TooLarge,
       {}},
      {"missing", [](const QString&) {}, 8, FileCheck::Missing, {}},
      {"FIFO",
       [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
       8,
       FileCheck::NotRegular,
       {}},
      {"folder",
       [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); },
       8,
       FileCheck::NotRegular,
       {}},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("f%1").arg(index++));
    c.make(path);
    const BoundedFile file = readBoundedFile(path, c.cap);
    EXPECT_EQ(file.check, c.check);
    EXPECT_EQ(file.bytes, c.bytes);
    // readBoundedFile leaves no descriptor for the caller to close.
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(file.ok(), file.reason().isEmpty());
    if (c.check == FileCheck::TooLarge) {
      EXPECT_TRUE(file.reason().contains(QString::number(c.cap))) << file.reason().toStdString();
    }
  }
}

TEST(BoundedFile, AFileNobodyMayReadIsAFailureWithTheSystemsReason) {
  QTemporaryDir dir;
  // QTemporaryDir makes a folder for its owner alone. Another user must be able to pass through
  // it, or the refusal would come from the folder and not from the file's mode.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString path = dir.filePath(QStringLiteral("locked"));
  writeBytes(path, "x");
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
  // Root may read a file of mode 0, so the check needs another user to see EACCES.
  EXPECT_TRUE(test::holdsAsOtherUser([&] {
    const BoundedFile file = readBoundedFile(path, 8);
    return file.check == FileCheck::Failed && file.error == EACCES && !file.reason().isEmpty();
  }));
}

TEST(BoundedFile, OpenHandsTheDescriptorToTheCaller) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("log"));
  writeBytes(path, "0123456789");
  BoundedFile file = openBoundedFile(path, 100);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.size, 10);
  char buffer[16];
  // All ten bytes arrive, so the open has not moved the read position.
  EXPECT_EQ(::read(file.fd, buffer, sizeof buffer), 10);
  // The caller owns the descriptor; a close that succeeds shows it was still open.
  EXPECT_EQ(::close(file.fd), 0);
}

}  // namespace
}  // namespace kestrine
