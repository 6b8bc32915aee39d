#include "library_check.h"

#include <QMessageBox>
#include <QStringList>
#include <array>
#include <optional>
#include <utility>

#include "common/cp932.h"
#include "common/library_binding.h"
#include "common/trim_spaces.h"
#include "look/japanese_texts.h"
#include "settings/elm327_info.h"

namespace kestrine {

namespace {

using VersionFunction = double(char*);

struct CheckedLibrary {
  const char* file;           // looked for in the library folder
  const char* shownName;      // the name the messages use
  const char* versionExport;  // fills a 16-byte buffer with the version text
  QString ELM327_Info::*expected;
  int32_t failure;
};

constexpr std::array<CheckedLibrary, 3> kLibraries{{
    {kOrv100Library, "orv100.dll", "ov_Version", &ELM327_Info::orv100_DLL_Version,
     kMakerLibraryFailed},
    {kUsbIoLibrary, "orv_usb_io.dll", "ov_usbio_Version", &ELM327_Info::orv_usb_io_DLL_Version,
     kDeviceLibraryFailed},
    {kUsbProbeLibrary, "orv_usb_probe.dll", "ov_usbprobe_Version",
     &ELM327_Info::ov_usbprobe_Version, kDeviceLibraryFailed},
}};

constexpr std::size_t kVersionBufferSize = 16;

LibraryMessageHandler& messageHandler() {
  static LibraryMessageHandler handler;
  return handler;
}

void report(const ELM327_Info& device, const CheckedLibrary& library, const char* finding) {
  const QString name = QString::fromLatin1(library.shownName);
  const QString text = QStringList{name + QString::fromUtf8(finding),
                                   name + QStringLiteral(" は同梱のものを使用してください。"),
                                   QStringLiteral("アプリケーションを終了します。")}
                           .join(QStringLiteral("\r\n"));
  if (const LibraryMessageHandler& handler = messageHandler()) {
    handler(device.Application_title, text);
    return;
  }
  QMessageBox box(QMessageBox::Critical, device.Application_title, text, QMessageBox::Ok);
  setJapaneseButtonTexts(box);
  box.exec();
}

// The version the library reports; none when it cannot be loaded or has no version export, which
// counts as another version.
std::optional<QString> askVersion(const CheckedLibrary& library) {
  LibraryBinding binding(QString::fromLatin1(library.file));
  LibraryExport<VersionFunction> version(binding, library.versionExport);
  VersionFunction* fn = version.get();
  if (!fn) return std::nullopt;
  // Room behind the 16 bytes, so a library that writes a longer text cannot overwrite the stack;
  // only the 16 bytes are read.
  std::array<char, 256> buffer{};
  fn(buffer.data());
  return versionText(buffer.data(), kVersionBufferSize);
}

}  // namespace

QString versionText(const char* buffer, std::size_t size) {
  QString text = fromCp932(QByteArrayView(buffer, static_cast<qsizetype>(size)));
  text.remove(QChar(u'\0'));
  return trimSpaces(text);
}

int32_t LibraryCheck(const ELM327_Info& device) {
  for (const CheckedLibrary& library : kLibraries) {
    if (!LibraryBinding(QString::fromLatin1(library.file)).fileExists()) {
      report(device, library, " が見つかりません。");
      return library.failure;
    }
    if (askVersion(library) != device.*library.expected) {
      report(device, library, " のバージョンが異なります。");
      return library.failure;
    }
  }
  return kLibrariesOk;
}

LibraryMessageHandler setLibraryMessageHandler(LibraryMessageHandler handler) {
  return std::exchange(messageHandler(), std::move(handler));
}

}  // namespace kestrine
