// The pictures of the settings dialogs, compiled into the program.
#pragma once

#include <QPixmap>

namespace kestrine {

enum class DialogPicture {
  Help,      // the help icon (bitmap 202)
  Folder,    // the folder icon of the log folder
  DropHint,  // "drop the folder here"
};

QPixmap dialogPicture(DialogPicture picture);

}  // namespace kestrine
