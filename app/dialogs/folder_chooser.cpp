/*
 * Keeps one replaceable folder chooser and asks it for a folder, falling back on Qt's folder
 * dialog while none is installed.
 */
#include "dialogs/folder_chooser.h"

#include <QFileDialog>
#include <utility>

namespace kestrine {

namespace {

FolderChooser& installed() {
  static FolderChooser chooser;
  return chooser;
}

}  // namespace

std::optional<QString> chooseFolder(QWidget* parent, const QString& start) {
  if (const FolderChooser& chooser = installed()) return chooser(parent, start);
  const QString folder = QFileDialog::getExistingDirectory(parent, QString(), start);
  // Qt returns an empty string on cancel; callers get nullopt.
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

FolderChooser setFolderChooser(FolderChooser chooser) {
  return std::exchange(installed(), std::move(chooser));
}

}  // namespace kestrine
