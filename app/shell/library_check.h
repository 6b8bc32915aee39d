// The start-up check of the three libraries in the program's folder (the library folder): each
// must be present, loadable and report the version the settings record expects.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrine {

class ELM327_Info;

// Results of LibraryCheck.
inline constexpr int32_t kLibrariesOk = 1;
inline constexpr int32_t kMakerLibraryFailed = -1;
inline constexpr int32_t kDeviceLibraryFailed = -2;

// 1 when every library passes; otherwise the first failure has been reported with one critical
// message box and the result is -1 (maker support library) or -2 (a device library).
int32_t LibraryCheck(const ELM327_Info& device);

// A version text as a library wrote it into its buffer: the bytes in the ANSI code page, every NUL
// removed, then leading and trailing blanks.
QString versionText(const char* buffer, std::size_t size);

// Shows one message of the check: critical icon, OK only, modal. Tests replace it; an empty
// handler brings the message box back. Returns the handler installed before.
using LibraryMessageHandler = std::function<void(const QString& title, const QString& text)>;
LibraryMessageHandler setLibraryMessageHandler(LibraryMessageHandler handler);

}  // namespace kestrine
