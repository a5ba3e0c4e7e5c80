// The editor module's six panels as the shell receives them, and the three button panels:
// wrapping at narrow widths, the tool and zoom buttons driving the hub and the view, the
// transport's state text and hold buttons, and the input level bar's rows.

#include "PanelsFixture.h"

#include "model/WaveSelection.h"
#include "services/Preferences.h"
#include "ui/editor/EditorPanel.h"
#include "ui/editor/LevelBar.h"
#include "ui/editor/ToolsWidget.h"
#include "ui/editor/TransportWidget.h"
#include "ui/editor/ZoomWidget.h"
#include "ui/kit/Theme.h"

#include <QLabel>
#include <QLayout>
#include <QList>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

using namespace cv;
namespace Theme = cv::ui::Theme;

namespace {

const QStringList toolIds = {"editor.tool.timeSelection", "editor.tool.marquee", "editor.tool.lasso",
                             "editor.tool.move",          "editor.tool.razor",   "editor.tool.slip",
                             "editor.tool.hand",          "editor.tool.zoom",    "editor.snap",
                             "editor.spectral"};
const QStringList zoomIds = {"editor.zoomInAmplitude", "editor.zoomOutAmplitude", "editor.zoomResetAmplitude",
                             "editor.zoomInTime",      "editor.zoomOutTime",      "editor.zoomFull",
                             "editor.zoomInPoint",     "editor.zoomOutPoint",     "editor.zoomSelection"};
const QStringList transportIds = {"editor.transport.stop",        "editor.transport.play",
                                  "editor.transport.pause",       "editor.transport.record",
                                  "editor.transport.loop",        "editor.transport.goToStart",
                                  "editor.transport.previousMarker", "rewindHold",
                                  "fastForwardHold",              "editor.transport.nextMarker",
                                  "editor.transport.goToEnd",     "editor.transport.playSelectionOnly",
                                  "editor.transport.monitorInput"};

// The buttons of a panel in layout order.
QList<QToolButton *> buttonsOf(QWidget *panel)
{
    QList<QToolButton *> buttons;
    if (QLayout *layout = panel->layout())
        for (int i = 0; i < layout->count(); ++i)
            if (auto *button = qobject_cast<QToolButton *>(layout->itemAt(i)->widget()))
                buttons.append(button);
    return buttons;
}

// The names the buttons must carry: that of their command when the hub's command set has it,
// just "button." when it does not; the hold buttons always their own.
QStringList expectedNames(const ui::editor::Hub *hub, const QStringList &ids)
{
    QStringList names;
    for (const QString &id : ids) {
        if (!id.startsWith(QLatin1String("editor.")))
            names.append(QStringLiteral("button.editor.transport.") + id);
        else
            names.append(ui::editor::editorAction(hub, id) ? QStringLiteral("button.") + id : QStringLiteral("button."));
    }
    return names;
}

QStringList namesOf(const QList<QToolButton *> &buttons)
{
    QStringList names;
    for (const QToolButton *button : buttons)
        names.append(button->objectName());
    return names;
}

// The height the placed buttons take: from the top margin to the lowest button's bottom edge
// and the bottom margin; also the number of rows they form.
std::pair<int, int> placedHeight(QWidget *panel)
{
    QCoreApplication::processEvents();
    panel->layout()->activate();
    // Items of one row stand centred in its height: a row is the items whose heights overlap.
    QList<QRect> places;
    for (int i = 0; i < panel->layout()->count(); ++i)
        places.append(panel->layout()->itemAt(i)->geometry());
    std::sort(places.begin(), places.end(), [](const QRect &a, const QRect &b) { return a.top() < b.top(); });
    int rows = 0;
    int bottom = -1;
    for (const QRect &r : places) {
        if (r.top() > bottom)
            ++rows;
        bottom = std::max(bottom, r.bottom());
    }
    return {bottom + 1 + panel->layout()->contentsMargins().bottom(), rows};
}

} // namespace

