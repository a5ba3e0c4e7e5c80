// The editor hub: its state read from the settings on attach and published as "cv."
// properties, every change written back and published, restored by the next hub; the tool
// kept in step with the UI state both ways; hover and hints; times in the display format.

#include "EditorFixture.h"

#include "model/Session.h"
#include "services/SessionItem.h"
#include "ui/editor/Hub.h"
#include "ui/editor/Transport.h"
#include "ui/kit/PropertyBus.h"

#include <QDynamicPropertyChangeEvent>
#include <QSettings>
#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace cv;
using cv::ui::editor::AmplitudeScale;
using cv::ui::editor::Hub;
namespace bus = cv::ui::bus;

namespace {

// The names of the "cv." properties written on an object, in order.
class PropertyLog : public QObject
{
public:
    explicit PropertyLog(QObject *target) { target->installEventFilter(this); }
    QList<QByteArray> names;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        const QByteArray name = bus::changedName(event);
        if (!name.isEmpty())
            names.append(name);
        return false;
    }
};

// What settings.ini holds under a key, read past the services.
QVariant stored(const test::EditorFixture &f, const QString &key)
{
    QSettings ini(f.settingsFile(), QSettings::IniFormat);
    return ini.value(key);
}

} // namespace

TEST(EditorHub, PublishesItsDefaultsOnAttachAndKeepsTheToolInStepWithTheUiState)
{
    test::EditorFixture f;
    Hub hub;
    QSignalSpy ready(&hub, &Hub::contextReady);
    hub.attach(f.services());
    ASSERT_TRUE(hub.isAttached());
    ASSERT_TRUE(hub.transport());
    EXPECT_EQ(ready.count(), 1);

    EXPECT_EQ(f.uiState.toolId(), QStringLiteral("time-selection"));
    EXPECT_EQ(hub.toolId(), QStringLiteral("time-selection"));
    EXPECT_EQ(bus::activeTool.get(&f.uiState), QStringLiteral("timeSelection"));
    EXPECT_EQ(bus::timeFormat.get(&f.uiState), 0);
    EXPECT_EQ(bus::snap.get(&f.uiState), true);
    EXPECT_EQ(bus::spectralVisible.get(&f.uiState), false);
    EXPECT_EQ(bus::ampScale.get(&f.uiState), 0);
    EXPECT_EQ(bus::hoverFrame.get(&f.uiState), -1);
    EXPECT_EQ(bus::hoverFrequency.get(&f.uiState), -1.0);

    QSignalSpy tool(&hub, &Hub::toolChanged);
    hub.setTool(QStringLiteral("razor"));
    EXPECT_EQ(f.uiState.toolId(), QStringLiteral("razor"));
    EXPECT_EQ(bus::activeTool.get(&f.uiState), QStringLiteral("razor"));
    // A tool chosen elsewhere (the multitrack view) reaches the hub through the UI state.
    f.uiState.setTool(QStringLiteral("hand"));
    EXPECT_EQ(hub.toolId(), QStringLiteral("hand"));
    EXPECT_EQ(bus::activeTool.get(&f.uiState), QStringLiteral("hand"));
    hub.setTool(QStringLiteral("hand"));
    hub.setTool(QString());
    EXPECT_EQ(tool.count(), 2);

    // A second attach, with the same services or others, changes nothing.
    test::EditorFixture other;
    hub.attach(other.services());
    hub.attach(f.services());
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(hub.services().session, f.session.get());
}

