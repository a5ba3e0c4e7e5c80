// The Levels panel over hand-made meters and over the engine playing a tone sox made: the
// bars, hold, clip indicators and readouts against levels worked out by hand and measured by
// sox, the range snapping, the options menu, and the settings kept across a restart.

#include "AnalysisRig.h"
#include "LiveEngine.h"
#include "services/Preferences.h"
#include "support/ExternalTools.h"
#include "ui/kit/Theme.h"
#include "ui/panels/analysis/LevelsBars.h"
#include "ui/panels/analysis/LevelsPanel.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QToolButton>

using namespace cv;
using cv::ui::panels::LevelsBars;
using cv::ui::panels::LevelsPanel;

TEST(LevelsBars, RangesSnapToTheNearestAllowedOne)
{
    const struct {
        int stored;
        int range;
    } cases[] = {{50, 48}, {54, 60}, {66, 60}, {24, 24}, {0, 24}, {100, 96}, {108, 96}, {500, 120}, {-7, 24}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(LevelsBars::snapRange(c.stored), c.range);
    }
}

TEST(LevelsBars, ShowsTheMetersLevelsHoldAndClips)
{
    test::HandMadeEngine engine;
    LevelsBars bars;
    bars.resize(400, 60);
    bars.show();
    // Without a meter in input mode: no bars and "No input"; in output mode without an
    // engine two empty channels.
    bars.setMeterInput(true);
    EXPECT_EQ(bars.shownChannels(), 0);
    bars.setMeterInput(false);
    ASSERT_EQ(bars.shownChannels(), 2);
    EXPECT_EQ(bars.readout(0), QStringLiteral("-inf"));

    // A half-scale block: peak and RMS 20 log10(0.5) = -6.02 dB, read -6.0; then clips.
    engine::TrackMeter &master = *engine.record.masterMeter;
    test::HandMadeEngine::meter(master, 0.5f, 14400); // 300 ms fills the RMS window
    bars.pollMeters();
    EXPECT_EQ(bars.readout(0), QStringLiteral("-6.0"));
    EXPECT_FALSE(bars.clipLit(0));
    ASSERT_TRUE(bars.labelsShown());
    const QImage shot = bars.grab().toImage();
    const QRect bar = bars.barRect(1);
    const int y = bar.center().y();
    EXPECT_EQ(QColor(shot.pixel(bars.xOf(-6.02) + 3, y)), ui::Theme::color(ui::Theme::histogramBackground));
    // Left of -12 dB the RMS bar in the full green, left of the hold mark (at -6.02) the
    // -12..-3 zone in full yellow.
    EXPECT_EQ(QColor(shot.pixel(bars.xOf(-20.0), y)), ui::Theme::color(ui::Theme::success));
    EXPECT_EQ(QColor(shot.pixel(bars.xOf(-8.0), y)), ui::Theme::color(ui::Theme::warning));

    test::HandMadeEngine::meter(master, 1.0f, 480);
    bars.pollMeters();
    EXPECT_TRUE(bars.clipLit(0));
    EXPECT_EQ(bars.readout(1), QStringLiteral("0.0"));
    // A press on the clip box resets: the indicator stays dark until new clips come.
    QTest::mouseClick(&bars, Qt::LeftButton, {}, bars.clipRect(0).center());
    EXPECT_FALSE(bars.clipLit(0));
    EXPECT_EQ(master.read(0).resetRequest, 1);
    test::HandMadeEngine::meter(master, 0.25f, 480);
    bars.pollMeters();
    EXPECT_FALSE(bars.clipLit(0));
    EXPECT_EQ(master.read(0).overs, 0);
    test::HandMadeEngine::meter(master, -1.0f, 480);
    bars.pollMeters();
    EXPECT_TRUE(bars.clipLit(0));

    // A mono meter is one bar; the input meter in input mode.
    engine.input = std::make_shared<engine::TrackMeter>(1, 48000.0);
    bars.setMeterInput(true);
    EXPECT_EQ(bars.shownChannels(), 1);
    engine.input = std::make_shared<engine::TrackMeter>(12, 48000.0);
    bars.pollMeters();
    EXPECT_EQ(bars.shownChannels(), 8);
}

TEST(LevelsBars, NarrowOrLowBarsHaveNoLabels)
{
    test::HandMadeEngine engine;
    LevelsBars bars;
    for (const QSize size : {QSize(170, 80), QSize(400, 14)}) { // 14: two bars of 6 pixels
        bars.resize(size);
        bars.show();
        QCoreApplication::processEvents();
        EXPECT_FALSE(bars.labelsShown()) << size.width() << "x" << size.height();
    }
}