TEST(EditorPanels, TheModuleOffersSixPanelsThatFillThemselvesWhenAnyOfThemIsAttached)
{
    test::EditorFixture f;
    QObject owner;
    const QList<ui::IPanel *> panels = ui::editor::createPanels(&owner);
    const struct {
        const char *id;
        const char *title;
        int dockArea;
        const char *widget;
    } rows[] = {
        {"editor", "Editor", 4, "editor.waveView"},
        {"tools", "Tools", 4, "editor.toolsPanel"},
        {"transport", "Transport", 8, "editor.transportPanel"},
        {"time", "Time", 8, "editor.timePanel"},
        {"zoom", "Zoom", 8, "editor.zoomPanel"},
        {"selectionView", "Selection/View", 8, "editor.selectionViewPanel"},
    };
    ASSERT_EQ(panels.size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(rows[i].id);
        ui::IPanel *panel = panels[i];
        EXPECT_EQ(panel->id(), QLatin1String(rows[i].id));
        EXPECT_EQ(panel->title(), QLatin1String(rows[i].title));
        EXPECT_EQ(panel->dockArea(), rows[i].dockArea);
        EXPECT_EQ(panel->object()->objectName(), QStringLiteral("editor.panel.") + QLatin1String(rows[i].id));
        EXPECT_EQ(panel->object()->parent(), &owner);
        ASSERT_NE(panel->widget(), nullptr);
        EXPECT_EQ(panel->widget()->objectName(), QLatin1String(rows[i].widget));
        EXPECT_EQ(panel->widget()->parent(), nullptr);
    }
    EXPECT_TRUE(panels[1]->menuEntries().isEmpty());
    // Empty before the hub is attached.
    EXPECT_TRUE(buttonsOf(panels[1]->widget()).isEmpty());
    EXPECT_TRUE(buttonsOf(panels[2]->widget()).isEmpty());

    services::WaveItem *item = f.open(f.soxFile(QStringLiteral("a.wav"), 48000, 1, {"1", "sine", "440"}));
    ASSERT_TRUE(item);
    panels[4]->attach(f.services()); // the zoom panel's attach serves all six
    auto *editor = static_cast<ui::editor::EditorPanel *>(panels[0]->object());
    ui::editor::Hub *hub = editor->hub();
    ASSERT_TRUE(hub->isAttached());
    ui::editor::Transport *transport = hub->transport();
    EXPECT_EQ(namesOf(buttonsOf(panels[1]->widget())), expectedNames(hub, toolIds));
    EXPECT_EQ(namesOf(buttonsOf(panels[4]->widget())), expectedNames(hub, zoomIds));
    EXPECT_EQ(namesOf(buttonsOf(panels[2]->widget())), expectedNames(hub, transportIds));
    for (ui::IPanel *panel : panels)
        panel->attach(f.services());
    EXPECT_EQ(hub->transport(), transport) << "later attaches change nothing";
    EXPECT_EQ(buttonsOf(panels[1]->widget()).size(), toolIds.size()) << "the panels are filled once";

    // The panel's slots, invoked by name as other modules do: with a file active, locate goes
    // through the view and leaves an empty selection there.
    ASSERT_TRUE(QMetaObject::invokeMethod(editor, "locate", Q_ARG(qint64, 12000)));
    EXPECT_EQ(item->selection()->state().range, (model::FrameRange{12000, 0}));
    EXPECT_EQ(transport->cursor(), 12000);
    ASSERT_TRUE(QMetaObject::invokeMethod(editor, "setSpectralVisible", Q_ARG(bool, true)));
    EXPECT_TRUE(hub->spectralVisible());

    // With a multitrack session active it moves the editor transport.
    services::SessionItem *multitrack = nullptr;
    ASSERT_TRUE(f.session->newSession(services::NewSessionSettings{}, &multitrack).ok);
    ASSERT_EQ(f.session->activeSessionItem(), multitrack);
    ASSERT_TRUE(QMetaObject::invokeMethod(editor, "locate", Q_ARG(qint64, 0)));
    EXPECT_EQ(transport->cursor(), 0);
}

TEST(EditorPanels, NarrowPanelsWrapTheirButtonsAndAskForTheHeightOfTheirRows)
{
    test::PanelsFixture f;
    const struct {
        const char *name;
        std::function<QWidget *()> make;
        int margin;
    } panels[] = {
        {"tools", [&] { return static_cast<QWidget *>(f.make<ui::editor::ToolsWidget>(600)); }, 4},
        {"transport", [&] { return static_cast<QWidget *>(f.make<ui::editor::TransportWidget>(900)); }, 2},
        {"zoom", [&] { return static_cast<QWidget *>(f.make<ui::editor::ZoomWidget>(600)); }, 2},
    };
    for (const auto &p : panels) {
        SCOPED_TRACE(p.name);
        QWidget *panel = p.make();
        const int wideWidth = panel->width();
        int tallest = 0;
        for (int i = 0; i < panel->layout()->count(); ++i)
            tallest = std::max(tallest, panel->layout()->itemAt(i)->sizeHint().height());
        // Wide: one row, as tall as its tallest item, with the margins above and below.
        auto [height, rows] = placedHeight(panel);
        EXPECT_EQ(rows, 1);
        EXPECT_EQ(panel->minimumHeight(), tallest + 2 * p.margin);
        EXPECT_EQ(panel->minimumHeight(), height);
        const int wideHeight = panel->minimumHeight();
        // At 120 pixels the buttons wrap into three rows or more and the panel asks for all of them.
        panel->resize(120, panel->height());
        std::tie(height, rows) = placedHeight(panel);
        EXPECT_GE(rows, 3);
        EXPECT_EQ(panel->minimumHeight(), height);
        EXPECT_GT(panel->minimumHeight(), wideHeight);
        EXPECT_GE(panel->minimumSizeHint().height(), height);
        // Widened again it shrinks back to one row.
        panel->resize(wideWidth, panel->height());
        EXPECT_EQ(panel->minimumHeight(), wideHeight);
    }
}