TEST(EditorHub, WritesEveryChangeToTheSettingsAndTheBusAndANewHubRestoresIt)
{
    test::EditorFixture f;
    {
        Hub hub;
        hub.attach(f.services());
        PropertyLog log(&f.uiState);
        QSignalSpy format(&hub, &Hub::timeFormatChanged);
        QSignalSpy snap(&hub, &Hub::snapChanged);
        QSignalSpy spectral(&hub, &Hub::spectralVisibleChanged);
        QSignalSpy amp(&hub, &Hub::ampScaleChanged);

        hub.setTimeFormat(3);
        hub.setAmpScale(AmplitudeScale::SampleValues);
        hub.setSnapEnabled(false);
        hub.setSpectralVisible(true);
        // Values already held change nothing and are announced nowhere.
        hub.setTimeFormat(3);
        hub.setAmpScale(AmplitudeScale::SampleValues);
        hub.setSnapEnabled(false);
        hub.setSpectralVisible(true);

        EXPECT_EQ(format.count(), 1);
        EXPECT_EQ(amp.count(), 1);
        EXPECT_EQ(snap.count(), 1);
        ASSERT_EQ(spectral.count(), 1);
        EXPECT_EQ(spectral.at(0).at(0).toBool(), true);
        EXPECT_EQ(log.names, (QList<QByteArray>{"cv.timeFormat", "cv.editor.ampScale", "cv.snap", "cv.spectralVisible"}));
        EXPECT_EQ(bus::timeFormat.get(&f.uiState), 3);
        EXPECT_EQ(f.uiState.timeFormat(), ui::UiState::Smpte);
        EXPECT_EQ(bus::ampScale.get(&f.uiState), 2);
        EXPECT_EQ(bus::snap.get(&f.uiState), false);
        EXPECT_EQ(bus::spectralVisible.get(&f.uiState), true);

        hub.setTimeFormat(6);
        EXPECT_EQ(f.uiState.timeFormat(), ui::UiState::BarsBeats);
        EXPECT_EQ(bus::timeFormat.get(&f.uiState), 6);
    }
    EXPECT_EQ(stored(f, QStringLiteral("time/format")).toInt(), 6);
    EXPECT_EQ(stored(f, QStringLiteral("editor/ampScale")).toInt(), 2);
    EXPECT_EQ(stored(f, QStringLiteral("editor/snap/enabled")).toBool(), false);
    EXPECT_EQ(stored(f, QStringLiteral("editor/spectral/visible")).toBool(), true);

    // The next run: another services Session over the same settings, another UI state.
    f.session = std::make_unique<services::Session>();
    ui::UiState fresh;
    ui::panels::EditorServices services = f.services();
    services.uiState = &fresh;
    Hub next;
    next.attach(services);
    EXPECT_EQ(next.timeFormat(), 6);
    EXPECT_EQ(next.ampScale(), AmplitudeScale::SampleValues);
    EXPECT_FALSE(next.snapEnabled());
    EXPECT_TRUE(next.spectralVisible());
    EXPECT_EQ(bus::timeFormat.get(&fresh), 6);
    EXPECT_EQ(fresh.timeFormat(), ui::UiState::BarsBeats);
    EXPECT_EQ(bus::ampScale.get(&fresh), 2);
    EXPECT_EQ(bus::snap.get(&fresh), false);
    EXPECT_EQ(bus::spectralVisible.get(&fresh), true);
}

