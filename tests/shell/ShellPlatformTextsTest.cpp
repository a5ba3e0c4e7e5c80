// What the program says about this system: the sound path, the file manager and the libraries
// it is built with, as a user on Linux reads them.
#include "ShellFixture.h"

#include "ui/panels/framework/PanelDialogs.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

namespace cv::test {

namespace {

// Every text a user can read in the widget and its children: labels, buttons, actions and
// their tool tips.
QStringList readableTexts(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>())
        texts.append(label->text());
    for (const QAbstractButton *button : root->findChildren<QAbstractButton *>())
        texts << button->text() << button->toolTip();
    for (const QAction *action : root->findChildren<QAction *>())
        texts << action->text() << action->toolTip();
    return texts;
}

// The texts that name another system's parts or a library the program does not link.
QStringList foreignTexts(const QStringList &texts)
{
    static const QStringList words{QStringLiteral("Windows mixer"), QStringLiteral("Explorer"),
                                   QStringLiteral("Finder"),        QStringLiteral("WASAPI"),
                                   QStringLiteral("shared mode"),   QStringLiteral("Monocypher")};
    QStringList found;
    for (const QString &text : texts)
        for (const QString &word : words)
            if (text.contains(word))
                found.append(text);
    return found;
}

} // namespace

TEST_F(ShellTest, TextsSayWhatTheProgramDoesOnThisSystem)
{
    const QString wave = makeWave(QStringLiteral("tone.wav"));
    makeWindow();
    ASSERT_TRUE(window->openFiles({wave}));

    QStringList about;
    QStringList audio;
    onDialog = [&](QDialog *dialog) {
        QStringList &into = dialog->objectName().contains(QLatin1String("about"), Qt::CaseInsensitive) ? about : audio;
        into = readableTexts(dialog);
        return int(QDialog::Rejected);
    };
    window->openDialog(QStringLiteral("about"));
    window->openDialog(QStringLiteral("preferences/audio"));
    ASSERT_FALSE(about.isEmpty());
    ASSERT_FALSE(audio.isEmpty());
    // The program links Qt and FFmpeg and nothing else to credit.
    EXPECT_TRUE(about.contains(QStringLiteral("Built with Qt and FFmpeg (LGPL).")));
    EXPECT_TRUE(std::any_of(audio.begin(), audio.end(), [](const QString &text) {
        return text.startsWith(QLatin1String("Audio plays through the system's sound server (PulseAudio)"));
    })) << audio.join(QLatin1Char('\n')).toStdString();

    // The Files panel's button and its context menu for the open file.
    auto *reveal = window->findChild<QToolButton *>(QStringLiteral("filesReveal"));
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->toolTip(), QStringLiteral("Show in File Manager"));
    auto *tree = window->findChild<QTreeWidget *>(QStringLiteral("filesList"));
    ASSERT_NE(tree, nullptr);
    ASSERT_GT(tree->topLevelItemCount(), 0);
    tree->topLevelItem(0)->setSelected(true);
    QStringList menuTexts;
    const ui::panels::DialogHooks saved = ui::panels::dialogHooks();
    ui::panels::dialogHooks().chooseMenuAction = [&](QMenu *menu) -> QAction * {
        for (const QAction *action : menu->actions())
            if (action->objectName() == QLatin1String("filesMenuReveal"))
                menuTexts.append(action->text());
        return nullptr;
    };
    const QPoint row = tree->visualItemRect(tree->topLevelItem(0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, row, tree->viewport()->mapToGlobal(row));
    QApplication::sendEvent(tree->viewport(), &event);
    ui::panels::dialogHooks() = saved;
    EXPECT_EQ(menuTexts, QStringList{QStringLiteral("Show in File Manager")});

    EXPECT_EQ(foreignTexts(about + audio + readableTexts(window.get()) + menuTexts), QStringList());
}

} // namespace cv::test