TEST(EditorPanels, ToolButtonsSwitchTheToolAndTheDisplaySettings)
{
    test::PanelsFixture f;
    ASSERT_TRUE(f.openSox(QStringLiteral("a.wav"), 1, {"1", "sine", "440"}));
    auto *tools = f.make<ui::editor::ToolsWidget>(600);
    const struct {
        const char *button;
        const char *tool;
    } clicks[] = {
        {"button.editor.tool.marquee", "marquee"}, {"button.editor.tool.razor", "razor"},
        {"button.editor.tool.hand", "hand"},       {"button.editor.tool.zoom", "zoom"},
        {"button.editor.tool.timeSelection", "time-selection"},
    };
    for (const auto &click : clicks) {
        SCOPED_TRACE(click.button);
        auto *button = test::PanelsFixture::child<QToolButton>(tools, click.button);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(f.hub.toolId(), QLatin1String(click.tool));
        EXPECT_EQ(f.uiState.toolId(), QLatin1String(click.tool));
    }
    const bool snap = f.hub.snapEnabled();
    QTest::mouseClick(test::PanelsFixture::child<QToolButton>(tools, "button.editor.snap"), Qt::LeftButton);
    EXPECT_EQ(f.hub.snapEnabled(), !snap);
    QTest::mouseClick(test::PanelsFixture::child<QToolButton>(tools, "button.editor.spectral"), Qt::LeftButton);
    EXPECT_TRUE(f.hub.spectralVisible());
    EXPECT_TRUE(f.session->preferences()->value(QStringLiteral("editor/spectral/visible")).toBool());
}

TEST(EditorPanels, ActionButtonsShowTheirActionAndStayDisabledWithoutOne)
{
    test::PanelsFixture f;
    QWidget parent;
    QAction textOnly(QStringLiteral("Loop"), &parent);
    textOnly.setObjectName(QStringLiteral("editor.test.text"));
    QAction withIcon(Theme::icon(QStringLiteral("play")), QStringLiteral("Play"), &parent);
    withIcon.setObjectName(QStringLiteral("editor.test.icon"));
    QToolButton *text = ui::editor::makeActionButton(&parent, &textOnly, 16);
    QToolButton *icon = ui::editor::makeActionButton(&parent, &withIcon, 20);
    QToolButton *none = ui::editor::makeActionButton(&parent, nullptr, 16);
    EXPECT_EQ(text->objectName(), QStringLiteral("button.editor.test.text"));
    EXPECT_EQ(text->toolButtonStyle(), Qt::ToolButtonTextOnly);
    EXPECT_EQ(text->text(), QStringLiteral("Loop"));
    EXPECT_EQ(icon->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(icon->iconSize(), QSize(20, 20));
    EXPECT_TRUE(icon->autoRaise());
    EXPECT_EQ(none->objectName(), QStringLiteral("button."));
    EXPECT_FALSE(none->isEnabled());
    // The enabled state follows the action.
    withIcon.setEnabled(false);
    EXPECT_FALSE(icon->isEnabled());
}

// 2 s at 48 kHz over a content column of 800 pixels (the view is 866 wide with its gutter):
// the whole file is 120 frames a pixel.
TEST(EditorPanels, ZoomButtonsMoveTheViewAsWorkedOut)
{
    test::PanelsFixture f;
    services::WaveItem *item = f.openTwoSecondsInView();
    ASSERT_TRUE(item);
    test::ProbeView *view = f.view.get();
    ASSERT_EQ(view->contentWidth(), 800);
    ASSERT_EQ(view->range().length, 96000);
    auto *zoom = f.make<ui::editor::ZoomWidget>(600);
    const struct {
        const char *button;
        model::FrameRange selection; // set before the click when not empty
        double startFrame;
        double framesPerPixel;
        double amplitude;
    } steps[] = {
        {"editor.zoomFull", {}, 0, 120, 1},
        // At the playhead (frame 0, at the left edge) by two.
        {"editor.zoomInTime", {}, 0, 60, 1},
        {"editor.zoomOutTime", {}, 0, 120, 1},
        // 24000 frames over 800 pixels from 48000.
        {"editor.zoomSelection", {48000, 24000}, 48000, 30, 1},
        {"editor.zoomFull", {}, 0, 120, 1},
        // In by two with the in point (48000) in the middle: 48000 - 400 x 60.
        {"editor.zoomInPoint", {}, 24000, 60, 1},
        // In by two again with the out point (72000) in the middle: 72000 - 400 x 30.
        {"editor.zoomOutPoint", {}, 60000, 30, 1},
        {"editor.zoomInAmplitude", {}, 60000, 30, 1.5},
        {"editor.zoomInAmplitude", {}, 60000, 30, 2.25},
        {"editor.zoomOutAmplitude", {}, 60000, 30, 1.5},
        {"editor.zoomResetAmplitude", {}, 60000, 30, 1},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.button);
        if (!step.selection.isEmpty())
            item->selection()->setRange(step.selection);
        auto *button = zoom->findChild<QToolButton *>(QStringLiteral("button.") + QLatin1String(step.button));
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_DOUBLE_EQ(view->range().startFrame, step.startFrame);
        EXPECT_DOUBLE_EQ(view->range().framesPerPixel, step.framesPerPixel);
        EXPECT_DOUBLE_EQ(view->amplitude().zoom, step.amplitude);
    }
}