// Before a play the bars show the layout of the file in front, not the layout the master's
// meter keeps from what played last (a mono file); while something plays they are the meter's.
TEST(LevelsPanel, BeforeAPlayTheBarsShowTheLayoutOfTheFileInFront)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is needed";
    test::AnalysisRig rig;
    const QString stereo = rig.path(QStringLiteral("stereo.wav"));
    const QString mono = rig.path(QStringLiteral("mono.wav"));
    test::soxMake(stereo, 48000, 2, {QStringLiteral("synth"), QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("440")});
    test::soxMake(mono, 48000, 1, {QStringLiteral("synth"), QStringLiteral("0.2"), QStringLiteral("sine"), QStringLiteral("440")});
    test::HandMadeEngine engine;
    engine.record.masterMeter = std::make_shared<engine::TrackMeter>(1, 48000.0);
    LevelsPanel panel(&rig.window);
    panel.attach(rig.services);
    LevelsBars *bars = panel.bars();
    panel.widget()->resize(440, 60);
    panel.widget()->show();

    services::WaveItem *stereoItem = rig.openWave(stereo);
    ASSERT_TRUE(stereoItem);
    EXPECT_EQ(bars->shownChannels(), 2);
    engine.running = true;
    bars->pollMeters();
    EXPECT_EQ(bars->shownChannels(), 1) << "while it plays, the meter's own layout";
    engine.running = false;
    bars->pollMeters();
    EXPECT_EQ(bars->shownChannels(), 2);

    services::WaveItem *monoItem = rig.openWave(mono);
    ASSERT_TRUE(monoItem);
    EXPECT_EQ(bars->shownChannels(), 1);
    rig.session->setActiveItem(stereoItem);
    EXPECT_EQ(bars->shownChannels(), 2);
}

TEST(LevelsPanel, ReadsTheToneSoxMadeAndKeepsItsOptions)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is needed";
    test::AnalysisRig rig;
    const QString tone = rig.path(QStringLiteral("tone.wav"));
    test::soxMake(tone, 48000, 2, {QStringLiteral("synth"), QStringLiteral("4"), QStringLiteral("sine"),
                                   QStringLiteral("997"), QStringLiteral("vol"), QStringLiteral("-12dB")});
    const double soxPeak = test::soxStats(tone)[QStringLiteral("Pk lev dB")].value(0);
    {
        auto *panel = new LevelsPanel(&rig.window);
        panel->attach(rig.services);
        LevelsBars *bars = panel->bars();
        panel->widget()->resize(440, 60);
        panel->widget()->show();
        test::PlayedEngine engine;
        ASSERT_TRUE(engine.playback.play(tone, 48000, 2));
        engine.play(1.0);
        EXPECT_EQ(bars->readout(0), QString::number(soxPeak, 'f', 1));
        EXPECT_EQ(bars->readout(1), QString::number(soxPeak, 'f', 1));

        // The options menu: a range, RMS off; the input toggle.
        ui::panels::DialogHooks &hooks = ui::panels::dialogHooks();
        QStringList choices{QStringLiteral("levelsRange96"), QStringLiteral("levelsShowRms")};
        hooks.chooseMenuAction = [&choices](QMenu *menu) -> QAction * {
            EXPECT_EQ(menu->objectName(), QStringLiteral("levelsMenu"));
            return menu->findChild<QAction *>(choices.takeFirst());
        };
        for (int i = 0; i < 2; ++i) {
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), bars->mapToGlobal(QPoint(10, 10)));
            QCoreApplication::sendEvent(bars, &event);
        }
        test::AnswerHooks::install();
        EXPECT_EQ(bars->range(), 96);
        EXPECT_FALSE(bars->showRms());
        panel->widget()->findChild<QToolButton *>(QStringLiteral("levelsInputToggle"))->click();
        EXPECT_TRUE(bars->meterInput());
        EXPECT_EQ(bars->shownChannels(), 0); // the engine has no input meter hook
        delete panel;
    }
    // A restart: a new session reads the same settings file.
    rig.session.reset();
    rig.session = std::make_unique<services::Session>();
    rig.services.session = rig.session.get();
    services::Preferences *prefs = rig.session->preferences();
    EXPECT_EQ(prefs->value(QStringLiteral("panels/levels/rangeDb")).toInt(), 96);
    LevelsPanel again(&rig.window);
    again.attach(rig.services);
    EXPECT_EQ(again.bars()->range(), 96);
    EXPECT_FALSE(again.bars()->showRms());
    EXPECT_TRUE(again.bars()->showPeakHold());
    EXPECT_TRUE(again.bars()->meterInput());
    prefs->setValue(QStringLiteral("panels/levels/meterInput"), false);
    prefs->setValue(QStringLiteral("panels/levels/rangeDb"), 60);
    prefs->setValue(QStringLiteral("panels/levels/showRms"), true);
}
