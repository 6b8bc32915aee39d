#include "button_pictures.h"

#include <QPainter>
#include <QPixmapCache>

#include "look/fonts.h"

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

// A button picture with its word written on it in the ink of its symbol.
QPixmap wordedPicture(const QString& path, const QString& word, const QColor& ink) {
  const QString key = path + u'#' + word;
  QPixmap picture;
  if (QPixmapCache::find(key, &picture)) return picture;
  picture = resourcePicture(path);
  if (!picture.isNull()) {
    QPainter painter(&picture);
    QFont font = gothicFont(9);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(ink);
    // Right of the symbol, which takes the first 20 pixels.
    painter.drawText(QRect(20, 0, picture.width() - 22, picture.height()), Qt::AlignCenter, word);
  }
  QPixmapCache::insert(key, picture);
  return picture;
}

}  // namespace

QPixmap buttonPicture(ButtonPicture which) {
  const QColor lit(255, 255, 255);
  const QColor dim(150, 150, 150);
  const QString start = QStringLiteral("開始");
  const QString stop = QStringLiteral("停止");
  switch (which) {
    case ButtonPicture::Pic_bt_On_E:
      return wordedPicture(QStringLiteral(":/views/bt_on_e.png"), start, lit);
    case ButtonPicture::Pic_bt_On_D:
      return wordedPicture(QStringLiteral(":/views/bt_on_d.png"), start, dim);
    case ButtonPicture::Pic_bt_OFF_E:
      return wordedPicture(QStringLiteral(":/views/bt_off_e.png"), stop, lit);
    case ButtonPicture::Pic_bt_OFF_D:
      return wordedPicture(QStringLiteral(":/views/bt_off_d.png"), stop, dim);
  }
  return {};
}

QIcon kestrineIcon() {
  return QIcon(resourcePicture(QStringLiteral(":/views/kestrine.png")));
}

}  // namespace kestrine
