// The pictures of the start and stop controls, each in an enabled and a disabled look, and the
// window icon, from the program's resources.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace kestrine {

enum class ButtonPicture { Pic_bt_On_E, Pic_bt_On_D, Pic_bt_OFF_E, Pic_bt_OFF_D };

QPixmap buttonPicture(ButtonPicture which);
QIcon kestrineIcon();

}  // namespace kestrine
