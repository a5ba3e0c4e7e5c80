// New markers made as a user makes them, by the X server's own pointer and keys on the shown
// window: M in the editor, the Markers panel's Cue button, the multitrack ruler's menu and M
// over a session. Every command names them by one rule, so the list read in time order never
// mixes "Marker 3" with "Marker 02" and never holds one name twice. Screenshots go to the
// build folder.
#include "ShellFixture.h"
#include "support/ScreenGrab.h"

#include "model/Session.h"
#include "model/SessionData.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/PeakView.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/editor/WaveView.h"

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace cv::test {

namespace {

bool xdotool(const QStringList &args)
{
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// The pointer moved onto the widget's point and the button pressed and released there: at the
// place on the screen where the window manager put the window, once its layout rests.
bool clickAt(QWidget *widget, QPoint at, int button = 1)
{
    if (isManagedHere(widget->window()) && !waitForLayoutSettled(widget->window()))
        return false;
    const QPoint global = widget->mapToGlobal(at);
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
                    QString::number(global.y())})
           && xdotool({QStringLiteral("click"), QString::number(button)});
}

bool pressKey(const char *key)
{
    return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QLatin1String(key)});
}

QStringList namesInTimeOrder(const model::MarkerList &markers)
{
    QStringList names;
    for (const model::Marker &marker : markers)
        names.append(marker.name);
    return names;
}

// A popup menu runs a loop of its own until it is answered: the answer is given from a timer
// inside that loop, by the pointer, once the menu holding the action is shown.
class MenuAnswer
{
public:
    explicit MenuAnswer(const QString &actionName)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, actionName] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QAction *action = menu ? menu->findChild<QAction *>(actionName) : nullptr;
            if (!action || !menu->isVisible() || !action->isEnabled())
                return;
            m_timer.stop();
            m_clicked = clickAt(menu, menu->actionGeometry(action).center());
        });
        m_timer.start(50);
    }
    bool clicked() const { return m_clicked; }

private:
    QTimer m_timer;
    bool m_clicked = false;
};

class RealWindowMarkers : public ShellTest
{
protected:
    AppThemeGuard theme;

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("WL_REAL_DESKTOP") || !haveTool("xdotool"))
            GTEST_SKIP() << "needs the real desktop of tests/desktop/real-desktop.sh and xdotool";
        ShellTest::SetUp();
    }

    void showWindow()
    {
        window->resize(1440, 900);
        ASSERT_TRUE(showOnDesktop(window.get())) << describeManaged(window.get()).toStdString();
    }

    void shot(const QString &name)
    {
        const QString folder = screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens"));
        grabSettled(window.get(), QDir(folder).filePath(QStringLiteral("markers-") + name + QStringLiteral(".png")));
    }
};

} // namespace

