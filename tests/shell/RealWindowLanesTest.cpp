// The waveform lanes on the screen while a user edits a long file with the X server's pointer
// and keys: a span selected by a drag, Amplify +6 dB applied from its window, Ctrl+Z and
// Ctrl+Shift+Z, clicks that take the left channel alone, M twice, Ctrl and the wheel over a
// lane, another file's tab and back. After each step the screen shows exactly what the view
// paints for that state, and the peaks stand where the step's level puts them. Run at
// 1280x800 and 1920x1080; screenshots go to the build folder.
#include "ShellFixture.h"
#include "support/ScreenGrab.h"

#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/PeakView.h"
#include "services/WaveItem.h"
#include "ui/editor/WavePalette.h"
#include "ui/editor/WaveView.h"
#include "ui/kit/SliderRow.h"
#include "ui/panels/effects/EffectEditorWindow.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace cv::test {

namespace {

bool lanesXdotool(const QStringList &args)
{
    int code = -1;
    runTool(QStringLiteral("xdotool"), args, &code);
    return code == 0;
}

// The pointer moved by the X server to the widget's point, seen arriving.
bool lanesPointAt(QWidget *widget, QPoint at)
{
    const QPoint global = widget->mapToGlobal(at);
    return lanesXdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())})
           && QTest::qWaitFor([&global] { return QCursor::pos() == global; }, kDesktopTimeoutMs);
}

bool lanesClickAt(QWidget *widget, QPoint at)
{
    return lanesPointAt(widget, at) && lanesXdotool({QStringLiteral("click"), QStringLiteral("1")});
}

// The first and last row of a screen column inside the lane whose colour is not the lane's
// background; -1, -1 for none. The top 20 rows, where the fade handles stand, are left out:
// every level read here lies below them.
std::pair<int, int> lanesInkedRows(const QImage &image, int x, const QRect &lane, const QColor &ground)
{
    int first = -1, last = -1;
    for (int y = lane.top() + 20; y <= lane.bottom(); ++y) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) + std::abs(c.blue() - ground.blue()) > 12) {
            first = first < 0 ? y : first;
            last = y;
        }
    }
    return {first, last};
}

} // namespace

