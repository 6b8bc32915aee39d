// Texts and pictures of the shell, compiled into the program as Qt resources.
#pragma once

#include "look/fonts.h"

namespace kestrine {

// Registers the shell's resources; call before the first use of a ":/" path. Idempotent.
void ensureShellResources();

}  // namespace kestrine
