// The program's own Files panel and Media Browser in the real window on a virtual display,
// docked beside the waveform editor of an open file, grabbed from the screen into PNG files
// in the build folder and driven by keys and clicks that go through the window system.
#include "ShellFixture.h"
#include "support/ScreenGrab.h"

#include "services/MediaBrowserService.h"
#include "services/PeakView.h"
#include "services/WaveItem.h"
#include "ui/shell/Workspaces.h"

#include <QApplication>
#include <QDockWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

namespace cv::test {

namespace {

class RealWindowLibrary : public ShellTest
{
protected:
    AppThemeGuard theme;

    void shoot(const QString &name) const
    {
        const QString folder = screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens"));
        const QImage image = grabSettled(window.get(), QDir(folder).filePath(name + QStringLiteral(".png")));
        EXPECT_EQ(image.size(), window->size());
    }
    // The window shown and active, with a second of a stereo tone open; its file's path.
    QString showWithTone()
    {
        const QString wave = makeWave(QStringLiteral("Tone.wav"), 1.0, 48000, 2);
        makeWindow();
        EXPECT_TRUE(showOnDesktop(window.get())) << describeManaged(window.get()).toStdString();
        EXPECT_TRUE(window->openFiles({wave}));
        EXPECT_TRUE(waitForLayoutSettled(window.get()));
        return wave;
    }
    // The dock stands beside the views, not over them, and shows its panel.
    void expectBesideTheViews(const QString &panel) const
    {
        QDockWidget *dock = window->dockOf(panel);
        ASSERT_NE(dock, nullptr) << panel.toStdString();
        EXPECT_TRUE(waitForLayoutSettled(window.get()));
        EXPECT_TRUE(dock->isVisible()) << panel.toStdString();
        auto *views = window->findChild<QStackedWidget *>(QStringLiteral("shell.views"));
        ASSERT_NE(views, nullptr);
        const QRect viewArea(views->mapTo(window.get(), QPoint(0, 0)), views->size());
        const QRect dockArea(dock->mapTo(window.get(), QPoint(0, 0)), dock->size());
        EXPECT_FALSE(viewArea.intersects(dockArea)) << panel.toStdString();
    }
};

} // namespace

TEST_F(RealWindowLibrary, FilesAndTheMediaBrowserDockedBesideTheEditor)
{
    const QString wave = showWithTone();
    services::WaveItem *item = window->session()->activeWaveItem();
    ASSERT_TRUE(item && item->peakView());
    ASSERT_TRUE(QTest::qWaitFor([item] { return item->peakView()->isComplete(); }, kDesktopTimeoutMs));

    // The Files panel lists the open file, the active one, with what sox made of it.
    window->showPanel(QStringLiteral("files"));
    expectBesideTheViews(QStringLiteral("files"));
    auto *list = window->dockOf(QStringLiteral("files"))->findChild<QTreeWidget *>(QStringLiteral("filesList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem *row = list->topLevelItem(0);
    EXPECT_EQ(row->text(0), QStringLiteral("Tone.wav"));
    EXPECT_EQ(row->font(0).weight(), QFont::Bold);
    EXPECT_EQ(row->text(2), QStringLiteral("0:01.000"));
    shoot(QStringLiteral("library-files-beside-the-editor"));

    // The Media Browser brought to the front; its folder typed into the path field with
    // keys through the window, it lists the file with its format once probed.
    window->showPanel(QStringLiteral("mediaBrowser"));
    expectBesideTheViews(QStringLiteral("mediaBrowser"));
    QDockWidget *browser = window->dockOf(QStringLiteral("mediaBrowser"));
    auto *field = browser->findChild<QLineEdit *>(QStringLiteral("browserPath"));
    auto *files = browser->findChild<QTreeWidget *>(QStringLiteral("browserFiles"));
    ASSERT_TRUE(field && files);
    QWindow *handle = window->windowHandle();
    QTest::mouseClick(handle, Qt::LeftButton, {}, field->mapTo(window.get(), field->rect().center()));
    QTest::keyClick(handle, Qt::Key_A, Qt::ControlModifier);
    const QString folder = QFileInfo(wave).absolutePath();
    for (const QChar c : folder)
        QTest::keyClick(handle, c.toLatin1());
    QTest::keyClick(handle, Qt::Key_Return);
    EXPECT_EQ(window->session()->mediaBrowser()->folder(), folder);
    ASSERT_TRUE(QTest::qWaitFor([files] {
        const QList<QTreeWidgetItem *> found = files->findItems(QStringLiteral("Tone.wav"), Qt::MatchExactly);
        return found.size() == 1 && !found.first()->text(4).isEmpty();
    }, 10000));
    EXPECT_EQ(files->findItems(QStringLiteral("Tone.wav"), Qt::MatchExactly).first()->text(4), QStringLiteral("16-bit WAV"));
    shoot(QStringLiteral("library-media-browser-beside-the-editor"));
}

// The left column a fifth of the window, at least 260 pixels: 288 at the default 1440, 260
// once the window is made 1000 wide. The Files list shows its names in a column of 150
// pixels and scrolls to the columns after it, the Duration whole once scrolled to; each tab
// of the left docks reads its title from its start, within its bar.
TEST_F(RealWindowLibrary, TheLeftColumnIsAFifthOfTheWindowWithTheNamesInView)
{
    showWithTone();
    ASSERT_EQ(window->width(), 1440);
    struct Case {
        int windowWidth;
        int column;
        const char *shot;
    };
    for (const Case c : {Case{1440, 288, "library-left-column-default"}, Case{1000, 260, "library-left-column-1000"}}) {
        SCOPED_TRACE(c.windowWidth);
        window->resize(c.windowWidth, window->height());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->width() == c.windowWidth; }, kDesktopTimeoutMs));
        QDockWidget *files = window->dockOf(QStringLiteral("files"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return files->width() == c.column; }, kDesktopTimeoutMs)) << files->width();
        ASSERT_TRUE(waitForLayoutSettled(window.get()));
        shoot(QLatin1String(c.shot));

