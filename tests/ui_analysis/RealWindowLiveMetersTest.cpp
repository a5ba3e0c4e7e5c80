// The four live panels (Levels, Loudness, Phase Meter, Frequency Analysis) in one real window
// on a virtual display while the fake device plays a stereo signal sox made, grabbed from the
// screen into PNGs in the build folder, and driven by mouse clicks on the shown window.

#include "AnalysisRig.h"
#include "LiveEngine.h"
#include "services/Preferences.h"
#include "support/ExternalTools.h"
#include "support/ScreenGrab.h"
#include "support/ui/AppThemeGuard.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Theme.h"
#include "ui/panels/analysis/FrequencyPanel.h"
#include "ui/panels/analysis/FrequencyPlot.h"
#include "ui/panels/analysis/LevelsBars.h"
#include "ui/panels/analysis/LevelsPanel.h"
#include "ui/panels/analysis/LoudnessPanel.h"
#include "ui/panels/analysis/PhasePanel.h"
#include "ui/panels/analysis/PhaseScope.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QToolButton>

using namespace cv;

namespace {

using LiveMetersRealWindow = test::ThemedTest;

} // namespace

TEST_F(LiveMetersRealWindow, FourPanelsDuringPlayback)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is needed";
    test::AnalysisRig rig;
    const QString path = rig.path(QStringLiteral("stereo.wav"));
    test::soxMake(path, 48000, 2, {QStringLiteral("synth"), QStringLiteral("6"), QStringLiteral("sine"),
                                   QStringLiteral("440"), QStringLiteral("sine"), QStringLiteral("660"),
                                   QStringLiteral("vol"), QStringLiteral("-8dB")});
    rig.openWave(path);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Live meters"));
    auto *grid = new QGridLayout(&window);
    ui::panels::LevelsPanel levels(&rig.window);
    ui::panels::LoudnessPanel loudness(&rig.window);
    ui::panels::PhasePanel phase(&rig.window);
    ui::panels::FrequencyPanel frequency(&rig.window);
    for (ui::panels::PanelBase *panel : std::initializer_list<ui::panels::PanelBase *>{&levels, &loudness, &phase, &frequency})
        panel->attach(rig.services);
    test::named<QCheckBox>(frequency.widget(), "frequencyLiveUpdate")->setChecked(false);
    grid->addWidget(loudness.widget(), 0, 0);
    grid->addWidget(phase.widget(), 0, 1);
    grid->addWidget(frequency.widget(), 0, 2);
    grid->addWidget(levels.widget(), 1, 0, 1, 3);
    grid->setRowStretch(0, 1);
    window.resize(1200, 640);
    window.show();
    ASSERT_TRUE(test::waitForWindowManager(&window));

    test::PlayedEngine engine;
    ASSERT_TRUE(engine.playback.play(path, 48000, 2));
    engine.play(3.0);
    const QString folder = test::screenshotFolder("WL_ANALYSIS_SHOTS", QStringLiteral("analysis-screens"));
    const QImage shot = test::grabSettled(&window, folder + QStringLiteral("/live-meters-playing.png"));

    // The left channel's RMS (sine at -8 dBFS: -11 dB) covers -20 dB in the full green.
    ui::panels::LevelsBars *bars = levels.bars();
    const QRect bar = bars->barRect(0);
    const QPoint at = bars->mapTo(&window, QPoint(bars->xOf(-20.0), bar.center().y()));
    EXPECT_EQ(QColor(shot.pixel(at * shot.devicePixelRatio())), ui::Theme::color(ui::Theme::success));

    // Real clicks: hold the live curve, then turn the scope to Mid / Side.
    auto *hold = test::named<QToolButton>(frequency.widget(), "frequencyHold1");
    QTest::mouseClick(hold, Qt::LeftButton, {}, hold->rect().center());
    EXPECT_TRUE(frequency.plot()->holdFilled(1));
    EXPECT_TRUE(hold->isChecked());
    auto *mode = test::named<ui::SegmentedControl>(phase.widget(), "phaseMode");
    QTest::mouseClick(mode, Qt::LeftButton, {}, QPoint(mode->width() * 3 / 4, mode->height() / 2));
    EXPECT_TRUE(phase.scope()->midSide());
    engine.play(1.0);
    test::grabSettled(&window, folder + QStringLiteral("/live-meters-midside-hold.png"));
    rig.session->preferences()->setValue(QStringLiteral("panels/phase/mode"), 0);
    for (const char *key : {"liveUpdate"})
        rig.session->preferences()->removeValue(QStringLiteral("panels/frequency/") + QLatin1String(key));
}