TEST_F(RealWindowMarkers, EveryCommandNamesNewMarkersByOneRule)
{
    const QString song = makeWave(QStringLiteral("song.wav"), 4.0, 48000, 2);
    const QString mix = makeSession(QStringLiteral("Mix.cvaudio"), {makeWave(QStringLiteral("clip.wav"), 1.0, 48000, 2)});
    makeWindow();
    showWindow();
    ASSERT_TRUE(window->openFiles({song}));
    services::WaveItem *wave = window->session()->activeWaveItem();
    ASSERT_TRUE(wave);
    ASSERT_TRUE(QTest::qWaitFor([wave] { return wave->peakView() && wave->peakView()->isComplete(); }, kDesktopTimeoutMs));
    window->showPanel(QStringLiteral("markers"));
    auto *view = window->findChild<ui::editor::WaveView *>(QStringLiteral("editor.waveView"));
    auto *addCue = window->findChild<QToolButton *>(QStringLiteral("markersAddCue"));
    auto *remove = window->findChild<QToolButton *>(QStringLiteral("markersDelete"));
    auto *table = window->findChild<QTableWidget *>(QStringLiteral("markersTable"));
    ASSERT_TRUE(view && addCue && remove && table);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->isVisible() && addCue->isVisible(); }, kDesktopTimeoutMs));
    model::WaveDocument *document = wave->document();
    const auto markers = [document] { return document->data()->markers; };

    // The caret put by a click at a fifth, two fifths, three fifths, and a marker made there by
    // M, the panel's Cue button and M again.
    const int y = view->laneRect(0).center().y();
    const auto placeCaret = [&](double at) {
        const core::Frames frame = core::Frames(document->length() * at);
        ASSERT_TRUE(clickAt(view, QPoint(int(std::lround(view->xForFrame(double(frame)))), y)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(wave->selection()->state().range.start - frame) < 2000; }, kDesktopTimeoutMs))
            << "the click did not put the caret near frame " << frame;
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }, kDesktopTimeoutMs)) << "the click left the keys elsewhere";
    };
    const auto added = [&](qsizetype count) { return QTest::qWaitFor([&] { return markers().size() == count; }, kDesktopTimeoutMs); };
    placeCaret(0.2);
    ASSERT_TRUE(pressKey("m"));
    ASSERT_TRUE(added(1));
    placeCaret(0.4);
    ASSERT_TRUE(clickAt(addCue, addCue->rect().center()));
    ASSERT_TRUE(added(2));
    placeCaret(0.6);
    ASSERT_TRUE(pressKey("m"));
    ASSERT_TRUE(added(3));
    shot(QStringLiteral("editor-three"));
    EXPECT_EQ(namesInTimeOrder(markers()), (QStringList{"Marker 01", "Marker 02", "Marker 03"}));

    // The middle one chosen in the panel's list and deleted: the next one made does not take
    // the name the last still has.
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 3; }, kDesktopTimeoutMs));
    ASSERT_TRUE(clickAt(table->viewport(), table->visualItemRect(table->item(1, 0)).center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return remove->isEnabled(); }, kDesktopTimeoutMs));
    ASSERT_TRUE(clickAt(remove, remove->rect().center()));
    ASSERT_TRUE(added(2));
    placeCaret(0.8);
    ASSERT_TRUE(pressKey("m"));
    ASSERT_TRUE(added(3)) << "focus on \""
                          << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                          : std::string())
                          << "\", last message \"" << window->lastToast().toStdString() << "\"";
    shot(QStringLiteral("editor-after-delete"));
    EXPECT_EQ(namesInTimeOrder(markers()), (QStringList{"Marker 01", "Marker 03", "Marker 04"}));

    // A session: two markers from the ruler's menu at a third and two thirds of its width, and
    // one by M at the playhead after a click on the ruler.
    ASSERT_TRUE(window->openFiles({mix}));
    services::SessionItem *session = window->session()->activeSessionItem();
    ASSERT_TRUE(session);
    QWidget *ruler = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        ruler = window->findChild<QWidget *>(QStringLiteral("multitrack.ruler"));
        return ruler && ruler->isVisible();
    }, kDesktopTimeoutMs));
    const auto sessionMarkers = [session] { return session->session()->data()->markers; };
    for (const double at : {1.0 / 3.0, 2.0 / 3.0}) {
        const qsizetype before = sessionMarkers().size();
        MenuAnswer answer(QStringLiteral("ruler.addMarker"));
        ASSERT_TRUE(clickAt(ruler, QPoint(int(ruler->width() * at), ruler->height() / 2), 3));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sessionMarkers().size() == before + 1; }, kDesktopTimeoutMs))
            << "the ruler's menu did not add a marker";
        EXPECT_TRUE(answer.clicked());
    }
    ASSERT_TRUE(clickAt(ruler, QPoint(ruler->width() / 2, ruler->height() / 2)));
    window->activateWindow();
    ASSERT_TRUE(waitForActive(window.get()));
    const qsizetype before = sessionMarkers().size();
    ASSERT_TRUE(pressKey("m"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sessionMarkers().size() == before + 1; }, kDesktopTimeoutMs));
    shot(QStringLiteral("session-three"));
    QStringList names = namesInTimeOrder(sessionMarkers());
    names.sort();
    EXPECT_EQ(names, (QStringList{"Marker 01", "Marker 02", "Marker 03"}));
}

} // namespace cv::test
