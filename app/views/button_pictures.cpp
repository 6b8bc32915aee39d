#include "button_pictures.h"

#include <QPixmapCache>

// A static library's resources are registered only when asked for by name.
static void registerViewResources() {
  Q_INIT_RESOURCE(views);
}

namespace kestrine {

namespace {

QPixmap resourcePicture(const QString& path) {
  static const bool registered = (registerViewResources(), true);
  Q_UNUSED(registered);
  QPixmap picture;
  if (!QPixmapCache::find(path, &picture)) {
    picture.load(path);
    QPixmapCache::insert(path, picture);
  }
  return picture;
}

}  // namespace

QPixmap buttonPicture(ButtonPicture which) {
  switch (which) {
    case ButtonPicture::Pic_bt_On_E:
      return resourcePicture(QStringLiteral(":/views/bt_on_e.png"));
    case ButtonPicture::Pic_bt_On_D:
      return resourcePicture(QStringLiteral(":/views/bt_on_d.png"));
    case ButtonPicture::Pic_bt_OFF_E:
      return resourcePicture(QStringLiteral(":/views/bt_off_e.png"));
    case ButtonPicture::Pic_bt_OFF_D:
      return resourcePicture(QStringLiteral(":/views/bt_off_d.png"));
  }
  return {};
}

QIcon kestrineIcon() {
  return QIcon(resourcePicture(QStringLiteral(":/views/kestrine.png")));
}

}  // namespace kestrine
