// The Loudness panel: the history plot's ring, window and ticks; the live read-outs and their
// colours from a hand-made record; momentary, short-term and integrated loudness of a signal
// sox made, played on the fake device, against ffmpeg's EBU R128 filter; the offline scan of
// the file against the same; and the target kept across a restart.

#include "AnalysisRig.h"
#include "LiveEngine.h"
#include "services/Preferences.h"
#include "support/ExternalTools.h"
#include "support/Signals.h"
#include "support/WavFiles.h"
#include "support/ui/NarrowColumn.h"
#include "ui/kit/Theme.h"
#include "ui/panels/analysis/LoudnessHistoryPlot.h"
#include "ui/panels/analysis/LoudnessPanel.h"
#include "ui/panels/analysis/LoudnessView.h"
#include "ui/panels/framework/OperationBar.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

using namespace cv;
using cv::ui::panels::LoudnessHistoryPlot;
using cv::ui::panels::LoudnessPanel;
using cv::ui::panels::LoudnessView;

namespace {

QLabel *label(const QWidget *root, const char *name)
{
    return test::named<QLabel>(root, name);
}

double number(const QString &text)
{
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("(-?[0-9]+\\.[0-9])")).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : -999.0;
}

QColor textColor(const QLabel *l)
{
    return l->palette().color(QPalette::WindowText);
}

// The last momentary and short-term figures ffmpeg's ebur128 filter prints while it runs.
std::pair<double, double> ffmpegLastMomentary(const QString &path)
{
    QByteArray log;
    test::runTool(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), path,
                   QStringLiteral("-af"), QStringLiteral("ebur128"), QStringLiteral("-f"), QStringLiteral("null"),
                   QStringLiteral("-")},
                  nullptr, &log);
    const QString text = QString::fromUtf8(log);
    const QRegularExpression line(QStringLiteral("M:\\s*(-?[0-9.]+) S:\\s*(-?[0-9.]+)"));
    std::pair<double, double> last{-999.0, -999.0};
    for (auto it = line.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        last = {m.captured(1).toDouble(), m.captured(2).toDouble()};
    }
    return last;
}

} // namespace

// The legend and the target's label never share pixels: in a wide plot the legend keeps the
// top left, in the narrow, low plot of a 1280-pixel screen's column it moves out of the label's
// way, and stays inside the plot.
TEST(LoudnessHistoryPlot, TheLegendStandsClearOfTheTargetsLabel)
{
    const struct Case {
        QSize size;
        double target;
        bool atTop;
    } cases[] = {{{600, 200}, -23.0, true}, {{250, 70}, -23.0, false}, {{250, 70}, -5.0, true}, {{250, 70}, -50.0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width()) + "x" + std::to_string(c.size.height()) + " at " + std::to_string(c.target));
        LoudnessHistoryPlot plot;
        plot.resize(c.size);
        plot.setTarget(c.target);
        const QRectF area = plot.plotRect();
        const QRectF legend = plot.legendRect();
        const QRectF label = plot.horizontalMarkerLabelRect(c.target, plot.targetCaption());
        EXPECT_FALSE(legend.intersects(label));
        EXPECT_TRUE(area.contains(legend));
        EXPECT_EQ(legend.top() == area.top() + 3, c.atTop);
    }
}

