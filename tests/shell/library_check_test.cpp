// The library check against test libraries in a scratch library folder: every message, the
// results, and version texts with blanks and NULs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>

#include "common/library_binding.h"
#include "settings/elm327_info.h"
#include "shell/library_check.h"

namespace kestrine {
namespace {

// Test libraries: <kind>_<variant>.so, see fake_version_library.c.
const QString kPool = QStringLiteral(KESTRINE_FAKE_LIBRARIES);

// Good, Other, Padded and NoExport each pick a prebuilt library that prepareFolder copies. Empty
// and Missing have none: the first becomes a file of zero bytes, the second no file at all.
enum class Lib { Good, Other, Padded, NoExport, Empty, Missing };

// Gives the part of the source file name after the underscore. Empty and Missing fall to the
// default, which prepareFolder never uses because it handles both before building a name; a new
// value backed by a library needs its own case here.
const char* variantName(Lib lib) {
  switch (lib) {
    case Lib::Good:
      return "good";
    case Lib::Other:
      return "other";
    case Lib::Padded:
      return "padded";
    case Lib::NoExport:
      return "noexport";
    default:
      return "";
  }
}

struct Case {
  const char* what;
  Lib maker, io, probe;
  int32_t result;
  // Must begin with the library's file name and a blank, because the test cuts the name out there
  // to build the second line.
  const char* message;  // the first line; empty when no message is expected
};

// The maker's failures give -1, those of the other two -2. A file that is present but cannot be
// loaded, or lacks the export, is reported as a wrong version and not as missing. With all three
// missing only the maker is told, so the check has to stop at its first failure.
const Case kCases[] = {
    {"all present", Lib::Good, Lib::Good, Lib::Good, 1, ""},
    {"versions padded with blanks and NULs", Lib::Padded, Lib::Padded, Lib::Padded, 1, ""},
    {"maker missing", Lib::Missing, Lib::Good, Lib::Good, -1, "orv100.dll が見つかりません。"},
    {"maker version", Lib::Other, Lib::Good, Lib::Good, -1,
     "orv100.dll のバージョンが異なります。"},
    {"maker not loadable", Lib::Empty, Lib::Good, Lib::Good, -1,
     "orv100.dll のバージョンが異なります。"},
    {"maker without export", Lib::NoExport, Lib::Good, Lib::Good, -1,
     "orv100.dll のバージョンが異なります。"},
    {"maker checked first", Lib::Missing, Lib::Missing, Lib::Missing, -1,
     "orv100.dll が見つかりません。"},
    {"io missing", Lib::Good, Lib::Missing, Lib::Good, -2, "orv_usb_io.dll が見つかりません。"},
    {"io version", Lib::Good, Lib::Other, Lib::Good, -2,
     "orv_usb_io.dll のバージョンが異なります。"},
    {"io not loadable", Lib::Good, Lib::Empty, Lib::Good, -2,
     "orv_usb_io.dll のバージョンが異なります。"},
    {"probe missing", Lib::Good, Lib::Good, Lib::Missing, -2,
     "orv_usb_probe.dll が見つかりません。"},
    {"probe version", Lib::Good, Lib::Good, Lib::Other, -2,
     "orv_usb_probe.dll のバージョンが異なります。"},
    {"probe not loadable", Lib::Good, Lib::Good, Lib::Empty, -2,
     "orv_usb_probe.dll のバージョンが異なります。"},
    {"probe without export", Lib::Good, Lib::Good, Lib::NoExport, -2,
     "orv_usb_probe.dll のバージョンが異なります。"},
};

class LibraryCheckTest : public ::testing::Test {
 protected:
  LibraryCheckTest() {
    device_.Param_ALL_Clear();
    previous_ = setLibraryMessageHandler([this](const QString& title, const QString& text) {
      titles_.append(title);
      messages_.append(text);
    });
  }
  // The handler captures this and the folders are deleted with the members, so both global
  // settings are reset before the members go.
  ~LibraryCheckTest() override {
    setLibraryMessageHandler(previous_);
    setLibraryFolder(QString());
  }

