/*
 * Checks how menu titles and menu paths are turned into text and submenus. An ampersand marks the
 * shortcut letter in a title, a slash separates the parts of a path, and a backslash keeps a slash
 * inside one part. The path tests build real menus and look the same path up again in several
 * spellings, since a lookup must reuse what an earlier one made.
 */
#include "ui/panels/framework/MenuText.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

using namespace cv::ui;

// Stripping drops a single ampersand and turns a pair into one. In "&&& " the first two give "&"
// and the third goes, leaving the space. Escaping doubles each ampersand, so three become six.
TEST(MenuTextTest, StripAndEscapeMnemonics)
{
    struct Case {
        QString text;
        QString stripped;
        QString escaped;
    };
    const Case cases[] = {
        {QStringLiteral("Save &As..."), QStringLiteral("Save As..."), QStringLiteral("Save &&As...")},
        {QStringLiteral("Drums && Bass"), QStringLiteral("Drums & Bass"), QStringLiteral("Drums &&&& Bass")},
        {QStringLiteral("&Rock &&& Roll"), QStringLiteral("Rock & Roll"), QStringLiteral("&&Rock &&&&&& Roll")},
        {QStringLiteral("Plain"), QStringLiteral("Plain"), QStringLiteral("Plain")},
        {QString(), QString(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(stripMnemonic(c.text), c.stripped);
        EXPECT_EQ(escapeMnemonic(c.text), c.escaped);
        EXPECT_EQ(stripMnemonic(escapeMnemonic(c.text)), c.text); // an escaped name shows as it is
    }
}

// The first call makes both levels and the later ones must find them. An object name is the
// parent's name, a dot and the title without its marker.
TEST(MenuTextTest, SubmenuPathsAreFoundOrMadeOnce)
{
    QMenu file(QStringLiteral("&File"));
    file.setObjectName(QStringLiteral("menu.File"));
    QMenu *mixdown = submenuForPath(&file, QStringLiteral("&Export/&Multitrack Mixdown"));
    EXPECT_EQ(mixdown->objectName(), QStringLiteral("menu.File.Export.Multitrack Mixdown"));
    EXPECT_EQ(mixdown->title(), QStringLiteral("&Multitrack Mixdown"));
    QMenu *exportMenu = submenuForPath(&file, QStringLiteral("&Export"));
    EXPECT_EQ(exportMenu->objectName(), QStringLiteral("menu.File.Export"));
    EXPECT_EQ(submenuForPath(&file, QStringLiteral("Export")), exportMenu); // found without its marker
    // Empty parts, from a doubled or trailing slash, are skipped; a path with no other parts
    // yields the starting menu itself.
    EXPECT_EQ(submenuForPath(&file, QStringLiteral("Export//Multitrack Mixdown/")), mixdown);
    EXPECT_EQ(submenuForPath(&file, QString()), &file);
    EXPECT_EQ(submenuForPath(&file, QStringLiteral("/")), &file);
    EXPECT_EQ(file.actions().size(), 1); // one Export submenu, no empty-titled one
}

TEST(MenuTextTest, SeparatorOnlyAfterAnEntry)
{
    QMenu menu;
    addSeparatorIfNeeded(&menu);
    EXPECT_TRUE(menu.actions().isEmpty());
    menu.addAction(QStringLiteral("Open"));
    addSeparatorIfNeeded(&menu);
    // The second call finds a separator already last and adds nothing, so the menu holds just Open
    // and one separator.
    addSeparatorIfNeeded(&menu);
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_TRUE(menu.actions().last()->isSeparator());
}

TEST(MenuTextTest, ATitleWithSlashesIsOnePartOfAPath)
{
    struct Case {
        QString title;
        QString part;
    };
    // The backslash has to be escaped as well as the slash, or a title's own backslash would be
    // taken for an escape when the path is split.
    const Case cases[] = {
        {QStringLiteral("Noise Reduction / Restoration"), QStringLiteral("Noise Reduction \\/ Restoration")},
        {QStringLiteral("A\\B"), QStringLiteral("A\\\\B")},
        {QStringLiteral("/"), QStringLiteral("\\/")},
        {QStringLiteral("Plain"), QStringLiteral("Plain")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(menuPathPart(c.title), c.part);
        // Splitting undoes the escaping: for the title "/" the path is "Top/\/", which splits at
        // the first slash only.
        EXPECT_EQ(menuPathTitles(QStringLiteral("Top/") + menuPathPart(c.title)), (QStringList{"Top", c.title}));
    }
    QMenu effects(QStringLiteral("Effects"));
    effects.setObjectName(QStringLiteral("menu.Effects"));
    // Unescaped, this title would make two nested menus instead of one directly under Effects.
    QMenu *restoration = submenuForPath(&effects, menuPathPart(QStringLiteral("Noise Reduction / Restoration")));
    EXPECT_EQ(restoration->title(), QStringLiteral("Noise Reduction / Restoration"));
    EXPECT_EQ(restoration->parent(), &effects);
    EXPECT_EQ(effects.actions().size(), 1);
}