TEST(LoudnessHistoryPlot, KeepsTenMinutesAndGrowsItsWindow)
{
    LoudnessHistoryPlot plot;
    plot.resize(400, 200);
    EXPECT_EQ(plot.windowSeconds(), 60.0);
    EXPECT_EQ(plot.xLabels(), QStringList({QStringLiteral("0"), QStringLiteral("-10s"), QStringLiteral("-20s"),
                                           QStringLiteral("-30s"), QStringLiteral("-40s"), QStringLiteral("-50s"),
                                           QStringLiteral("-60s")}));
    // 30 seconds fill the right half.
    plot.append(-20.0f, -21.0f, 300);
    (void)plot.grab();
    const QRectF area = plot.plotRect();
    const QPolygonF &curve = plot.momentaryCurve();
    ASSERT_FALSE(curve.isEmpty());
    EXPECT_NEAR(curve.first().x(), area.right(), 1e-9);
    EXPECT_NEAR(curve.last().x(), area.right() - area.width() * 29.9 / 60.0, 1.0);
    EXPECT_NEAR(curve.first().y(), area.bottom() - area.height() * (40.0 / 60.0), 1e-6);

    plot.append(-200.0f, -200.0f, 2700); // 5 minutes in all: silence stays below the area
    EXPECT_EQ(plot.windowSeconds(), 300.0);
    EXPECT_TRUE(plot.xLabels().contains(QStringLiteral("-5:00")));
    EXPECT_TRUE(plot.xLabels().contains(QStringLiteral("-1:00")));
    (void)plot.grab();
    EXPECT_GT(plot.momentaryCurve().first().y(), area.bottom());
    plot.append(-20.0f, -20.0f, 3001);
    EXPECT_EQ(plot.historyCount(), LoudnessHistoryPlot::kCapacity);
    EXPECT_EQ(plot.windowSeconds(), 600.0);
    // About two points per pixel column (a whole stride), whatever the history holds.
    (void)plot.grab();
    const int stride = 6000 / (2 * int(area.width()));
    EXPECT_EQ(plot.momentaryCurve().size(), (6000 + stride - 1) / stride);

    plot.setTarget(-18.5);
    EXPECT_EQ(plot.targetCaption(), QStringLiteral("Target -18.5"));
    plot.setTarget(-23.0);
    EXPECT_EQ(plot.targetCaption(), QStringLiteral("Target -23"));
}

TEST(LoudnessView, ReadsTheRecordAgainstTheTarget)
{
    test::HandMadeEngine engine;
    LoudnessView view;
    view.show();
    QLabel *integrated = label(&view, "loudnessIntegrated");
    QLabel *peak = label(&view, "loudnessTruePeak");
    EXPECT_EQ(integrated->text(), QStringLiteral("-inf LUFS"));
    EXPECT_EQ(label(&view, "loudnessRange")->text(), QStringLiteral("0.0 LU"));

    const struct {
        float integrated;
        float truePeak;
        int integratedRole;
        int peakRole;
    } cases[] = {{-22.0f, -1.0f, ui::Theme::success, ui::Theme::text},
                 {-21.9f, -0.9f, ui::Theme::error, ui::Theme::error},
                 {-24.1f, -6.0f, ui::Theme::warning, ui::Theme::text}};
    int blocks = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.integrated);
        engine.record.integratedLufs = c.integrated;
        engine.record.truePeakDb = c.truePeak;
        engine.record.momentaryLufs = -20.0f;
        engine.record.loudnessBlocks = blocks += 10;
        view.pollLive();
        EXPECT_EQ(integrated->text(), QString::number(c.integrated, 'f', 1) + QStringLiteral(" LUFS"));
        EXPECT_EQ(textColor(integrated), ui::Theme::color(c.integratedRole));
        EXPECT_EQ(textColor(peak), ui::Theme::color(c.peakRole));
    }
    EXPECT_EQ(label(&view, "loudnessMomentary")->text(), QStringLiteral("-20.0 LUFS"));
    EXPECT_EQ(view.historyPlot()->historyCount(), 30);

    // Reset: the request goes to the engine, the labels stay empty until it has restarted.
    view.findChild<QPushButton *>(QStringLiteral("loudnessReset"))->click();
    EXPECT_EQ(engine.record.loudnessResetRequests.load(), 1);
    EXPECT_EQ(view.historyPlot()->historyCount(), 0);
    EXPECT_EQ(integrated->text(), QStringLiteral("-inf LUFS"));
    view.pollLive();
    EXPECT_EQ(integrated->text(), QStringLiteral("-inf LUFS"));
    engine.record.loudnessBlocks = 1;
    view.pollLive();
    EXPECT_EQ(integrated->text(), QStringLiteral("-24.1 LUFS"));
    EXPECT_EQ(view.historyPlot()->historyCount(), 1);
    // More than 60 s of missed polls append 600 entries at once.
    engine.record.loudnessBlocks = 1000;
    view.pollLive();
    EXPECT_EQ(view.historyPlot()->historyCount(), 601);
}