class RealWindowLanes : public RealDesktopTest
{
protected:
    QString shotName(const QString &step) const
    {
        const QSize screen = window->screen()->size();
        return QDir(screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens")))
            .filePath(QStringLiteral("lanes-%1x%2-%3.png").arg(screen.width()).arg(screen.height()).arg(step));
    }

    // The window on the screen once it holds still, saved; the view's part of it must be what
    // the view paints now, pixel for pixel: a part left from an earlier state, or a window
    // left over it, shows there.
    QImage shoot(const QString &step)
    {
        const QImage screen = grabSettled(window.get(), shotName(step));
        const QRect place(view->mapTo(window.get(), QPoint(0, 0)), view->size());
        const QImage painted = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int differing = 0;
        QRect box;
        for (int y = 0; y < place.height(); ++y)
            for (int x = 0; x < place.width(); ++x)
                if (screen.pixel(place.left() + x, place.top() + y) != painted.pixel(x, y)) {
                    ++differing;
                    box |= QRect(x, y, 1, 1);
                }
        EXPECT_EQ(differing, 0) << step.toStdString() << ": the screen differs from the view's painting in ("
                                << box.x() << ", " << box.y() << ", " << box.width() << " x " << box.height() << ")";
        return screen;
    }

    // At a quarter of the boosted span (clear of the gain handle in its middle), 20 columns
    // before it and 6 after it, each lane's peaks on the screen span +-level as the view's
    // amplitude zoom maps it: rows top + h/2 - (v - centre) x zoom x h/2. `grounds` holds each
    // lane's background at those columns.
    void expectLevels(const QImage &screen, const QList<QColor> &grounds, const QList<QColor> &insideGrounds, double inner,
                      double outer)
    {
        const ui::editor::AmplitudeZoom a = view->amplitude();
        const QPoint origin = view->mapTo(window.get(), QPoint(0, 0));
        for (int lane = 0; lane < 2; ++lane) {
            const QRect r = view->laneRect(lane).translated(origin);
            const auto y = [&](double value) { return r.top() + r.height() / 2.0 - (value - a.center) * a.zoom * r.height() / 2.0; };
            for (const int column : {inside, outside.first, outside.second}) {
                SCOPED_TRACE(testing::Message() << "lane " << lane << ", column " << column);
                const double level = column == inside ? inner : outer;
                const QColor ground = column == inside ? insideGrounds.at(lane) : grounds.at(lane);
                const auto [top, bottom] = lanesInkedRows(screen, origin.x() + column, r, ground);
                EXPECT_NEAR(top, y(level), 1.5);
                EXPECT_NEAR(bottom + 1, y(-level), 1.5);
            }
        }
    }

    // Typed to the main window by the X server; back once the state it changes has come.
    void type(const QString &keys, const std::function<bool()> &done)
    {
        ASSERT_TRUE(lanesXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}));
        EXPECT_TRUE(QTest::qWaitFor(done, kDesktopTimeoutMs)) << keys.toStdString() << " did nothing";
    }

    // Effects > Amplitude and Compression > Amplify..., through Alt+T and two clicks; its gain
    // takes "6" and Return in its box, then Apply is clicked.
    void amplifyBySixDecibels()
    {
        const int steps = item->document()->historyIndex();
        ASSERT_TRUE(lanesXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+t")}));
        QMenu *effects = waitForPopupMenu();
        ASSERT_TRUE(effects);
        // The entry of the command, in the submenu of its category.
        QAction *entry = window->findAction(QStringLiteral("effects.open.amplify"));
        ASSERT_TRUE(entry);
        const QList<QAction *> categories = effects->actions();
        const auto category = std::find_if(categories.cbegin(), categories.cend(), [entry](const QAction *action) {
            return action->menu() && action->menu()->actions().contains(entry);
        });
        ASSERT_NE(category, categories.cend());
        EXPECT_EQ((*category)->text(), QStringLiteral("Amplitude and Compression"));
        ASSERT_TRUE(lanesClickAt(effects, effects->actionGeometry(*category).center()));
        QMenu *amplitude = waitForPopupMenu(effects);
        ASSERT_TRUE(amplitude && amplitude->actions().contains(entry));
        ASSERT_TRUE(lanesClickAt(amplitude, amplitude->actionGeometry(entry).center()));
        QWidget *amplify = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            amplify = QApplication::activeWindow();
            return amplify && amplify->objectName() == QStringLiteral("effectDialog.amplify");
        }, kDesktopTimeoutMs));
        ASSERT_TRUE(waitForActive(amplify)) << describeManaged(amplify).toStdString();
        // A click on the row's value opens its box.
        auto *gain = amplify->findChild<ui::SliderRow *>(QStringLiteral("param.gain"));
        ASSERT_TRUE(gain);
        ASSERT_TRUE(lanesClickAt(gain, gain->valueRect().center()));
        ASSERT_TRUE(QTest::qWaitFor([gain] { return gain->editor() && gain->editor()->hasFocus(); }, kDesktopTimeoutMs));
        ASSERT_TRUE(lanesXdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")}));
        ASSERT_TRUE(lanesXdotool({QStringLiteral("type"), QStringLiteral("6")}));
        ASSERT_TRUE(lanesXdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        auto *editor = static_cast<ui::panels::EffectEditorWindow *>(amplify);
        ASSERT_TRUE(QTest::qWaitFor([editor] { return editor->binding()->value(QStringLiteral("gain")) == 6.0; },
                                    kDesktopTimeoutMs));
        QPointer<QWidget> open = amplify;
        auto *apply = amplify->findChild<QPushButton *>(QStringLiteral("effectApply"));
        ASSERT_TRUE(apply);
        ASSERT_TRUE(lanesClickAt(apply, apply->rect().center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return item->document()->historyIndex() == steps + 1; }, 60000));
        EXPECT_EQ(item->document()->undoText(), QStringLiteral("Amplify"));
        // Applied, the window closes itself and the keys come back to the main window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, kDesktopTimeoutMs));
        ASSERT_TRUE(waitForActive(window.get()));
    }

    QString longWave(const QString &name, const QString &volume)
    {
        const QString file = path(name);
        int code = -1;
        runTool(QStringLiteral("sox"),
                {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2"),
                 QStringLiteral("-b"), QStringLiteral("16"), file, QStringLiteral("synth"), QStringLiteral("600"),
                 QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("vol"), volume},
                &code);
        EXPECT_EQ(code, 0);
        return file;
    }

    ui::editor::WaveView *view = nullptr;
    services::WaveItem *item = nullptr;
    int inside = 0;
    std::pair<int, int> outside;
};

