/*
 * Turns menu titles into plain, escaped or path text and builds nested submenus from such paths.
 * submenuForPath splits its path with menuPathTitles and walks down from the given menu one title
 * at a time, matching titles through stripMnemonic. menuPathPart prepares a title so that this
 * split gives it back whole. Nothing is kept between calls.
 */
#include "ui/panels/framework/MenuText.h"

#include <QAction>
#include <QMenu>

namespace cv::ui {

QString stripMnemonic(const QString &text)
{
    // A literal "&" is kept apart while the markers go.
    const QChar placeholder(0x0001);
    QString result = text;
    // Doubled markers go first: "Save && &Close" becomes "Save & Close". Removing single ones
    // first would take the literal "&" as well.
    result.replace(QStringLiteral("&&"), QString(placeholder));
    result.remove(QLatin1Char('&'));
    result.replace(placeholder, QLatin1Char('&'));
    return result;
}

QString escapeMnemonic(const QString &text)
{
    QString result = text;
    return result.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString menuPathPart(const QString &title)
{
    QString part;
    part.reserve(title.size());
    for (const QChar c : title) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            part.append(QLatin1Char('\\'));
        part.append(c);
    }
    return part;
}

QStringList menuPathTitles(const QString &path)
{
    QStringList titles;
    QString title;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QChar c = path.at(i);
        // A backslash at the very end has no character to keep, so it falls through to the last
        // branch and stays in the title.
        if (c == QLatin1Char('\\') && i + 1 < path.size()) {
            title.append(path.at(++i));
        } else if (c == QLatin1Char('/')) {
            if (!title.isEmpty())
                titles.append(title);
            title.clear();
        } else {
            title.append(c);
        }
    }
    if (!title.isEmpty())
        titles.append(title);
    return titles;
}

QMenu *submenuForPath(QMenu *menu, const QString &path)
{
    QMenu *current = menu;
    const QStringList parts = menuPathTitles(path);
    for (const QString &part : parts) {
        const QString wanted = stripMnemonic(part);
        QMenu *found = nullptr;
        // The loop runs on after a match, so of several submenus with the same title the last one
        // is taken.
        for (QAction *action : current->actions())
            if (QMenu *sub = action->menu(); sub && stripMnemonic(sub->title()) == wanted)
                found = sub;
        if (!found) {
            found = current->addMenu(part);
            found->setObjectName(current->objectName() + QLatin1Char('.') + wanted);
        }
        current = found;
    }
    return current;
}

void addSeparatorIfNeeded(QMenu *menu)
{
    const QList<QAction *> actions = menu->actions();
    if (!actions.isEmpty() && !actions.last()->isSeparator())
        menu->addSeparator();
}

} // namespace cv::ui