TEST(LoudnessPanel, MeasuresLiveAndScannedLikeFfmpeg)
{
    if (!test::haveTool("sox") || !test::haveTool("ffmpeg"))
        GTEST_SKIP() << "sox and ffmpeg are needed";
    test::AnalysisRig rig;
    const QString quiet = rig.path(QStringLiteral("quiet.wav"));
    const QString loud = rig.path(QStringLiteral("loud.wav"));
    const QString signal = rig.path(QStringLiteral("signal.wav"));
    test::soxMake(quiet, 48000, 2, {QStringLiteral("synth"), QStringLiteral("3"), QStringLiteral("pinknoise"),
                                    QStringLiteral("vol"), QStringLiteral("-30dB")});
    test::soxMake(loud, 48000, 2, {QStringLiteral("synth"), QStringLiteral("5"), QStringLiteral("sine"),
                                   QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("-15dB")});
    int exitCode = -1;
    test::runTool(QStringLiteral("sox"), {quiet, loud, signal}, &exitCode);
    ASSERT_EQ(exitCode, 0);
    const test::ReferenceLoudness reference = test::ffmpegLoudness(signal);
    ASSERT_TRUE(reference.ok);
    const auto [momentary, shortTerm] = ffmpegLastMomentary(signal);

    rig.openWave(signal);
    auto *panel = new LoudnessPanel(&rig.window);
    panel->attach(rig.services);
    QWidget *view = panel->widget();
    view->resize(360, 480);
    view->show();
    {
        test::PlayedEngine engine;
        ASSERT_TRUE(engine.playback.play(signal, 48000, 2));
        engine.play(8.0);
        EXPECT_NEAR(number(label(view, "loudnessMomentary")->text()), momentary, 0.15);
        EXPECT_NEAR(number(label(view, "loudnessShortTerm")->text()), shortTerm, 0.15);
        EXPECT_NEAR(number(label(view, "loudnessIntegrated")->text()), reference.integratedLufs, 0.2);
        EXPECT_NEAR(number(label(view, "loudnessTruePeak")->text()), reference.truePeakDb, 0.3);
        EXPECT_GE(panel->view()->historyPlot()->historyCount(), 75);
    }

    auto *scan = view->findChild<QPushButton *>(QStringLiteral("loudnessScan"));
    ASSERT_TRUE(scan->isEnabled());
    scan->click();
    EXPECT_FALSE(scan->isEnabled());
    ASSERT_TRUE(test::waitFor([&] { return panel->scanJob() == 0; }));
    EXPECT_NEAR(number(label(view, "loudnessScanIntegrated")->text()), reference.integratedLufs, 0.1);
    // Eight seconds hold few short-term blocks, so the range is a coarse figure.
    EXPECT_NEAR(number(label(view, "loudnessScanRange")->text()), reference.rangeLu, 1.0);
    EXPECT_NEAR(number(label(view, "loudnessScanTruePeak")->text()), reference.truePeakDb, 0.2);
    EXPECT_NE(label(view, "loudnessScanSpan")->text(), QStringLiteral("Not scanned"));
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QLatin1Char('\n')).toStdString();

    // The target: "Custom..." shows the spin box, and the choice outlives a restart.
    auto *combo = test::named<QComboBox>(view, "loudnessTarget");
    combo->setCurrentIndex(4);
    emit combo->activated(4);
    EXPECT_TRUE(test::named<QDoubleSpinBox>(view, "loudnessCustomTarget")->isVisibleTo(view));
    test::named<QDoubleSpinBox>(view, "loudnessCustomTarget")->setValue(-20.5);
    delete panel;
    rig.session->closeAll([](services::OpenItem *, bool) { return services::CloseAnswer::Discard; });
    rig.session = std::make_unique<services::Session>();
    rig.services.session = rig.session.get();
    LoudnessPanel again(&rig.window);
    again.attach(rig.services);
    EXPECT_EQ(again.view()->targetCombo()->currentIndex(), 4);
    EXPECT_EQ(again.view()->target(), -20.5);
    // Stored indexes out of the list: 7 is the last entry, -3 the first.
    for (const auto &[stored, index] : {std::pair{7, 4}, std::pair{-3, 0}}) {
        rig.session->preferences()->setValue(QStringLiteral("panels/loudness/targetPreset"), stored);
        LoudnessPanel fresh(&rig.window);
        fresh.attach(rig.services);
        EXPECT_EQ(fresh.view()->targetCombo()->currentIndex(), index);
    }
    rig.session->preferences()->setValue(QStringLiteral("panels/loudness/targetPreset"), 0);
}

