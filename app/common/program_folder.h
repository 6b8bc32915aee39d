#pragma once

#include <QString>

namespace kestrine {

// Folder of the running executable, without a trailing separator (except for "/").
QString programFolder();

}  // namespace kestrine
