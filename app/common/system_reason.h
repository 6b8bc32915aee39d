// The system's reason for a failed call (an errno value) in the operator's words. The system's
// own text (strerror) stays for the details, where an administrator looks for it.
#pragma once

#include <QString>

namespace kestrine {

// Japanese for the reasons an operator meets (a full disk, a refused connection, ...); the
// system's text for any other.
QString japaneseSystemReason(int error);
// The system's text, whatever the locale.
QString systemReasonText(int error);

}  // namespace kestrine
