// A new log file appears under its name complete or not at all, and never in place of anything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <functional>

#include "logging/durable_file.h"
#include "logging/log_naming.h"
#include "tests/support/as_other_user.h"

namespace kestrine::test {
namespace {

// Sets the two switches and leaves the other options, such as the injected fault, at their
// defaults.
NewLogFileOptions options(bool nameless, bool renameNoReplace) {
  NewLogFileOptions o;
  o.nameless = nameless;
  o.renameNoReplace = renameNoReplace;
  return o;
}

// The three ways to a name: the program's, and the two fallbacks.
const struct {
  const char* name;
  NewLogFileOptions options;
} kWays[] = {
    {"nameless file", options(true, true)},
    {"hidden name, renameat2", options(false, true)},
    {"hidden name, link and unlink", options(false, false)},
};

// Builds the expected reason from the errno value, so the comparisons hold whatever language the
// system's messages are in.
QString systemText(int error) {
  return QString::fromLocal8Bit(strerror(error));
}

// Every entry of the folder, hidden ones and dangling links included.
QStringList entries(const QString& folder) {
  // QDir::Hidden lists the dot names used while writing, and QDir::System lists broken links.
  // Without them a leftover file could go unnoticed.
  return QDir(folder).entryList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Asks the file system itself, since support for O_TMPFILE differs between file systems. The probe
// has no name, so closing it leaves no entry in the folder.
bool offersNamelessFiles(const QString& folder) {
  const int fd = open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY, 0600);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

QByteArray content(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Larger than the file's buffer.
QByteArray rows() {
  QByteArray text = "head\r\n";
  for (int i = 0; i < 4000; ++i)
    text += QByteArray::number(i) + " , 1 , 0 , " + QByteArray(i % 97, 'x') + "\r\n";
  return text + QByteArray(100 * 1024, 'b');
}

// Writes the bytes in pieces of many sizes, one of them larger than the file's buffer; false when
// a write failed.
bool writeInPieces(QIODevice& device, const QByteArray& bytes) {
  qsizetype at = 0;
  // Piece sizes run 1, 4, 13, 40 and so on up to 29524, then wrap to 18572; they stay between 1
  // and 70001. The last piece is cut to what remains, because mid stops at the end of the bytes.
  for (qsizetype piece = 1; at < bytes.size(); piece = piece * 3 % 70001 + 1) {
    const QByteArray part = bytes.mid(at, piece);
    if (device.write(part) != part.size()) return false;
    at += part.size();
  }
  return true;
}

// A tiny file system of its own (only root may mount one).
class TinyFileSystem {
 public:
  // Mounts 64 KiB of tmpfs over the temporary folder. On failure the object still exists, but
  // skip_ holds the reason and the test must check skip() before using path().
  TinyFileSystem() {
    if (geteuid() != 0) {
      skip_ = "mounting a tmpfs needs root";
    } else if (mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0, "size=64k") !=
               0) {
      skip_ = std::string("cannot mount a tmpfs: ") + strerror(errno);
    }
  }
  ~TinyFileSystem() {
    // An empty skip_ also means that the mount succeeded. The unmount runs before dir_ is
    // destroyed, so the folder is free again when QTemporaryDir removes it.
    if (skip_.empty()) umount(QFile::encodeName(dir_.path()).constData());
  }
  const std::string& skip() const { return skip_; }
  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  std::string skip_;
};

TEST(NewLogFile, PublishesTheBytesUnderTheNameAndNothingElse) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("SD24121609-001.csv"));
    NewLogFile file(folder.path(), way.options);
    ASSERT_TRUE(file.isOpen()) << file.reason().toStdString();
    const QByteArray written = rows();
    EXPECT_TRUE(writeInPieces(file.device(), written));

    // While it is written nothing carries a log name.
    EXPECT_EQ(file.isNameless(), way.options.nameless && offersNamelessFiles(folder.path()));
    const QStringList during = entries(folder.path());
    if (file.isNameless()) {
      EXPECT_TRUE(during.isEmpty()) << during.join(' ').toStdString();
    } else {
      ASSERT_EQ(during.size(), 1);
      EXPECT_TRUE(during[0].startsWith(u'.')) << during[0].toStdString();
    }

