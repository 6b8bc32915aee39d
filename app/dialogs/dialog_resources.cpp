#include "dialogs/dialog_resources.h"

#include <QString>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initDialogResources() {
  Q_INIT_RESOURCE(dialogs);
}

namespace kestrine {

QPixmap dialogPicture(DialogPicture picture) {
  // A resource of a static library is only linked in when it is registered by name.
  static const bool registered = (initDialogResources(), true);
  Q_UNUSED(registered);
  switch (picture) {
    case DialogPicture::Help:
      return QPixmap(QStringLiteral(":/dialogs/202.png"));
    case DialogPicture::Folder:
      return QPixmap(QStringLiteral(":/dialogs/folder.png"));
    case DialogPicture::DropHint:
      return QPixmap(QStringLiteral(":/dialogs/drop_hint.png"));
  }
  return {};
}

}  // namespace kestrine
