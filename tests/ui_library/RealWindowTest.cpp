// The Files panel and the Media Browser as a user sees them: docked beside a stand-in for the
// editor in a window on a real X display (a virtual one), grabbed from the screen into PNGs
// in the build folder, and driven by real mouse events on that window.

#include "LibraryRig.h"

#include "model/Session.h"
#include "services/MediaBrowserService.h"
#include "ui/kit/Theme.h"
#include "ui/panels/library/FilesGroup.h"
#include "ui/panels/library/FilesPanel.h"
#include "ui/panels/library/FilesPanelTree.h"
#include "ui/panels/library/MediaBrowserPanel.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace cv;
using cv::test::LibraryRig;
using cv::ui::panels::FilesPanel;
using cv::ui::panels::MediaBrowserPanel;

namespace {

QString shotsDir()
{
    const QByteArray dir = qgetenv("WL_LIBRARY_SHOTS");
    const QString path =
        dir.isEmpty() ? QDir::currentPath() + QStringLiteral("/library-screens") : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

QImage grabWindow(QWidget *window)
{
    QTest::qWait(100);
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

} // namespace

TEST(RealWindow, FilesAndMediaBrowserDockedBesideTheEditorAnswerRealInput)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a real X display";
    if (!test::haveSox())
        GTEST_SKIP() << "sox is not installed";
    test::Hooks hooks;
    ui::Theme::apply(qApp, false);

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
    const QList<ui::IPanel *> panels = ui::panels::createFilesGroup(&panelParent);
    ASSERT_EQ(panels.size(), 2);
    QList<QDockWidget *> docks;
    for (ui::IPanel *panel : panels) {
        auto *dock = new QDockWidget(panel->title(), window.get());
        dock->setObjectName(panel->id());
        dock->setWidget(panel->widget());
        window->addDockWidget(Qt::DockWidgetArea(panel->dockArea()), dock);
        docks.append(dock);
    }
    window->splitDockWidget(docks.at(0), docks.at(1), Qt::Vertical);
    window->resizeDocks({docks.at(0)}, {700}, Qt::Horizontal);
    for (ui::IPanel *panel : panels)
        panel->attach(rig.services);
    auto *files = static_cast<FilesPanel *>(panels.at(0));
    auto *browser = static_cast<MediaBrowserPanel *>(panels.at(1));

    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(browser->navigateTo(folder));
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return !rig.session->mediaBrowser()->isProbing(); }));
    QTreeWidgetItem *toneRow = test::findRow(browser->fileList(), QStringLiteral("tone.wav"));
    ASSERT_NE(toneRow, nullptr);
    ASSERT_TRUE(LibraryRig::waitUntil([&] { return !toneRow->text(4).isEmpty(); }));

    const QImage before = grabWindow(window.get());
    ASSERT_EQ(before.size(), window->size());
    EXPECT_TRUE(before.save(shotsDir() + QStringLiteral("/files-and-media-browser.png")));
    EXPECT_TRUE(files->widget()->grab().save(shotsDir() + QStringLiteral("/files-panel.png")));
    EXPECT_TRUE(browser->widget()->grab().save(shotsDir() + QStringLiteral("/media-browser.png")));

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
    const QImage after = grabWindow(window.get());
    EXPECT_TRUE(after.save(shotsDir() + QStringLiteral("/files-and-media-browser-opened.png")));

    // A real click on a file row of the Files panel and Return make it active again.
    QTest::mouseClick(files->tree()->viewport(), Qt::LeftButton, {},
                      files->tree()->visualItemRect(test::findRow(files->tree(), session->displayName())).center());
    QTest::keyClick(files->tree(), Qt::Key_Return);
    EXPECT_EQ(rig.session->activeItem(), session);
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QLatin1Char('\n')).toStdString();
    window.reset();
}