    ASSERT_TRUE(file.publish(target)) << file.reason().toStdString();
    EXPECT_EQ(file.path(), target);
    EXPECT_TRUE(file.reason().isEmpty());
    // This must come before the file named plain is created, which would add a second entry.
    EXPECT_EQ(entries(folder.path()), QStringList{QStringLiteral("SD24121609-001.csv")});
    EXPECT_EQ(content(target), written);
    // The permissions of any new file, not those of a private temporary file.
    QFile plain(folder.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    EXPECT_EQ(QFileInfo(target).permissions(), plain.permissions());
  }
}

TEST(NewLogFile, NeverReplacesWhatHoldsTheName) {
  const struct {
    const char* kind;
    std::function<bool(const QString&)> make;
    // Checks that the old holder is intact. For the dangling link this includes that its missing
    // target is still missing, which would reveal a publish that wrote through the link.
    std::function<bool(const QString&)> unchanged;
  } kinds[] = {
      {"file",
       [](const QString& p) {
         QFile f(p);
         return f.open(QIODevice::WriteOnly) && f.write("old") == 3;
       },
       [](const QString& p) { return content(p) == "old"; }},
      {"folder", [](const QString& p) { return QDir().mkdir(p); },
       [](const QString& p) { return QFileInfo(p).isDir() && entries(p).isEmpty(); }},
      {"dangling link", [](const QString& p) { return QFile::link(p + u'~', p); },
       [](const QString& p) { return QFileInfo(p).isSymLink() && !QFileInfo::exists(p + u'~'); }},
  };
  for (const auto& way : kWays) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(way.name) + ", " + k.kind);
      QTemporaryDir folder;
      const QString target = folder.filePath(QStringLiteral("SD24121609-001.csv"));
      ASSERT_TRUE(k.make(target));
      {
        // The inner scope destroys the file before the folder is listed, so its cleanup is part of
        // what is checked.
        NewLogFile file(folder.path(), way.options);
        file.device().write("new");
        // No function for another name is passed, so a taken name ends the attempt: publish fails
        // with EEXIST and the file is closed.
        EXPECT_FALSE(file.publish(target));
        EXPECT_EQ(file.reason(), systemText(EEXIST));
        EXPECT_FALSE(file.isOpen());
      }
      EXPECT_TRUE(k.unchanged(target));
      EXPECT_EQ(entries(folder.path()), QStringList{QStringLiteral("SD24121609-001.csv")});
    }
  }
}

// Another writer took the chosen name between the naming step and publishing.
TEST(NewLogFile, ATakenNameAsksForTheNextAndTheNumberingStepsOn) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    QTemporaryDir folder;
    const QString hour = QStringLiteral("24121609");
    const QString extension = QStringLiteral(".csv");
    QString date, number;
    // The folder is still empty here, so the chosen name is number 001. Files 001 and 002 are
    // created afterwards, which makes this choice out of date.
    const QString chosen = LogNaming::nextFreePath(folder.path(), hour, extension, date, number);
    for (const char* taken : {"SD24121609-001.csv", "SD24121609-002.csv"})
      QFile(folder.filePath(QLatin1String(taken))).open(QIODevice::WriteOnly);

    NewLogFile file(folder.path(), way.options);
    file.device().write("rows");
    int asked = 0;
    // Publishing under 001 fails, and the callback is asked for another name. followingFreePath
    // goes on from date and number, passes over 002 and returns 003, so a single call is enough
    // and number ends as 003.
    ASSERT_TRUE(file.publish(chosen, [&] {
      ++asked;
      return LogNaming::followingFreePath(folder.path(), extension, date, number);
    })) << file.reason().toStdString();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(file.path(), folder.filePath(QStringLiteral("SD24121609-003.csv")));
    EXPECT_EQ(number, QStringLiteral("003"));
    EXPECT_EQ(content(file.path()), "rows");
    EXPECT_EQ(entries(folder.path()).size(), 3);
  }
}

