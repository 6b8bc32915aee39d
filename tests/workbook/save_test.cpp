// Saving: refusing or replacing an existing file, and failures that leave no partial file.
#include "workbook/workbook.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <csignal>

#include <vector>

namespace kestrine::workbook {
namespace {

// Missing, unreadable and empty files all give an empty array, so comparing the result with
// non-empty text also proves that the file exists.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT_TRUE returns from this helper only, and the calling test carries on. The QFile
// destructor closes the file, so the data is written out before the helper returns.
void writeFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
}

// A workbook of about 160 kB.
Workbook largeWorkbook(std::vector<double>& table) {
  // One third has no RK form, so each of the 20,000 values needs its full 8-byte double: at least
  // 160,000 bytes, more than any limit the failure tests set.
  table.assign(200 * 100, 1.0 / 3);
  Workbook book;
  book.setValue(1, 1, u"title");
  // The block gets a bare pointer into the caller's vector, so the tests declare the table before
  // the workbook and keep it until the last write is done.
  book.setDataBlock(
      {.firstRow = 2, .firstColumn = 1, .rows = 200, .columns = 100, .values = table.data()});
  return book;
}

// Takes `capacity` bytes, then fails like a full disk.
class FullDevice : public QIODevice {
 public:
  explicit FullDevice(qint64 capacity) : capacity_(capacity) { open(QIODevice::WriteOnly); }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char*, qint64 size) override {
    // A chunk that does not fit is refused whole and leaves the capacity unchanged. With 600 bytes
    // left, a chunk of 512 passes and leaves 88.
    if (size > capacity_) {
      setErrorString(QStringLiteral("no space left"));
      return -1;
    }
    capacity_ -= size;
    return size;
  }

 private:
  qint64 capacity_;
};

// GoogleTest builds a new fixture for each test, so each starts with an empty folder and its
// directory listings show only its own files.
class SaveTest : public ::testing::Test {
 protected:
  QString path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
  QTemporaryDir dir_;
};

TEST_F(SaveTest, RefuseKeepsExistingFile) {
  const QString file = path("log.xls");
  writeFile(file, "earlier log");
  Workbook book;
  book.setValue(1, 1, u"new");
  QString reason;
  EXPECT_FALSE(book.saveAs(file, ExistingFile::Refuse, &reason));
  EXPECT_TRUE(reason.contains(file)) << reason.toStdString();
  EXPECT_EQ(readFile(file), "earlier log");
}

TEST_F(SaveTest, ReplaceOverwritesExistingFile) {
  const QString file = path("log.xls");
  writeFile(file, "earlier log");
  Workbook book;
  book.setValue(1, 1, u"new");
  QString reason;
  ASSERT_TRUE(book.saveAs(file, ExistingFile::Replace, &reason)) << reason.toStdString();
  EXPECT_TRUE(readFile(file).startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"));
  // The listing also catches a temporary file left beside the target.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"log.xls"});
}

TEST_F(SaveTest, MissingFolderFailsWithReason) {
  for (const ExistingFile existing : {ExistingFile::Refuse, ExistingFile::Replace}) {
    QString reason;
    EXPECT_FALSE(Workbook{}.saveAs(path("missing/log.xls"), existing, &reason));
    EXPECT_FALSE(reason.isEmpty());
  }
}

TEST_F(SaveTest, DeviceFailureIsReported) {
  std::vector<double> table;
  const Workbook book = largeWorkbook(table);
  for (const qint64 capacity : {0, 600, 70000}) {
    FullDevice device(capacity);
    QString reason;
    EXPECT_FALSE(book.write(device, &reason)) << capacity;
    EXPECT_EQ(reason, "no space left") << capacity;
  }
  // With 1 MiB of room, capacity is not what stops the first write; the closed device is.
  FullDevice closed(1 << 20);
  closed.close();
  QString reason;
  EXPECT_FALSE(book.write(closed, &reason));
  EXPECT_FALSE(reason.isEmpty());
}

// A write that fails half way (file size limit standing in for a full disk) leaves no file, and
// leaves an existing file as it was.
TEST_F(SaveTest, FailedWriteLeavesNoPartialFile) {
  std::vector<double> table;
  const Workbook book = largeWorkbook(table);
  const QString replaced = path("replaced.xls");
  writeFile(replaced, "earlier log");

  // By default SIGXFSZ ends the process. Ignored, it lets the oversized write fail with an error
  // that saveAs can report.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  rlimit limited = previous;
  // Only the soft limit drops, so the process can raise it again without privileges.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  QString refuseReason;
  QString replaceReason;
  const bool refused = book.saveAs(path("new.xls"), ExistingFile::Refuse, &refuseReason);
  const bool replacedOk = book.saveAs(replaced, ExistingFile::Replace, &replaceReason);
  // The limit covers the whole process, so it is lifted before the expectations, whose output may
  // itself go to a file.
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(refused);
  EXPECT_FALSE(refuseReason.isEmpty());
  EXPECT_FALSE(replacedOk);
  EXPECT_FALSE(replaceReason.isEmpty());
  EXPECT_EQ(readFile(replaced), "earlier log");
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"replaced.xls"});
}

}  // namespace
}  // namespace kestrine::workbook
