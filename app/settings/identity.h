// Identity texts of the program. The settings files are recognised by them: changing one orphans
// every settings file saved before.
#pragma once

#include <QStringView>

namespace kestrine::identity {

inline constexpr QStringView kApplicationTitle = u"ケストリン Ver1.11";
inline constexpr QStringView kApplicationTitle2 = u"ケストリン";
inline constexpr QStringView kCopyright =
    u"Copyright (C) 2026 Kestrine Project. All rights reserved.";
inline constexpr QStringView kCopyright2 = u"(C) Kestrine Project";
inline constexpr QStringView kHomepageUrl = u"https://kestrine.example.org/";

}  // namespace kestrine::identity