TEST(EditorPanels, WithoutAnAudioDeviceTheTransportPanelSaysSoAndCannotShuttle)
{
    test::PanelsFixture f;
    ASSERT_TRUE(f.openSox(QStringLiteral("a.wav"), 1, {"1", "sine", "440"}));
    auto *panel = f.make<ui::editor::TransportWidget>(900);
    EXPECT_EQ(test::PanelsFixture::child<QLabel>(panel, "editor.transportState")->text(),
              QStringLiteral("No audio device"));
    EXPECT_FALSE(test::PanelsFixture::child<QToolButton>(panel, "button.editor.transport.rewindHold")->isEnabled());
    EXPECT_FALSE(test::PanelsFixture::child<QToolButton>(panel, "button.editor.transport.fastForwardHold")->isEnabled());
    // One row, empty: the bar's inside is the input colour all along its middle line.
    auto *meter = test::PanelsFixture::child<ui::editor::LevelBar>(panel, "editor.inputMeter");
    meter->resize(90, 18);
    const QImage image = meter->grab().toImage();
    for (int x = 1; x < 89; x += 8)
        EXPECT_EQ(image.pixelColor(x, 9), Theme::color(Theme::input)) << x;
    EXPECT_EQ(image.pixelColor(0, 9), Theme::color(Theme::border));
}

namespace {

// The transport panel over the engine host on the fake device, whose stereo input carries a
// constant level on each channel.
struct LivePanel : test::LiveEditorFixture {
    ui::editor::Hub hub;
    services::WaveItem *item = nullptr;
    std::unique_ptr<ui::editor::TransportWidget> panel;

    explicit LivePanel(double leftDb = -144.0, double rightDb = -144.0)
    {
        session->preferences()->setReturnOnStop(false);
        const float levels[2] = {float(std::pow(10.0, leftDb / 20.0)), float(std::pow(10.0, rightDb / 20.0))};
        device.setInputGenerator([levels](core::Frames, int channel) { return levels[channel & 1]; });
        item = open(soxFile(QStringLiteral("a.wav"), 48000, 2, {"3", "sine", "300", "sine", "500"}));
        hub.attach(services());
        services::EngineHosts::instance()->set(session.get(), host.get());
        panel = std::make_unique<ui::editor::TransportWidget>(&hub);
        panel->setAttribute(Qt::WA_DontShowOnScreen);
        panel->resize(900, 40);
        panel->show();
        // The file's audio is ready before the transport starts: a start taken while it is still
        // being prepared says so first, which is not what these checks are about.
        EXPECT_TRUE(player().waitForPlans());
    }
    ~LivePanel()
    {
        panel.reset();
        services::EngineHosts::instance()->clear(session.get());
    }

