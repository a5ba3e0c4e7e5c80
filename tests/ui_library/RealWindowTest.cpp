// The Files panel and the Media Browser as a user sees them: docked beside a stand-in for the
// editor in a window on a real X display (a virtual one), grabbed from the screen into PNGs
// in the build folder, and driven by real mouse events on that window.

#include "LibraryRig.h"

#include "model/Session.h"
#include "services/MediaBrowserService.h"
#include "support/ScreenGrab.h"
#include "support/ui/AppThemeGuard.h"
#include "ui/kit/ElidedLabel.h"
#include "ui/kit/Theme.h"
#include "ui/panels/library/FilesGroup.h"
#include "ui/panels/library/FilesPanel.h"
#include "ui/panels/library/FilesPanelTree.h"
#include "ui/panels/library/MediaBrowserPanel.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <memory>

using namespace cv;
using cv::test::LibraryRig;
using cv::ui::panels::FilesPanel;
using cv::ui::panels::MediaBrowserPanel;

namespace {

QString screenshotDir()
{
    // Beside the test program when no folder is named: never the folder the run started in.
    const QByteArray dir = qgetenv("WL_LIBRARY_SHOTS");
    const QString path = dir.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/library-screens")
                                       : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

QImage grabShownWindow(QWidget *window)
{
    EXPECT_TRUE(test::waitForLayoutSettled(window)) << "the layout kept moving";
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels of the rectangle (in window coordinates) within `tolerance` of the colour.
int pixelsNear(const QImage &shot, const QRect &rect, const QColor &colour, int tolerance)
{
    int count = 0;
    const QRect inside = rect.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel(shot.pixel(x, y));
            if (std::abs(pixel.red() - colour.red()) <= tolerance && std::abs(pixel.green() - colour.green()) <= tolerance
                && std::abs(pixel.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

using RealWindow = test::ThemedTest;

} // namespace

TEST_F(RealWindow, FilesAndMediaBrowserDockedBesideTheEditorAnswerRealInput)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a real X display";
    if (!test::haveSox())
        GTEST_SKIP() << "sox is not installed";
    test::HookGuard hooks;

    LibraryRig rig;
    const QString folder = rig.path(QStringLiteral("library"));
    QDir().mkpath(folder + QStringLiteral("/loops"));
    test::synth(folder + QStringLiteral("/tone.wav"), 48000, 2, 1.0);
    test::synth(folder + QStringLiteral("/low.flac"), 44100, 1, 0.5, "sine", 24);
    test::writeBytes(folder + QStringLiteral("/damaged.wav"), "RIFF");
    const QString gone = rig.path(QStringLiteral("gone.wav"));
    test::synth(gone, 48000, 1, 0.25);
    services::SessionItem *session = rig.newSession(2);
    model::MediaRef media;
    QString error;
    ASSERT_TRUE(services::readMediaRef(gone, &media, &error));
    ASSERT_NE(session->session()->addMedia(media), 0u);
    ASSERT_TRUE(QFile::remove(gone));
    rig.session->refreshMediaStatus(session);

    auto window = std::make_unique<QMainWindow>();
    window->setCentralWidget(new QLabel(QStringLiteral("Waveform editor"), window.get()));
    window->resize(1500, 900);
    QObject panelParent;
    // The group may hold further panels; these two are docked, one above the other.
    FilesPanel *files = nullptr;
    MediaBrowserPanel *browser = nullptr;
    for (ui::IPanel *panel : ui::panels::createFilesGroup(&panelParent)) {
        if (auto *found = dynamic_cast<FilesPanel *>(panel))
            files = found;
        else if (auto *found = dynamic_cast<MediaBrowserPanel *>(panel))
            browser = found;
    }
    ASSERT_NE(files, nullptr);
    ASSERT_NE(browser, nullptr);
    QList<QDockWidget *> docks;
    for (ui::IPanel *panel : std::initializer_list<ui::IPanel *>{files, browser}) {
        auto *dock = new QDockWidget(panel->title(), window.get());
        dock->setObjectName(panel->id());
        dock->setWidget(panel->widget());
        window->addDockWidget(Qt::DockWidgetArea(panel->dockArea()), dock);
        docks.append(dock);
        panel->attach(rig.services);
    }
    window->splitDockWidget(docks.at(0), docks.at(1), Qt::Vertical);
    window->resizeDocks({docks.at(0)}, {700}, Qt::Horizontal);

    window->show();
    window->activateWindow();
    ASSERT_TRUE(test::waitForWindowManager(window.get()));
    ASSERT_TRUE(browser->navigateTo(folder));
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return !rig.session->mediaBrowser()->isProbing(); }));
    QTreeWidgetItem *toneRow = test::findRow(browser->fileList(), QStringLiteral("tone.wav"));
    ASSERT_NE(toneRow, nullptr);
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return !toneRow->text(4).isEmpty(); }));
    // The folder tree reads the folders above the listed one in the background, and then
    // shows the listed one as its current row.
    auto *folderTree = browser->widget()->findChild<QTreeView *>(QStringLiteral("browserTree"));
    ASSERT_NE(folderTree, nullptr);
    const QString listed = QDir::cleanPath(folder);
    ASSERT_TRUE(LibraryRig::waitUntil([&] {
        const auto *model = qobject_cast<const QFileSystemModel *>(folderTree->model());
        return model && model->filePath(folderTree->currentIndex()) == listed
               && folderTree->visualRect(folderTree->currentIndex()).intersects(folderTree->viewport()->rect());
    }));

    const QImage before = grabShownWindow(window.get());
    ASSERT_EQ(before.size(), window->size());
    EXPECT_TRUE(before.save(screenshotDir() + QStringLiteral("/files-and-media-browser.png")));
    EXPECT_TRUE(files->widget()->grab().save(screenshotDir() + QStringLiteral("/files-panel.png")));
    EXPECT_TRUE(browser->widget()->grab().save(screenshotDir() + QStringLiteral("/media-browser.png")));

    // The missing medium's status cell is painted in the warning colour: the cell is where
    // the row's rectangle meets the Status column.
    QTreeWidgetItem *goneRow = test::findRow(files->tree(), QStringLiteral("gone.wav"));
    ASSERT_NE(goneRow, nullptr);
    const QRect rowRect = files->tree()->visualItemRect(goneRow);
    const QHeaderView *header = files->tree()->header();
    const QRect cell(header->sectionViewportPosition(FilesPanel::StatusColumn), rowRect.top(),
                     header->sectionSize(FilesPanel::StatusColumn), rowRect.height());
    const QRect cellInWindow(files->tree()->viewport()->mapTo(window.get(), cell.topLeft()), cell.size());
    EXPECT_GT(pixelsNear(before, cellInWindow, ui::Theme::color(ui::Theme::warning), 60), 4);

    // A real double click on the tone in the browser opens it; the Files panel lists it,
    // the active one, in bold.
    QWidget *viewport = browser->fileList()->viewport();
    const QPoint at = browser->fileList()->visualItemRect(toneRow).center();
    test::doubleClick(viewport, at);
    const QString tone = QDir::cleanPath(folder + QStringLiteral("/tone.wav"));
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return rig.session->itemForPath(tone) != nullptr; }));
    EXPECT_EQ(rig.session->activeItem(), rig.session->itemForPath(tone));
    QTreeWidgetItem *opened = test::findRow(files->tree(), QStringLiteral("tone.wav"));
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->data(0, FilesPanel::ActiveRole).toBool());
    EXPECT_EQ(opened->text(2), QStringLiteral("0:01.000"));
    const QImage after = grabShownWindow(window.get());
    EXPECT_TRUE(after.save(screenshotDir() + QStringLiteral("/files-and-media-browser-opened.png")));

    // A click on the session's row and Return, through the window, make it active again.
    QWindow *handle = window->windowHandle();
    const auto click = [&](QWidget *widget, const QPoint &pos, Qt::MouseButton button) {
        QTest::mouseClick(handle, button, {}, widget->mapTo(window.get(), pos));
    };
    const auto rowCentre = [](QTreeWidget *tree, const QString &name) {
        QTreeWidgetItem *row = test::findRow(tree, name);
        EXPECT_NE(row, nullptr) << name.toStdString();
        return row ? tree->visualItemRect(row).center() : QPoint();
    };
    click(files->tree()->viewport(), rowCentre(files->tree(), session->displayName()), Qt::LeftButton);
    QTest::keyClick(handle, Qt::Key_Return);
    EXPECT_EQ(rig.session->activeItem(), session);

    // Typed into the search field, "GONE" keeps the session and its missing medium.
    auto *search = files->widget()->findChild<QLineEdit *>(QStringLiteral("filesSearch"));
    ASSERT_NE(search, nullptr);
    click(search, search->rect().center(), Qt::LeftButton);
    for (const char c : QByteArrayLiteral("GONE"))
        QTest::keyClick(handle, c, Qt::ShiftModifier);
    QTest::keyClick(handle, Qt::Key_Return);
    EXPECT_TRUE(test::findRow(files->tree(), QStringLiteral("tone.wav"))->isHidden());
    EXPECT_FALSE(test::findRow(files->tree(), QStringLiteral("gone.wav"))->isHidden());

    // A right click on the missing medium offers Relink...; the file chosen for it is a
    // sox-made one somewhere else, and the row stops being missing.
    const QString found = rig.path(QStringLiteral("found/gone.wav"));
    QDir().mkpath(QFileInfo(found).absolutePath());
    test::synth(found, 48000, 1, 0.25);
    QStringList offered;
    ui::panels::dialogHooks().chooseMenuAction = [&](QMenu *menu) -> QAction * {
        for (QAction *action : menu->actions())
            if (!action->isSeparator() && action->isEnabled())
                offered.append(action->objectName());
        return test::menuAction(menu, QStringLiteral("filesMenuRelink"));
    };
    ui::panels::dialogHooks().fileDialog = [&](const QString &mode, QWidget *, const QString &title, const QString &,
                                               const QString &) {
        EXPECT_EQ(mode + QLatin1Char('|') + title, QStringLiteral("open|Relink \"gone.wav\""));
        return QStringList{found};
    };
    const QPoint goneAt = rowCentre(files->tree(), QStringLiteral("gone.wav"));
    click(files->tree()->viewport(), goneAt, Qt::LeftButton);
    click(files->tree()->viewport(), goneAt, Qt::RightButton);
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return session->missingMedia().isEmpty(); }))
        << offered.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(offered.contains(QStringLiteral("filesMenuRelinkFolder")));
    EXPECT_EQ(session->session()->data()->media.front().path, found);
    QTreeWidgetItem *relinked = test::findRow(files->tree(), QStringLiteral("gone.wav"));
    ASSERT_NE(relinked, nullptr);
    EXPECT_TRUE(relinked->text(FilesPanel::StatusColumn).isEmpty());
    EXPECT_FALSE(relinked->data(0, FilesPanel::MissingRole).toBool());
    EXPECT_TRUE(grabShownWindow(window.get()).save(screenshotDir() + QStringLiteral("/files-relinked.png")));

    // In the browser, a click on low.flac and Space preview it on the fake device; Space
    // again stops it.
    QSignalSpy started(rig.session->mediaBrowser(), &services::MediaBrowserService::previewStarted);
    click(browser->fileList()->viewport(), rowCentre(browser->fileList(), QStringLiteral("low.flac")), Qt::LeftButton);
    QTest::keyClick(handle, Qt::Key_Space);
    // Counted rather than waited for: the start may arrive while the key is still being handled.
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return !started.isEmpty(); }));
    const QString low = QDir::cleanPath(folder + QStringLiteral("/low.flac"));
    EXPECT_EQ(rig.session->mediaBrowser()->previewPath(), low);
    auto *status = browser->widget()->findChild<ui::ElidedLabel *>(QStringLiteral("browserStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Playing low.flac"));
    EXPECT_TRUE(grabShownWindow(window.get()).save(screenshotDir() + QStringLiteral("/media-browser-preview.png")));
    QTest::keyClick(handle, Qt::Key_Space);
    EXPECT_TRUE(rig.session->mediaBrowser()->previewPath().isEmpty());
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QLatin1Char('\n')).toStdString();
    window.reset();
}