TEST(NewLogFile, AFullFileSystemLeavesNothingBehind) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    TinyFileSystem tiny;
    // Skips the whole test, not just this way, because the mount would fail for the others too.
    if (!tiny.skip().empty()) GTEST_SKIP() << tiny.skip();
    {
      // The file must be gone before tiny is, since a file system with an open file on it cannot
      // be unmounted. The inner scope ensures that.
      NewLogFile file(tiny.path(), way.options);
      ASSERT_TRUE(file.isOpen()) << file.reason().toStdString();
      // The block is four times the size of the file system, so the write must run out of space.
      // The error has to outlast the failed write, because publish reports it again.
      const QByteArray block(256 * 1024, 'b');
      EXPECT_EQ(file.device().write(block), -1);
      EXPECT_EQ(file.device().errorString(), systemText(ENOSPC));
      EXPECT_FALSE(file.publish(tiny.path() + QStringLiteral("/SD24121609-001.csv")));
      EXPECT_EQ(file.reason(), systemText(ENOSPC));
    }
    EXPECT_TRUE(entries(tiny.path()).isEmpty()) << entries(tiny.path()).join(' ').toStdString();
  }
}

TEST(NewLogFile, AFailingStepLeavesNothingBehindAndTellsTheSystemsReason) {
  const struct {
    NewLogFileStep step;
    int error;
  } faults[] = {
      {NewLogFileStep::Create, EACCES},  {NewLogFileStep::Write, ENOSPC},
      {NewLogFileStep::SyncFile, EIO},   {NewLogFileStep::Name, EXDEV},
      {NewLogFileStep::SyncFolder, EIO},
  };
  for (const auto& way : kWays) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(std::string(way.name) + ", step " +
                   std::to_string(static_cast<int>(fault.step)));
      QTemporaryDir folder;
      NewLogFileOptions failing = way.options;
      // Makes the chosen step fail with the given errno value, so errors such as EIO can be tested
      // without a broken disk. Each way meets each of the five faults in a fresh folder.
      failing.fault = {fault.step, fault.error};
      NewLogFile file(folder.path(), failing);
      ASSERT_EQ(file.isOpen(), fault.step != NewLogFileStep::Create);
      if (file.isOpen()) {
        // Just the Write fault shows up here. The rows exceed the file's buffer, so data reaches
        // the failing step during writing; sync and naming faults appear later, in publish.
        EXPECT_EQ(writeInPieces(file.device(), rows()), fault.step != NewLogFileStep::Write);
      }
      // The writer learns of a failed write in the end, when it publishes.
      EXPECT_FALSE(file.publish(folder.filePath(QStringLiteral("SD24121609-001.csv"))));
      EXPECT_EQ(file.reason(), systemText(fault.error));
      // This holds for a failed folder sync as well: a publish that returns false must not leave
      // the log name behind.
      EXPECT_TRUE(entries(folder.path()).isEmpty())
          << entries(folder.path()).join(' ').toStdString();
    }
  }
}

TEST(NewLogFile, AFolderWithoutWritePermissionGivesTheSystemsReason) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    QTemporaryDir folder;
    // Nobody may write; others may look in, for the check that runs as another user under root.
    ASSERT_TRUE(
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther));
    // Root is not bound by permission bits, so the check has to run as another user. The lambda
    // folds all conditions into one result: the file does not open, publish fails, and the reason
    // is EACCES both times.
    EXPECT_TRUE(holdsAsOtherUser([&] {
      NewLogFile file(folder.path(), way.options);
      const bool refused = !file.isOpen() && file.reason() == systemText(EACCES);
      return refused && !file.publish(folder.filePath(QStringLiteral("SD24121609-001.csv"))) &&
             file.reason() == systemText(EACCES);
    }));
    // Gives the owner write permission back before QTemporaryDir removes the folder.
    QFile::setPermissions(folder.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
}

TEST(NewLogFile, AnUnpublishedFileIsRemoved) {
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    QTemporaryDir folder;
    {
      NewLogFile file(folder.path(), way.options);
      // The rows are larger than the buffer, so data has already been written out when the file is
      // dropped without publish. The destructor alone has to clean up, hidden name included.
      EXPECT_TRUE(writeInPieces(file.device(), rows()));
    }
    EXPECT_TRUE(entries(folder.path()).isEmpty()) << entries(folder.path()).join(' ').toStdString();
  }
}

}  // namespace
}  // namespace kestrine::test