TEST_F(RealWindowLanes, AnAmplifyUndoneRedoneAndTheLeftChannelAloneLeaveNoStaleBandOnTheScreen)
{
    constexpr double quiet = 0.25;
    const double boosted = quiet * std::pow(10.0, 6.0 / 20.0);
    const QString tone = longWave(QStringLiteral("Long.wav"), QStringLiteral("0.25"));
    const QString other = longWave(QStringLiteral("Other.wav"), QStringLiteral("0.1"));
    makeWindow();
    window->resize(QSize(1440, 900).boundedTo(window->screen()->availableGeometry().size() - QSize(40, 60)));
    ASSERT_TRUE(showOnDesktop(window.get())) << describeManaged(window.get()).toStdString();
    ASSERT_TRUE(window->openFiles({tone}));
    item = window->session()->activeWaveItem();
    ASSERT_TRUE(item && item->peakView());
    ASSERT_TRUE(QTest::qWaitFor([this] { return item->peakView()->isComplete(); }, kDesktopTimeoutMs));
    view = window->findChild<ui::editor::WaveView *>(QStringLiteral("editor.waveView"));
    ASSERT_TRUE(view && view->item() == item);
    ASSERT_TRUE(waitForLayoutSettled(window.get()));
    const ui::editor::WavePalette palette = ui::editor::makeWavePalette(window->preferences());
    shoot(QStringLiteral("01-opened"));

    // 7:55 to 9:45 dragged across the middle of the left lane.
    const qint64 from = qint64(475) * 48000, to = qint64(585) * 48000;
    const QRect left = view->laneRect(0);
    const int y = left.center().y() + left.height() / 8;
    ASSERT_TRUE(lanesPointAt(view, QPoint(int(std::lround(view->xForFrame(double(from)))), y)));
    ASSERT_TRUE(lanesXdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    ASSERT_TRUE(lanesPointAt(view, QPoint(int(std::lround(view->xForFrame(double(from + to) / 2))), y)));
    ASSERT_TRUE(lanesPointAt(view, QPoint(int(std::lround(view->xForFrame(double(to)))), y)));
    ASSERT_TRUE(lanesXdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return item->selection()->state().range.length > 0; }, kDesktopTimeoutMs));
    const model::FrameRange selected = item->selection()->state().range;
    const double framesPerPixel = view->range().framesPerPixel;
    EXPECT_NEAR(double(selected.start), double(from), 2 * framesPerPixel);
    EXPECT_NEAR(double(selected.start + selected.length), double(to), 2 * framesPerPixel);
    inside = int(view->xForFrame(double(selected.start) + selected.length / 4.0));
    outside = {int(view->xForFrame(double(selected.start))) - 20, int(view->xForFrame(double(selected.start + selected.length))) + 6};

    amplifyBySixDecibels();
    if (HasFatalFailure())
        return;
    // The span is selected in both lanes: the boosted peaks stand on the selection's background.
    QImage screen = shoot(QStringLiteral("02-amplified"));
    const auto groundsAt = [&](bool leftSelected, bool rightSelected) {
        return QList<QColor>{leftSelected ? palette.selectionBackground : palette.background,
                             rightSelected ? palette.selectionBackground : palette.background};
    };
    // The columns either side lie outside the selection, on the lanes' own background; the one
    // inside it on the selection's in each channel selected.
    const auto expectBoth = [&](const QImage &picture, bool selectedInside, double inner) {
        const quint32 mask = item->selection()->state().channelMask;
        expectLevels(picture, groundsAt(false, false), groundsAt(selectedInside && (mask & 1u), selectedInside && (mask & 2u)),
                     inner, quiet);
    };
    expectBoth(screen, true, boosted);

    type(QStringLiteral("ctrl+z"), [this] { return item->document()->undoText().isEmpty(); });
    expectBoth(shoot(QStringLiteral("03-undone")), true, quiet);
    type(QStringLiteral("ctrl+shift+z"), [this] { return item->document()->undoText() == QStringLiteral("Amplify"); });
    expectBoth(shoot(QStringLiteral("04-redone")), true, boosted);

    // Two clicks in the upper fifth of the left lane, apart: the left channel alone, a caret.
    for (const int x : {inside - 120, inside + 60}) {
        const qint64 before = item->selection()->state().range.start;
        ASSERT_TRUE(lanesClickAt(view, QPoint(x, left.top() + 8)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return item->selection()->state().range.start != before; }, kDesktopTimeoutMs));
    }
    EXPECT_EQ(item->selection()->state().channelMask, 1u);
    EXPECT_EQ(item->selection()->state().range.length, 0);
    expectBoth(shoot(QStringLiteral("05-left-channel")), false, boosted);

    for (int marker = 1; marker <= 2; ++marker)
        type(QStringLiteral("m"), [&] { return item->document()->data()->markers.size() == marker; });
    expectBoth(shoot(QStringLiteral("06-two-markers")), false, boosted);

    // Ctrl held while the wheel turns a notch away from the user over the left lane.
    ASSERT_TRUE(lanesPointAt(view, QPoint(inside, left.top() + left.height() / 3)));
    ASSERT_TRUE(lanesXdotool({QStringLiteral("keydown"), QStringLiteral("ctrl")}));
    ASSERT_TRUE(lanesXdotool({QStringLiteral("click"), QStringLiteral("4")}));
    ASSERT_TRUE(lanesXdotool({QStringLiteral("keyup"), QStringLiteral("ctrl")}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return view->amplitude().zoom > 1.0; }, kDesktopTimeoutMs));
    EXPECT_DOUBLE_EQ(view->amplitude().zoom, 1.25);
    // The pointer leaves the lanes, so that nothing shows over them.
    ASSERT_TRUE(lanesPointAt(view, QPoint(view->width() - 8, 4)));
    expectBoth(shoot(QStringLiteral("07-amplitude-zoomed")), false, boosted);

    // Another file, in front through its tab, then this one's tab again.
    ASSERT_TRUE(window->openFiles({other}));
    services::WaveItem *second = window->session()->activeWaveItem();
    ASSERT_TRUE(second && second != item);
    ASSERT_TRUE(QTest::qWaitFor([second] { return second->peakView()->isComplete(); }, kDesktopTimeoutMs));
    auto *tabs = window->findChild<QTabBar *>(QStringLiteral("shell.itemTabs"));
    ASSERT_TRUE(tabs && tabs->count() == 2);
    ASSERT_TRUE(lanesClickAt(tabs, tabs->tabRect(0).center()));
    ASSERT_TRUE(QTest::qWaitFor([this] { return view->item() == item; }, kDesktopTimeoutMs));
    ASSERT_TRUE(lanesClickAt(tabs, tabs->tabRect(1).center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->item() == second; }, kDesktopTimeoutMs));
    ASSERT_TRUE(lanesPointAt(view, QPoint(view->width() - 8, 4)));
    // Nothing selected in it: 0.1 in both lanes, everywhere.
    expectLevels(shoot(QStringLiteral("08-other-file")), groundsAt(false, false), groundsAt(false, false), 0.1, 0.1);
    ASSERT_TRUE(lanesClickAt(tabs, tabs->tabRect(0).center()));
    ASSERT_TRUE(QTest::qWaitFor([this] { return view->item() == item; }, kDesktopTimeoutMs));
    ASSERT_TRUE(lanesPointAt(view, QPoint(view->width() - 8, 4)));
    EXPECT_DOUBLE_EQ(view->amplitude().zoom, 1.25);
    expectBoth(shoot(QStringLiteral("09-back")), false, boosted);
}

} // namespace cv::test