TEST(EditorHub, AStoredAmplitudeScaleOutsideItsRangeLoadsClamped)
{
    const struct {
        int stored;
        int loaded;
    } cases[] = {{7, 3}, {-2, 0}, {1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        test::EditorFixture f;
        {
            QSettings ini(f.settingsFile(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("editor/ampScale"), c.stored);
        }
        f.session = std::make_unique<services::Session>();
        Hub hub;
        hub.attach(f.services());
        EXPECT_EQ(int(hub.ampScale()), c.loaded);
        EXPECT_EQ(bus::ampScale.get(&f.uiState), c.loaded);
    }
}

TEST(EditorHub, BooleanSettingsAreWrittenWhenTheStoreDiffersAlsoForAMissingKey)
{
    test::EditorFixture f;
    Hub hub;
    // Before attach there is no store: the default comes back, nothing is written.
    EXPECT_TRUE(hub.boolSetting(ui::editor::setting::snapMarkers, true));
    hub.setBoolSetting(ui::editor::setting::snapRuler, true);
    hub.attach(f.services());
    EXPECT_FALSE(stored(f, QStringLiteral("editor/snap/ruler")).isValid());

    // False is the usual default of the ruler snap, yet a fresh store gets the key.
    hub.setBoolSetting(ui::editor::setting::snapRuler, false);
    ASSERT_TRUE(stored(f, QStringLiteral("editor/snap/ruler")).isValid());
    EXPECT_FALSE(stored(f, QStringLiteral("editor/snap/ruler")).toBool());
    EXPECT_FALSE(hub.boolSetting(ui::editor::setting::snapRuler, true));
    hub.setBoolSetting(ui::editor::setting::snapZeroCrossings, true);
    EXPECT_TRUE(hub.boolSetting(ui::editor::setting::snapZeroCrossings, false));
}

TEST(EditorHub, HoverAndHintsArePublishedOnlyWhenTheyChange)
{
    test::EditorFixture f;
    Hub hub;
    // Without a UI state nothing is stored or published.
    hub.setStatusHint(QStringLiteral("early"));
    EXPECT_TRUE(hub.statusHint().isEmpty());
    hub.attach(f.services());
    PropertyLog log(&f.uiState);

    hub.setHover(100, 440.0);
    hub.setHover(100, 880.0); // same frame: only the frequency
    hub.setHover(100, 880.0); // nothing
    const double nan = std::numeric_limits<double>::quiet_NaN();
    hub.setHover(100, nan);
    hub.setHover(100, nan); // a NaN differs from everything, itself too
    hub.setStatusHint(QStringLiteral("Drag to select"));
    hub.setStatusHint(QStringLiteral("Drag to select"));
    EXPECT_EQ(log.names, (QList<QByteArray>{"cv.hoverFrame", "cv.hoverFrequency", "cv.hoverFrequency",
                                            "cv.hoverFrequency", "cv.hoverFrequency", "cv.statusHint"}));
    EXPECT_EQ(bus::hoverFrame.get(&f.uiState), 100);
    EXPECT_TRUE(std::isnan(bus::hoverFrequency.value(&f.uiState, 0.0)));
    EXPECT_EQ(bus::statusHint.get(&f.uiState), QStringLiteral("Drag to select"));
}

TEST(EditorHub, FormatsAndParsesTimesInTheDisplayFormatAtTheActiveItemsRateAndTempo)
{
    test::EditorFixture f;
    Hub hub;
    // Before the context: one second at 48 kHz.
    EXPECT_EQ(hub.formatTime(48000), QStringLiteral("0:01.000"));
    hub.attach(f.services());

    services::WaveItem *wave = f.open(f.soxFile(QStringLiteral("a.wav"), 44100, 1, {"1", "sine", "440"}));
    ASSERT_TRUE(wave);
    EXPECT_EQ(hub.tempo().bpm, 120.0);
    EXPECT_EQ(hub.tempo().beatsPerBar, 4);
    EXPECT_EQ(hub.tempo().beatUnit, 4);
    EXPECT_EQ(hub.formatTime(66150), QStringLiteral("0:01.500")) << "1.5 s at the file's 44.1 kHz";
    hub.setTimeFormat(1);
    EXPECT_EQ(hub.formatTime(66150), QStringLiteral("66150"));
    bool ok = false;
    EXPECT_EQ(hub.parseTime(QStringLiteral("  1234 "), &ok), 1234);
    EXPECT_TRUE(ok);
    hub.parseTime(QStringLiteral("one"), &ok);
    EXPECT_FALSE(ok);

    // A session at 90 bpm in 3/4: a beat is 32000 frames at 48 kHz, so frame 112000 is three
    // and a half beats in: bar 2, beat 1, half a quarter note = 240 of its 480 ticks.
    services::SessionItem *multitrack = nullptr;
    ASSERT_TRUE(f.session->newSession(services::NewSessionSettings{}, &multitrack).ok);
    ASSERT_TRUE(multitrack->session()->setTempo(90.0, 3, 4));
    f.session->setActiveItem(multitrack);
    EXPECT_EQ(hub.tempo().bpm, 90.0);
    EXPECT_EQ(hub.tempo().beatsPerBar, 3);
    hub.setTimeFormat(6);
    EXPECT_EQ(hub.formatTime(112000), QStringLiteral("2:1.240"));
    EXPECT_EQ(hub.parseTime(QStringLiteral("2:1.240"), &ok), 112000);
    EXPECT_TRUE(ok);
}

TEST(EditorHub, MessagesReachTheHostOnlyWhenThereIsSomethingToSay)
{
    test::EditorFixture f;
    Hub hub;
    hub.showMessage(QStringLiteral("before"));
    hub.attach(f.services());
    hub.showMessage(QString());
    hub.showMessage(QStringLiteral("The clipboard is empty."));
    EXPECT_EQ(f.messages, QStringList{QStringLiteral("The clipboard is empty.")});
}
