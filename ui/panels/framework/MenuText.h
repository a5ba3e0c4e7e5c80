#pragma once

#include <QString>
#include <QStringList>

class QMenu;

namespace cv::ui {

// The text without mnemonic markers: "&&" is a literal "&", every other "&" goes.
QString stripMnemonic(const QString &text);
// The text with every "&" doubled, so a name from data (a panel title, an item name, a
// workspace name, a file path) shows its ampersands and makes no mnemonic.
QString escapeMnemonic(const QString &text);

// A title as one part of a submenu path: each slash or backslash in it gets a backslash
// before it, so a name from data ("Noise Reduction / Restoration") stays one submenu.
QString menuPathPart(const QString &title);
// The titles of a submenu path: split at every "/" without a backslash before it, empty
// parts skipped; a backslash keeps the character after it.
QStringList menuPathTitles(const QString &path);

// The submenu of `menu` for a path of titles separated by "/", made where missing. Titles
// compare without their markers, so "&Export" and "Export" are one submenu; a new submenu
// keeps the markers of its title and is named after its parent: parent name, ".", the title
// without markers. Empty parts of the path are skipped; an empty path gives the menu itself.
QMenu *submenuForPath(QMenu *menu, const QString &path);

// Adds a separator unless the menu is empty or already ends with one.
void addSeparatorIfNeeded(QMenu *menu);

} // namespace cv::ui
