#include "shell_resources.h"

#include <QtGlobal>

static void initShellResources() {
  // The resources live in a static library: nothing would pull their initialiser in otherwise.
  Q_INIT_RESOURCE(shell);
}

namespace kestrine {

void ensureShellResources() {
  static const bool ready = (initShellResources(), true);
  Q_UNUSED(ready);
}

}  // namespace kestrine