    ui::editor::Transport &t() { return *hub.transport(); }
    QString state() const { return panel->findChild<QLabel *>(QStringLiteral("editor.transportState"))->text(); }
    QToolButton *button(const char *name) const { return panel->findChild<QToolButton *>(QLatin1String(name)); }
};

} // namespace

TEST(EditorPanels, TheTransportPanelSaysWhatTheTransportDoes)
{
    LivePanel live;
    ui::editor::Transport &t = live.t();
    EXPECT_EQ(live.state(), QStringLiteral("Stopped"));
    EXPECT_TRUE(live.button("button.editor.transport.rewindHold")->isEnabled());
    t.shuttleForward();
    t.shuttleForward();
    EXPECT_EQ(live.state(), QStringLiteral("Shuttle 2x"));
    t.shuttleStop();
    EXPECT_EQ(live.state(), QStringLiteral("Stopped"));
    t.shuttleReverse();
    EXPECT_EQ(live.state(), QStringLiteral("Shuttle -1x"));
    t.shuttleStop();
    t.play();
    EXPECT_EQ(live.state(), QStringLiteral("Playing"));
    t.pause();
    EXPECT_EQ(live.state(), QStringLiteral("Paused"));
    t.stop();
    EXPECT_EQ(live.state(), QStringLiteral("Stopped"));

    // Holding the fast-forward button shuttles at 4x until it is let go.
    QToolButton *hold = live.button("button.editor.transport.fastForwardHold");
    QTest::mousePress(hold, Qt::LeftButton);
    EXPECT_EQ(t.shuttleSpeed(), 4.0);
    EXPECT_EQ(live.state(), QStringLiteral("Shuttle 4x"));
    live.run(4800);
    QTest::mouseRelease(hold, Qt::LeftButton);
    EXPECT_EQ(t.shuttleSpeed(), 0.0);
    EXPECT_GT(t.cursor(), 0);
    EXPECT_EQ(live.state(), QStringLiteral("Stopped"));
}

// An 18-pixel bar over a stereo input: rows of (18 - 2 - 1) / 2 = 7 pixels at y = 1 and 9,
// filled over 88 pixels by (dB + 60) / 60.
TEST(EditorPanels, TheLevelBarDrawsEachInputChannelsPeak)
{
    const struct {
        double left;
        double right;
        // Columns that must be filled and that must be empty in each row (-1: none), and colours.
        int leftFilled, leftEmpty, rightFilled, rightEmpty;
        int leftRole, rightRole;
    } cases[] = {
        // -0.5 dB fills 87.3 pixels in "error"; -6 dB 79.2 pixels in "warning".
        {-0.5, -6.0, 86, -1, 78, 82, Theme::error, Theme::warning},
        // -30 dB fills 44 pixels in "success"; -80 dB nothing.
        {-30.0, -80.0, 43, 47, -1, 2, Theme::success, Theme::success},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.left);
        LivePanel live(c.left, c.right);
        live.t().setInputMonitoring(true);
        ASSERT_EQ(live.t().inputChannelCount(), 2);
        for (int i = 0; i < 10; ++i) {
            live.run(1440);
            QTest::qWait(35); // the recording service reads the input meter on its own timer
        }
        ASSERT_NEAR(live.t().inputLevel(0), c.left, 1e-3);
        auto *meter = live.panel->findChild<ui::editor::LevelBar *>(QStringLiteral("editor.inputMeter"));
        ASSERT_TRUE(meter);
        meter->resize(90, 18);
        const QImage image = meter->grab().toImage();
        const QColor empty = Theme::color(Theme::input);
        const struct {
            int y, filled, emptyAt, role;
        } rows[] = {{4, c.leftFilled, c.leftEmpty, c.leftRole}, {12, c.rightFilled, c.rightEmpty, c.rightRole}};
        for (const auto &row : rows) {
            SCOPED_TRACE(row.y);
            if (row.filled > 0) {
                EXPECT_EQ(image.pixelColor(1, row.y), Theme::color(row.role));
                EXPECT_EQ(image.pixelColor(row.filled, row.y), Theme::color(row.role));
            }
            if (row.emptyAt > 0) {
                EXPECT_EQ(image.pixelColor(row.emptyAt, row.y), empty);
            }
        }
        // The line between the rows and the outline.
        EXPECT_EQ(image.pixelColor(20, 8), empty);
        EXPECT_EQ(image.pixelColor(0, 8), Theme::color(Theme::border));
        EXPECT_EQ(image.pixelColor(45, 0), Theme::color(Theme::border));
        live.t().setInputMonitoring(false);
    }
}
