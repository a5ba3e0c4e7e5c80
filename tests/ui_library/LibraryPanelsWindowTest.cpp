// The History, Markers and Properties panels as a user sees them: docked beside a stand-in
// for the editor in a main window on a real (virtual) X display, grabbed from the screen
// into PNG files in the build folder, and driven by mouse and key events on that window.
#include "LibraryFixture.h"

#include "model/WaveDocument.h"
#include "services/WaveItem.h"
#include "support/ui/AppThemeGuard.h"
#include "ui/panels/library/HistoryPanel.h"
#include "ui/panels/library/MarkersPanel.h"
#include "ui/panels/library/PropertiesPanel.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

using namespace cv;
using namespace cv::ui::panels;

namespace {

// The build folder's screenshot folder when the run names one, else `fallback`.
QString shotsDir(const QString &fallback)
{
    const QByteArray dir = qgetenv("WL_LIBRARY_SHOTS");
    const QString path = dir.isEmpty() ? fallback : QString::fromLocal8Bit(dir);
    QDir().mkpath(path);
    return path;
}

QImage grabWindow(QMainWindow &window)
{
    QCoreApplication::processEvents();
    QTest::qWait(50);
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The rows of the history list, in window pixels, painted in the colour of the current
// row's band: scanned down a column right of every text, inside the list's viewport.
QPair<int, int> highlightedBand(const QImage &shot, QListWidget *list, QWidget *window)
{
    QListWidgetItem *current = list->currentItem();
    const QRect rect = list->visualItemRect(current);
    const QPoint probe = list->viewport()->mapTo(window, QPoint(list->viewport()->width() - 6, rect.center().y()));
    const QRgb band = shot.pixel(probe);
    const QPoint top = list->viewport()->mapTo(window, QPoint(0, 0));
    int first = -1;
    int last = -1;
    for (int y = top.y(); y < top.y() + list->viewport()->height(); ++y) {
        if (shot.pixel(probe.x(), y) == band) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    return {first - top.y(), last - top.y()};
}

class RealWindowProjectPanels : public test::PanelTest
{
protected:
    test::AppThemeGuard theme;
};

} // namespace

TEST_F(RealWindowProjectPanels, DockedBesideTheEditorAndDrivenByRealInput)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs a real X display";
    const QString shots = shotsDir(path(QStringLiteral("screens")));

    services::WaveItem *item = openWave(makeWave(QStringLiteral("Take 7.wav"), 2.0, 48000));
    ASSERT_NE(item, nullptr);
    model::WaveDocument *doc = item->document();
    doc->addMarker(model::Marker{0, 0, 24000, QStringLiteral("Intro"), model::MarkerType::Cue, QStringLiteral("count-in")});
    doc->addMarker(model::Marker{0, 48000, 0, QStringLiteral("Downbeat"), model::MarkerType::Cue, {}});
    doc->addMarker(model::Marker{0, 60000, 30000, QStringLiteral("Chorus"), model::MarkerType::Subclip, {}});
    model::Metadata tags;
    tags.title = QStringLiteral("Take 7");
    tags.artist = QStringLiteral("The Band");
    ASSERT_TRUE(doc->setMetadata(tags));

    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Waveform"), &window));
    window.resize(1400, 940);
    QObject parent;
    QList<PanelBase *> panels{new MarkersPanel(&parent), new PropertiesPanel(&parent), new HistoryPanel(&parent)};
    QHash<QString, QDockWidget *> docks;
    for (PanelBase *panel : panels) {
        auto *dock = new QDockWidget(panel->title(), &window);
        dock->setObjectName(panel->id());
        dock->setWidget(panel->widget());
        window.addDockWidget(Qt::DockWidgetArea(panel->dockArea()), dock);
        docks.insert(panel->id(), dock);
    }
    window.resizeDocks({docks.value(QStringLiteral("markers")), docks.value(QStringLiteral("properties")),
                        docks.value(QStringLiteral("history"))},
                       {240, 500, 160}, Qt::Vertical);
    window.resizeDocks({docks.value(QStringLiteral("markers"))}, {620}, Qt::Horizontal);
    for (PanelBase *panel : panels)
        panel->attach(services());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QImage shot = grabWindow(window);
    ASSERT_EQ(shot.size(), window.size());
    EXPECT_TRUE(shot.save(shots + QStringLiteral("/library-panels.png")));
    for (const char *id : {"markers", "properties", "history"}) {
        QDockWidget *dock = docks.value(QLatin1String(id));
        EXPECT_TRUE(dock->isVisible()) << id;
        EXPECT_TRUE(shot.copy(QRect(dock->mapTo(&window, QPoint(0, 0)), dock->size()))
                        .save(shots + QStringLiteral("/%1.png").arg(QLatin1String(id))));
    }

    // The current step is the last one, and its band is painted exactly over its row.
    auto *list = window.findChild<QListWidget *>(QStringLiteral("historyList"));
    ASSERT_EQ(list->count(), 5);
    ASSERT_EQ(list->currentRow(), 4);
    QPair<int, int> band = highlightedBand(shot, list, &window);
    QRect row = list->visualItemRect(list->item(4));
    EXPECT_NEAR(band.first, row.top(), 1);
    EXPECT_NEAR(band.second, row.bottom(), 1);

    // A click on the second step jumps back to it: the markers and tags after it are gone
    // from the other panels, and the band has moved to that row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    ASSERT_TRUE(QTest::qWaitFor([doc] { return doc->historyIndex() == 1; }, 5000));
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("markersTable"));
    EXPECT_EQ(table->rowCount(), 1);
    EXPECT_TRUE(window.findChild<QLineEdit *>(QStringLiteral("propTitle"))->text().isEmpty());
    shot = grabWindow(window);
    EXPECT_TRUE(shot.save(shots + QStringLiteral("/history-after-jump.png")));
    band = highlightedBand(shot, list, &window);
    row = list->visualItemRect(list->item(1));
    EXPECT_NEAR(band.first, row.top(), 1);
    EXPECT_NEAR(band.second, row.bottom(), 1);

    // A cue at the cursor from the Markers panel's button, a title typed into Properties.
    item->selection()->setRange({36000, 0});
    QTest::mouseClick(window.findChild<QToolButton *>(QStringLiteral("markersAddCue")), Qt::LeftButton);
    ASSERT_EQ(doc->data()->markers.size(), 2);
    EXPECT_EQ(doc->data()->markers.at(1).start, 36000);
    auto *title = window.findChild<QLineEdit *>(QStringLiteral("propTitle"));
    QTest::mouseClick(title, Qt::LeftButton);
    QTest::keyClicks(title, QStringLiteral("Final take"));
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_EQ(doc->data()->metadata.title, QStringLiteral("Final take"));
    EXPECT_EQ(doc->historyTexts(), (QStringList{"Open", "Add Marker", "Add Marker", "Edit Metadata"}));
    EXPECT_EQ(list->count(), 4);
    EXPECT_TRUE(grabWindow(window).save(shots + QStringLiteral("/library-panels-edited.png")));

    // The session page of Properties.
    services::SessionItem *mix = newSession(QStringLiteral("Evening Mix"), 4);
    ASSERT_NE(mix, nullptr);
    shot = grabWindow(window);
    QDockWidget *properties = docks.value(QStringLiteral("properties"));
    EXPECT_TRUE(shot.copy(QRect(properties->mapTo(&window, QPoint(0, 0)), properties->size()))
                    .save(shots + QStringLiteral("/properties-session.png")));
    EXPECT_EQ(window.findChild<QLineEdit *>(QStringLiteral("propSessionName"))->text(), QStringLiteral("Evening Mix"));
}
