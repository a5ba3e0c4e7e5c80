#pragma once

#include <QString>

class QMenu;

namespace cv::ui {

// The text without mnemonic markers: "&&" is a literal "&", every other "&" goes.
QString stripMnemonic(const QString &text);
// The text with every "&" doubled, so a name from data (a panel title, an item name, a
// workspace name, a file path) shows its ampersands and makes no mnemonic.
QString escapeMnemonic(const QString &text);

// The submenu of `menu` for a path of titles separated by "/", made where missing. Titles
// compare without their markers, so "&Export" and "Export" are one submenu; a new submenu
// keeps the markers of its title and is named after its parent: parent name, ".", the title
// without markers. Empty parts of the path are skipped; an empty path gives the menu itself.
QMenu *submenuForPath(QMenu *menu, const QString &path);

// Adds a separator unless the menu is empty or already ends with one.
void addSeparatorIfNeeded(QMenu *menu);

} // namespace cv::ui
