// The folder chooser behind the common settings dialog's folder icon, replaceable so that tests
// can pick or cancel.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace kestrine {

// The chosen folder, or nothing when the operator cancelled.
using FolderChooser = std::function<std::optional<QString>(QWidget* parent, const QString& start)>;

// Asks the installed chooser, the system's folder dialog unless a test installed another.
std::optional<QString> chooseFolder(QWidget* parent, const QString& start);

// Installs a chooser; an empty one brings the folder dialog back. Returns the one before.
FolderChooser setFolderChooser(FolderChooser chooser);

}  // namespace kestrine