        auto *list = files->findChild<QTreeWidget *>(QStringLiteral("filesList"));
        ASSERT_TRUE(list && list->isVisible());
        const QHeaderView *header = list->header();
        QScrollBar *across = list->horizontalScrollBar();
        across->setValue(0);
        EXPECT_EQ(header->sectionSize(0), 150);
        const QTreeWidgetItem *row = list->topLevelItem(0);
        ASSERT_NE(row, nullptr);
        const int nameLeft = list->indentation() + list->iconSize().width();
        EXPECT_LE(nameLeft + QFontMetrics(row->font(0)).horizontalAdvance(row->text(0)), header->sectionSize(0))
            << "the name column cuts " << row->text(0).toStdString();
        ASSERT_TRUE(across->isVisible()) << "the columns after the name fit: nothing scrolls";
        // Scrolled until the Duration's right edge meets the list's.
        across->setValue(header->sectionPosition(2) + header->sectionSize(2) - list->viewport()->width());
        const int durationLeft = header->sectionViewportPosition(2);
        EXPECT_GE(durationLeft, 0);
        EXPECT_LE(durationLeft + header->sectionSize(2), list->viewport()->width())
            << "the Duration is cut once scrolled to";
        EXPECT_GE(header->sectionSize(2), QFontMetrics(row->font(2)).horizontalAdvance(row->text(2)));
        across->setValue(0);

        const QWidget *views = window->findChild<QStackedWidget *>(QStringLiteral("shell.views"));
        const int viewsLeft = views->mapTo(window.get(), QPoint(0, 0)).x();
        int tabs = 0;
        for (QTabBar *bar : window->findChildren<QTabBar *>(Qt::FindDirectChildrenOnly)) {
            if (!bar->isVisible() || bar->geometry().right() >= viewsLeft)
                continue;
            for (int i = 0; i < bar->count(); ++i) {
                SCOPED_TRACE(bar->tabText(i).toStdString());
                ASSERT_NE(bar->tabButton(i, QTabBar::RightSide), nullptr);
                const QRect place = bar->tabRect(i);
                EXPECT_GE(place.left(), 0);
                EXPECT_LE(place.right(), bar->width() - 1);
                ++tabs;
            }
        }
        EXPECT_EQ(tabs, 5) << "files and media browser, rack, markers and properties";
    }
}

} // namespace cv::test