  // A fresh library folder for each case: a library loaded once stays mapped to its file.
  void prepareFolder(const Case& c) {
    folders_.emplace_back();
    const QString folder = folders_.back().path();
    const struct {
      Lib lib;
      const char* kind;
      const char* file;
    } libraries[] = {{c.maker, "maker", "liborv100.so"},
                     {c.io, "io", "liborv_usb_io.so"},
                     {c.probe, "probe", "liborv_usb_probe.so"}};
    for (const auto& l : libraries) {
      const QString target = folder + QLatin1Char('/') + QLatin1String(l.file);
      if (l.lib == Lib::Missing) continue;
      if (l.lib == Lib::Empty) {
        QFile empty(target);
        // ASSERT_TRUE returns without a value, so prepareFolder has to stay void.
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        continue;
      }
      // For example, io with Lib::Other copies io_other.so to liborv_usb_io.so.
      const QString source =
          kPool + QStringLiteral("/%1_%2.so").arg(QLatin1String(l.kind), variantName(l.lib));
      ASSERT_TRUE(QFile::copy(source, target)) << source.toStdString();
    }
    setLibraryFolder(folder);
  }

  ELM327_Info device_;
  LibraryMessageHandler previous_;
  QStringList titles_;
  QStringList messages_;
  // Kept until the fixture ends, since each QTemporaryDir removes its directory when destroyed; a
  // deque grows at the end without moving its elements.
  std::deque<QTemporaryDir> folders_;
};

TEST_F(LibraryCheckTest, EachFailureHasItsResultAndOneMessage) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture, so messages of the case before would otherwise be counted
    // again.
    titles_.clear();
    messages_.clear();
    prepareFolder(c);
    EXPECT_EQ(LibraryCheck(device_), c.result);
    const QString first = QString::fromUtf8(c.message);
    if (first.isEmpty()) {
      EXPECT_TRUE(messages_.isEmpty()) << messages_.join(QLatin1Char('|')).toStdString();
      continue;
    }
    // Stops here on an empty list, which first() below must not be called on.
    ASSERT_EQ(messages_.size(), 1);
    const QString library = first.left(first.indexOf(QLatin1Char(' ')));
    const QString expected = first + QStringLiteral("\r\n") + library +
                             QStringLiteral(" は同梱のものを使用してください。\r\n") +
                             QStringLiteral("アプリケーションを終了します。");
    EXPECT_EQ(messages_.first().toStdString(), expected.toStdString());
    EXPECT_EQ(titles_.first(), QStringLiteral("ケストリン Ver1.11"));
  }
}

TEST(VersionText, DropsNulsAndOuterBlanksOnly) {
  struct VersionCase {
    // Built with an explicit length, as a plain C string would end at the first NUL.
    QByteArray bytes;
    const char* text;
  };
  // In the third case the NULs must go before the blanks are trimmed: only then do the blanks
  // between them become outer ones. Its \000 is written with three octal digits so that the
  // following 1 stays a character of its own. A tab is not a blank here and stays.
  const VersionCase cases[] = {
      {QByteArray("Ver1.21\0\0\0\0\0\0\0\0\0", 16), "Ver1.21"},
      {QByteArray("  Ver1.21       ", 16), "Ver1.21"},
      {QByteArray("Ver\0001.21 \0 \0\0\0\0\0", 16), "Ver1.21"},
      {QByteArray("Ver 1.21\0\0\0\0\0\0\0\0", 16), "Ver 1.21"},
      {QByteArray("\tVer1.21\0\0\0\0\0\0\0\0", 16), "\tVer1.21"},
      {QByteArray(16, '\0'), ""},
  };
  for (const VersionCase& c : cases)
    EXPECT_EQ(versionText(c.bytes.constData(), 16).toStdString(), c.text)
        << c.bytes.toHex().constData();
}

}  // namespace
}  // namespace kestrine
