// The editor's panels docked around the waveform view in a real window on a virtual display,
// as the shell docks them: pictures saved in the build folder, and a selection typed into
// the selection fields and a tool picked with real clicks and keys.
//
// Runs only on a real display (its own ctest entry under Xvfb).

#include "PanelsFixture.h"

#include "support/ScreenGrab.h"
#include "support/ui/AppThemeGuard.h"

#include "model/WaveSelection.h"
#include "ui/editor/SelectionViewWidget.h"
#include "ui/editor/TimeWidget.h"
#include "ui/editor/ToolsWidget.h"
#include "ui/editor/TransportWidget.h"
#include "ui/editor/ZoomWidget.h"

#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QToolButton>

using namespace cv;

namespace {

QString shot(const QString &name)
{
    return QDir(test::screenshotFolder("WL_EDITOR_SHOTS", QStringLiteral("wavelark-editor-screens")))
        .filePath(name + QStringLiteral(".png"));
}

// The module's panels in a main window: the view in the middle, the tools at the top and
// the four others side by side at the bottom, each in a dock named after its panel.
std::unique_ptr<QMainWindow> dockedEditor(ui::editor::Hub *hub)
{
    auto window = std::make_unique<QMainWindow>();
    window->setWindowTitle(QStringLiteral("Editor panels"));
    window->setCentralWidget(new test::ProbeView(hub));
    const auto dock = [&](const char *id, const QString &title, QWidget *widget, Qt::DockWidgetArea area) {
        auto *d = new QDockWidget(title, window.get());
        d->setObjectName(QLatin1String(id));
        d->setWidget(widget);
        window->addDockWidget(area, d);
        return d;
    };
    dock("tools", QStringLiteral("Tools"), new ui::editor::ToolsWidget(hub), Qt::TopDockWidgetArea);
    QDockWidget *first = dock("transport", QStringLiteral("Transport"), new ui::editor::TransportWidget(hub),
                              Qt::BottomDockWidgetArea);
    QDockWidget *previous = first;
    const struct {
        const char *id;
        const char *title;
        QWidget *widget;
    } others[] = {{"time", "Time", new ui::editor::TimeWidget(hub)},
                  {"zoom", "Zoom", new ui::editor::ZoomWidget(hub)},
                  {"selectionView", "Selection/View", new ui::editor::SelectionViewWidget(hub)}};
    for (const auto &o : others) {
        QDockWidget *d = dock(o.id, QLatin1String(o.title), o.widget, Qt::BottomDockWidgetArea);
        window->splitDockWidget(previous, d, Qt::Horizontal);
        previous = d;
    }
    window->resize(1600, 900);
    return window;
}

using EditorWindowPanels = test::ThemedTest;

} // namespace

TEST_F(EditorWindowPanels, ASelectionTypedIntoTheFieldsShowsInTheView)
{
    test::PanelsFixture f;
    services::WaveItem *item = f.openSox(QStringLiteral("a.wav"), 2, {"2", "sine", "440", "sine", "660", "vol", "0.5"});
    ASSERT_TRUE(item);
    f.hub.setTimeFormat(1); // samples
    std::unique_ptr<QMainWindow> window = dockedEditor(&f.hub);
    window->show();
    ASSERT_TRUE(test::waitForWindowManager(window.get())) << test::describeManaged(window.get()).toStdString();
    test::grabSettled(window.get(), shot(QStringLiteral("panels-docked")));

    // Click into the start field, type over it, and the same for the end.
    auto *panel = window->findChild<ui::editor::SelectionViewWidget *>(QStringLiteral("editor.selectionViewPanel"));
    ASSERT_TRUE(panel);
    for (const auto &[name, text] : {std::pair{"editor.selection.start", "24000"}, std::pair{"editor.selection.end", "72000"}}) {
        auto *field = panel->findChild<QLineEdit *>(QLatin1String(name));
        ASSERT_TRUE(field);
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QLatin1String(text));
        QTest::keyClick(field, Qt::Key_Return);
    }
    EXPECT_EQ(item->selection()->state().range, (model::FrameRange{24000, 48000}));
    EXPECT_EQ(f.transport()->cursor(), 24000);
    EXPECT_EQ(panel->findChild<QLineEdit *>(QStringLiteral("editor.selection.duration"))->text(),
              QStringLiteral("48000"));
    auto *display = window->findChild<QLabel *>(QStringLiteral("editor.timeDisplay"));
    ASSERT_TRUE(display);
    EXPECT_EQ(display->text(), QStringLiteral("24000"));

    // The view shows the whole file, so the selection covers the middle half of its content
    // column; a pixel a little inside each of its edges shows the selection's background.
    auto *view = static_cast<test::ProbeView *>(window->centralWidget());
    ASSERT_TRUE(view);
    const QImage picture = test::grabSettled(window.get(), shot(QStringLiteral("panels-selection")));
    const QPoint origin = view->mapTo(window.get(), QPoint(0, 0));
    const QRect lane = view->laneRect(0).translated(origin);
    const int left = origin.x() + int(view->xForFrame(24000));
    const int right = origin.x() + int(view->xForFrame(72000));
    const int y = lane.top() + 3; // above the half-scale sine
    EXPECT_NE(picture.pixelColor(left + 3, y), picture.pixelColor(left - 3, y));
    EXPECT_NE(picture.pixelColor(right - 3, y), picture.pixelColor(right + 3, y));
    EXPECT_EQ(picture.pixelColor(left + 3, y), picture.pixelColor(right - 3, y));

    // A click on the marquee tool's button switches the tool.
    auto *marquee = window->findChild<QToolButton *>(QStringLiteral("button.editor.tool.marquee"));
    ASSERT_TRUE(marquee);
    QTest::mouseClick(marquee, Qt::LeftButton);
    EXPECT_EQ(f.hub.toolId(), QStringLiteral("marquee"));
    test::grabSettled(window.get(), shot(QStringLiteral("panels-marquee")));
}
