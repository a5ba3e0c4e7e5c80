// The Phase Meter: the correlation bar's easing, text and marker, the scope's geometry and
// orientations, both fed by hand-made records and by the fake device playing in-phase,
// out-of-phase and uncorrelated signals sox made; and the mode kept across a restart.

#include "AnalysisRig.h"
#include "LiveEngine.h"
#include "services/Preferences.h"
#include "support/ExternalTools.h"
#include "ui/kit/SegmentedControl.h"
#include "ui/kit/Theme.h"
#include "ui/panels/analysis/PhaseCorrelationBar.h"
#include "ui/panels/analysis/PhasePanel.h"
#include "ui/panels/analysis/PhaseScope.h"

#include <cmath>

using namespace cv;
using cv::ui::panels::PhaseCorrelationBar;
using cv::ui::panels::PhasePanel;
using cv::ui::panels::PhaseScope;

TEST(PhaseCorrelationBar, EasesToTheEnginesValue)
{
    test::HandMadeEngine engine;
    PhaseCorrelationBar bar;
    bar.resize(300, 36);
    const struct {
        float correlation;
        const char *text;
    } cases[] = {{1.0f, "+1.00"}, {-1.0f, "-1.00"}, {0.85f, "+0.85"}, {-0.3f, "-0.30"}, {-0.004f, "0.00"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        engine.record.correlation = c.correlation;
        bar.pollCorrelation();
        EXPECT_NEAR(bar.shownValue(), 0.0, 2.0); // one tick moves 30 % of the way only
        for (int t = 0; t < 60; ++t)
            bar.pollCorrelation();
        EXPECT_EQ(bar.shownValue(), double(c.correlation));
        EXPECT_EQ(bar.valueText(), QLatin1String(c.text));
        // The marker: 3 pixels wide at (value + 1) / 2 of the bar, kept inside it.
        const QImage shot = bar.grab().toImage();
        const QRect r = bar.barRect();
        const int x = std::clamp(int((c.correlation + 1.0) * 0.5 * r.width() + r.left() + 0.5) - 1, r.left(),
                                 r.left() + r.width() - 3);
        EXPECT_EQ(QColor(shot.pixel(x + 1, r.center().y())), ui::Theme::color(ui::Theme::textBright));
    }
}

TEST(PhaseScope, PlacesThePointsInItsSquare)
{
    test::HandMadeEngine engine;
    PhaseScope scope;
    scope.resize(30, 200);
    EXPECT_EQ(scope.scopeRect(), QRectF(2, 87, 26, 26));
    scope.resize(10, 10);
    EXPECT_EQ(scope.scopeRect().width(), 20.0);

    // A mono master shows no dots however the blocks come.
    engine.record.masterMeter = std::make_shared<engine::TrackMeter>(1, 48000.0);
    const std::vector<float> left(64, 0.5f);
    engine.record.feedStereo(left.data(), left.data(), 64);
    scope.resize(200, 200);
    scope.show();
    ASSERT_TRUE(test::tick());
    EXPECT_TRUE(scope.monoMaster());
    EXPECT_EQ(scope.pointCount(), 0);
}

TEST(PhasePanel, ReadsInPhaseOutOfPhaseAndUncorrelatedSignals)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is needed";
    test::AnalysisRig rig;
    const struct {
        const char *name;
        QStringList effects;
        double correlation;
        double tolerance;
    } cases[] = {
        {"inPhase", {QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("500"),
                     QStringLiteral("vol"), QStringLiteral("-6dB")}, 1.0, 1e-3},
        {"outOfPhase", {QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("sine"), QStringLiteral("500"),
                        QStringLiteral("vol"), QStringLiteral("-6dB"), QStringLiteral("remix"), QStringLiteral("1"),
                        QStringLiteral("1v-1")}, -1.0, 1e-3},
        // Two noises of their own (sox gives every channel the same noise of one kind).
        {"uncorrelated", {QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("whitenoise"),
                          QStringLiteral("pinknoise"), QStringLiteral("vol"), QStringLiteral("-6dB")}, 0.0, 0.1},
    };
    auto *panel = new PhasePanel(&rig.window);
    panel->attach(rig.services);
    panel->widget()->resize(300, 360);
    panel->widget()->show();
    PhaseScope *scope = panel->scope();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = rig.path(QLatin1String(c.name) + QStringLiteral(".wav"));
        test::soxMake(path, 48000, 2, c.effects);
        test::PlayedEngine engine;
        ASSERT_TRUE(engine.playback.play(path, 48000, 2));
        engine.play(2.0);
        for (int t = 0; t < 40; ++t)
            panel->correlationBar()->pollCorrelation();
        EXPECT_NEAR(panel->correlationBar()->shownValue(), c.correlation, c.tolerance);
        ASSERT_GT(scope->pointCount(), 0);
        // Lissajous: in phase lies on the vertical axis, out of phase on the horizontal one.
        const QPointF centre = scope->scopeRect().center();
        for (int i = 0; i < scope->pointCount() && c.correlation != 0.0; ++i) {
            const QPointF p = scope->pixelPoint(i);
            EXPECT_NEAR(c.correlation > 0 ? p.x() : p.y(), c.correlation > 0 ? centre.x() : centre.y(), 0.05);
        }
    }

    // The mode, by the segment the user picks; stored, and read again after a restart.
    auto *mode = test::named<ui::SegmentedControl>(panel->widget(), "phaseMode");
    mode->select(1);
    EXPECT_TRUE(scope->midSide());
    EXPECT_EQ(rig.session->preferences()->value(QStringLiteral("panels/phase/mode")).toInt(), 1);
    delete panel;
    rig.session = std::make_unique<services::Session>();
    rig.services.session = rig.session.get();
    {
        PhasePanel again(&rig.window);
        again.attach(rig.services);
        EXPECT_TRUE(again.scope()->midSide());
    }
    rig.session->preferences()->setValue(QStringLiteral("panels/phase/mode"), 5);
    PhasePanel fifth(&rig.window);
    fifth.attach(rig.services);
    EXPECT_FALSE(fifth.scope()->midSide());
    rig.session->preferences()->setValue(QStringLiteral("panels/phase/mode"), 0);
}