// In the narrowest side column, 250 pixels inside a dock's scroll area, the panel lays its rows
// out for it in each state: a preset target, a scan's bar, "Custom..." with its box, and a
// scan's figures. With the box, the Reset button goes under the target (in one row they asked
// some 290 pixels: the column scrolled sideways, Reset showed as "Re" and the plot's "Target"
// label stood cut); the bar's text and progress asked some 320, the figures two by two cut
// "Integrated: -20.0 LUFS". In a column of 420 the target's row stands in one line.
TEST(LoudnessPanel, RowsAreLaidOutForANarrowColumn)
{
    test::AnalysisRig rig;
    const QString tone = rig.path(QStringLiteral("tone.wav"));
    const std::vector<float> sine = test::sine(997.0, 48000, 48000 * 8, -20.0);
    ASSERT_TRUE(test::writeFloatWav(tone, {sine, sine}, 48000));
    rig.openWave(tone);
    LoudnessPanel panel(&rig.window);
    panel.attach(rig.services);
    test::ColumnArea area(panel.widget());
    auto *target = test::named<QComboBox>(area.get(), "loudnessTarget");
    auto *reset = test::named<QPushButton>(area.get(), "loudnessReset");
    const auto middle = [&](const QWidget *widget) { return widget->mapTo(area->widget(), QPoint(0, widget->height() / 2)).y(); };
    ASSERT_NO_FATAL_FAILURE(test::expectRowsWithin(area.get(), 250, "loudness, preset target"));
    // The bar a scan shows, held in view as long as the state is measured.
    panel.view()->operationBar()->start(-1, QStringLiteral("Measuring loudness"));
    ASSERT_NO_FATAL_FAILURE(test::expectRowsWithin(area.get(), 250, "loudness, scanning"));
    panel.view()->operationBar()->start(0, QString());
    // "Custom..." as a user picks it, the last entry by the keyboard.
    target->setFocus();
    QTest::keyClick(target, Qt::Key_End);
    ASSERT_EQ(target->currentIndex(), 4);
    ASSERT_TRUE(test::named<QDoubleSpinBox>(area.get(), "loudnessCustomTarget")->isVisible());
    ASSERT_NO_FATAL_FAILURE(test::expectRowsWithin(area.get(), 250, "loudness, custom target"));
    EXPECT_GT(middle(reset), middle(target) + target->height() / 2) << "Reset beside the target's box";
    test::named<QPushButton>(area.get(), "loudnessScan")->click();
    ASSERT_TRUE(test::waitFor([&] { return panel.scanJob() == 0; }));
    ASSERT_NE(label(area.get(), "loudnessScanSpan")->text(), QStringLiteral("Not scanned"));
    ASSERT_NO_FATAL_FAILURE(test::expectRowsWithin(area.get(), 250, "loudness, custom target, scanned"));
    ASSERT_NO_FATAL_FAILURE(test::expectRowsWithin(area.get(), 420, "loudness, custom target, scanned"));
    EXPECT_EQ(middle(reset), middle(target)) << "Reset under the target in a wide column";
}

// Float audio far above full scale: a stereo 997 Hz sine at +25 dBFS is +25 LUFS by the
// standard's calibration (a 0 dBFS sine in both channels reads 0 LUFS) and +25 dBTP, as the
// scan of the file reads it. (What plays is what the device takes, within full scale.)
TEST(LoudnessPanel, ScansFloatAudioAboveFullScale)
{
    test::AnalysisRig rig;
    const QString hot = rig.path(QStringLiteral("hot.wav"));
    const std::vector<float> sine = test::sine(997.0, 48000, 48000 * 8, 25.0);
    ASSERT_TRUE(test::writeFloatWav(hot, {sine, sine}, 48000));
    rig.openWave(hot);
    LoudnessPanel panel(&rig.window);
    panel.attach(rig.services);
    test::named<QPushButton>(panel.widget(), "loudnessScan")->click();
    ASSERT_TRUE(test::waitFor([&] { return panel.scanJob() == 0; }));
    EXPECT_NEAR(number(label(panel.widget(), "loudnessScanIntegrated")->text()), 25.0, 0.1);
    EXPECT_NEAR(number(label(panel.widget(), "loudnessScanTruePeak")->text()), 25.0, 0.1);
}
