/*
 * Drives the Diagnostics panel through its own widgets against a take whose click, clipping and
 * silence sit at known frames, then checks the findings, the resulting audio and the undo list.
 * The synthesised samples go through a float WAV into an open item; the panel scans that item as a
 * pending job, lists what it finds, and repairs, marks or deletes it in the document. A scan has
 * to end before its findings are read, and a repair before samples are compared. Further tests
 * cover the settings pages, the hints shown when nothing can be scanned, and the dropping of
 * results once the action or the file changes.
 */
#include "AnalysisRig.h"

#include "model/WaveData.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/SessionItem.h"
#include "ui/kit/PropertyBus.h"
#include "ui/panels/analysis/DiagnosticsPanel.h"
#include "ui/panels/analysis/StatisticsWindow.h"

#include "support/WavFiles.h"
#include "support/ui/ColumnsAcross.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace cv;
using cv::test::AnalysisRig;
using cv::ui::panels::DiagnosticsPanel;

namespace {

// At this rate the section borders below fall on whole cycles of the 440 Hz sine, so it is at zero
// on each of them: frame 24000 is 220 cycles, 48000 is 440 and 72000 is 660.
constexpr int rate = 48000;
constexpr qint64 clickFrame = 12000; // on a zero crossing of the 440 Hz sine
constexpr qint64 clippedStart = 24000;
constexpr qint64 silenceStart = 48000;
constexpr qint64 silenceEnd = 72000;
constexpr qint64 fileFrames = 96000;

// Two seconds of a 440 Hz sine at half scale with one click of +0.6 at 0.25 s, the sine at
// 1.5 times full scale cut to full scale from 0.5 s, digital silence from 1 s and the sine
// again from 1.5 s.
std::vector<float> faultyTake()
{
    std::vector<float> samples(fileFrames);
    // In the overdriven part the cut applies where the plain sine exceeds 2/3 in size, a little
    // over half of each cycle, so every half cycle gets one wide flat top.
    for (qint64 i = 0; i < fileFrames; ++i) {
        const double sine = std::sin(2.0 * std::numbers::pi * 440.0 * double(i) / rate);
        if (i >= silenceStart && i < silenceEnd)
            samples[size_t(i)] = 0.0f;
        else if (i >= clippedStart && i < silenceStart)
            samples[size_t(i)] = float(std::clamp(1.5 * sine, -1.0, 1.0));
        else
            samples[size_t(i)] = float(0.5 * sine);
    }
    // This replaces the sample rather than adding to it. After 110 whole cycles the sine is
    // practically 0 here, so writing 0.6 gives a spike of +0.6 that is one frame long.
    samples[clickFrame] = 0.6f;
    return samples;
}

// Members are destroyed in reverse order of declaration, so the panel goes while the services it
// was attached to still exist, and the hooks outlast both.
struct PanelFixture {
    test::AnswerHooks hooks;
    AnalysisRig rig;
    DiagnosticsPanel panel{nullptr};

    PanelFixture()
    {
        // The panel is sized and shown before any test runs because simulated clicks and row
        // rectangles depend on a laid-out widget.
        panel.attach(rig.services);
        panel.widget()->resize(360, 700);
        panel.widget()->show();
    }
    // The destructor's body runs before the members are destroyed, so a statistics window opened
    // by a test closes while the rig and its main window are still alive.
    ~PanelFixture() { ui::panels::closeStatisticsWindow(); }

    template<typename T>
    T *child(const char *name)
    {
        return test::named<T>(panel.widget(), name);
    }
    QTreeWidget *results() { return child<QTreeWidget>("diagnosticsResults"); }
    QString status() { return child<QLabel>("diagnosticsStatus")->text(); }
    // Writes the take as one channel and opens it. The write is checked with EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    services::WaveItem *openTake()
    {
        const QString path = rig.path(QStringLiteral("take.wav"));
        EXPECT_TRUE(test::writeFloatWav(path, {faultyTake()}, rate));
        return rig.openWave(path);
    }
    // Picks the action, presses Scan and waits for the job to end. The job id must be non-zero
    // right after the click, otherwise the wait would succeed at once without a scan. A scan that
    // finds nothing still counts as having results. A failed ASSERT leaves this helper but not the
    // test that called it.
    void scanFor(int action)
    {
        child<QComboBox>("diagnosticsEffect")->setCurrentIndex(action);
        QTest::mouseClick(child<QPushButton>("diagnosticsScan"), Qt::LeftButton);
        ASSERT_NE(panel.pendingJob(), 0);
        ASSERT_TRUE(test::waitFor([this] { return panel.pendingJob() == 0; }));
        ASSERT_TRUE(panel.hasResults()) << status().toStdString();
    }
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // tree itself. Nothing is scrolled here: the row has to be in view already.
    void clickRow(int row)
    {
        QTreeWidget *tree = results();
        const QRect rect = tree->visualItemRect(tree->topLevelItem(row));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    }
    // Waits for the item's running operation, started by the panel, to end.
    void waitForRepair(services::WaveItem *item)
    {
        ASSERT_TRUE(test::waitFor([item] { return !item->isBusy(); }));
        // Lets updates that are still queued when the item stops being busy reach the panel before
        // the caller reads its status.
        QCoreApplication::processEvents();
    }
};

// Returns the index of the first finding that covers the frame, or -1 if none does. The end is
// exclusive: a finding at 100 of length 5 covers 100 to 104. The callers use the index as a row of
// the results tree too, which relies on both having the same order.
int rowContaining(const QList<dsp::Finding> &findings, qint64 frame)
{
    for (qsizetype i = 0; i < findings.size(); ++i)
        if (findings.at(i).start <= frame && frame < findings.at(i).start + findings.at(i).length)
            return int(i);
    return -1;
}

// Frames at which two renderings differ beyond float rounding.
QList<qint64> differences(const std::vector<float> &a, const std::vector<float> &b)
{
    // Only the length common to both is compared. Frames are appended in ascending order, so
    // first() and last() of the list bound the changed region.
    QList<qint64> frames;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (std::fabs(a[i] - b[i]) > 1e-6f)
            frames.append(qint64(i));
    return frames;
}

} // namespace

// Runs the four actions one after another on the same item. Each stage works on the audio the
// previous one left, and the undo list must grow by exactly one entry per stage, so the stages
// cannot be reordered or run alone without changing the expected lists.
TEST(DiagnosticsPanel, ScansRepairsDeletesAndMarksEachAsOneUndoStep)
{
    PanelFixture f;
    services::WaveItem *item = f.openTake();
    ASSERT_NE(item, nullptr);
    const std::vector<float> original = f.rig.samples(item, 0);

    // Clicks: the one planted is listed; repairing only it touches only its neighbourhood.
    f.scanFor(DiagnosticsPanel::DeClicker);
    const int clickRow = rowContaining(f.panel.findings(), clickFrame);
    ASSERT_GE(clickRow, 0) << f.status().toStdString();
    const dsp::Finding click = f.panel.findings().at(clickRow);
    EXPECT_EQ(f.results()->topLevelItem(clickRow)->text(0), QStringLiteral("Click"));
    EXPECT_EQ(f.results()->topLevelItem(clickRow)->text(3), QStringLiteral("Mono"));
    EXPECT_TRUE(f.results()->topLevelItem(clickRow)->text(4).endsWith(QStringLiteral("x noise")));
    f.clickRow(clickRow);
    // Clicking a row selects the range of its finding in the document, and that also enables the
    // button for repairing a single finding.
    EXPECT_EQ(item->selection()->state().range.start, click.start);
    EXPECT_EQ(item->selection()->state().range.length, click.length);
    EXPECT_TRUE(f.child<QPushButton>("diagnosticsRepair")->isEnabled());
    QTest::mouseClick(f.child<QPushButton>("diagnosticsRepair"), Qt::LeftButton);
    f.waitForRepair(item);
    EXPECT_EQ(AnalysisRig::undoTexts(item), QStringList({"Repair Clicks"}));
    std::vector<float> repaired = f.rig.samples(item, 0);
    // The sine crosses zero there; the spike of 0.6 is gone.
    EXPECT_LT(std::fabs(repaired[clickFrame]), 0.1f);
    // 50 ms, which is 2400 frames at 48 kHz: the repair may blend into its surroundings by that
    // much on either side, but not further.
    const qint64 margin = rate * 50 / 1000;
    for (qint64 frame : differences(original, repaired)) {
        EXPECT_GE(frame, click.start - margin);
        EXPECT_LT(frame, click.start + click.length + margin);
    }
    EXPECT_EQ(f.status(), QStringLiteral("The file changed. Scan again."));

    // Clipping: every flat top of the overdriven second is found and rebuilt at once.
    item->selection()->setRange({0, 0});
    f.scanFor(DiagnosticsPanel::DeClip);
    const QList<dsp::Finding> clipped = f.panel.findings();
    // 440 Hz cut at both polarities: two flat tops per cycle for half a second.
    EXPECT_NEAR(double(clipped.size()), 440.0, 4.0);
    for (const dsp::Finding &finding : clipped) {
        EXPECT_GE(finding.start, clippedStart);
        EXPECT_LE(finding.start + finding.length, silenceStart);
    }
    EXPECT_EQ(f.status(), QStringLiteral("%1 clipped runs found.").arg(clipped.size()));
    QTest::mouseClick(f.child<QPushButton>("diagnosticsRepairAll"), Qt::LeftButton);
    f.waitForRepair(item);
    EXPECT_EQ(AnalysisRig::undoTexts(item), QStringList({"Repair Clicks", "Repair Clipping"}));
    const std::vector<float> declipped = f.rig.samples(item, 0);
    const QList<qint64> changed = differences(repaired, declipped);
    ASSERT_FALSE(changed.isEmpty());
    // 20 ms, or 960 frames, allowed before the first and after the last clipped run.
    const qint64 clipMargin = rate * 20 / 1000;
    EXPECT_GE(changed.first(), clipped.first().start - clipMargin);
    EXPECT_LT(changed.last(), clipped.last().start + clipped.last().length + clipMargin);
    qint64 flatBefore = 0;
    qint64 flatAfter = 0;
    // Before the repair, each sample at the clip level counts, about 12850 of the 24000.
    // Afterwards a sample counts only if it also equals its predecessor, since a rebuilt peak may
    // rise past that level without being flat. Reading index i - 1 is fine because the loop starts
    // at 24000.
    for (qint64 i = clippedStart; i < silenceStart; ++i) {
        flatBefore += std::fabs(repaired[size_t(i)]) >= 0.99997f;
        flatAfter += std::fabs(declipped[size_t(i)]) >= 0.99997f && declipped[size_t(i)] == declipped[size_t(i) - 1];
    }
    EXPECT_LT(flatAfter * 10, flatBefore) << flatAfter << " of " << flatBefore << " samples still sit on a flat top";

    // Mark Audio: a marker on each stretch between the silences.
    f.scanFor(DiagnosticsPanel::MarkAudio);
    const QList<dsp::Finding> audio = f.panel.findings();
    ASSERT_EQ(audio.size(), 2);
    EXPECT_EQ(f.status(), QStringLiteral("2 stretches of audio found."));
    EXPECT_EQ(f.child<QPushButton>("diagnosticsRepairAll")->text(), QStringLiteral("Mark All"));
    // Unlike the two repairs, marking takes effect within the click: the undo list is checked
    // straight away, with no wait. Deleting the silence further down behaves the same way.
    QTest::mouseClick(f.child<QPushButton>("diagnosticsRepairAll"), Qt::LeftButton);
    EXPECT_EQ(AnalysisRig::undoTexts(item), QStringList({"Repair Clicks", "Repair Clipping", "Add Markers"}));
    EXPECT_EQ(f.rig.messages.last(), QStringLiteral("2 markers added."));
    const model::MarkerList markers = item->document()->data()->markers;
    ASSERT_EQ(markers.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(markers.at(i).name, QStringLiteral("Audio %1").arg(i + 1));
        EXPECT_EQ(markers.at(i).start, audio.at(i).start);
        EXPECT_EQ(markers.at(i).length, audio.at(i).length);
    }
    // The detected borders may lie up to 100 ms inside the silence: the first stretch must end by
    // frame 52800 and the second must not begin before 67200.
    EXPECT_LE(audio.at(0).start + audio.at(0).length, silenceStart + rate / 10);
    EXPECT_GE(audio.at(1).start, silenceEnd - rate / 10);

    // Delete Silence: the quiet half second goes, the rest closes up.
    f.scanFor(DiagnosticsPanel::DeleteSilence);
    const QList<dsp::Finding> silences = f.panel.findings();
    ASSERT_EQ(silences.size(), 1);
    EXPECT_EQ(f.results()->topLevelItem(0)->text(4), QStringLiteral("-inf dB"));
    // By hand: the run of samples below -60 dB around the planted silence (the sine's own
    // zero crossings at its edges belong to it).
    const std::vector<float> before = f.rig.samples(item, 0);
    // -60 dB as a linear level: 10 to the power of -60/20 is 0.001.
    const float quiet = 0.001f;
    qint64 quietStart = silenceStart;
    while (quietStart > 0 && std::fabs(before[size_t(quietStart - 1)]) < quiet)
        --quietStart;
    // The end is exclusive. Frame 72000 is where the sine starts again at about 0, so it still
    // counts as quiet, while frame 72001 is already near 0.029. That puts the end at 72001, one
    // frame past the planted silence.
    qint64 quietEnd = silenceEnd;
    while (quietEnd < fileFrames && std::fabs(before[size_t(quietEnd)]) < quiet)
        ++quietEnd;
    EXPECT_EQ(silences.first().start, quietStart);
    EXPECT_EQ(silences.first().start + silences.first().length, quietEnd);
    QTest::mouseClick(f.child<QPushButton>("diagnosticsRepairAll"), Qt::LeftButton);
    EXPECT_EQ(AnalysisRig::undoTexts(item),
              QStringList({"Repair Clicks", "Repair Clipping", "Add Markers", "Delete Silence"}));
    EXPECT_EQ(f.rig.messages.last(), QStringLiteral("1 silence deleted."));
    EXPECT_EQ(item->document()->length(), fileFrames - silences.first().length);
    // Deleting moves the audio behind the cut, so the listed positions no longer apply and the
    // list is emptied.
    EXPECT_EQ(f.results()->topLevelItemCount(), 0);
    EXPECT_EQ(f.status(), QStringLiteral("The file changed. Scan again."));
}

// Needs no audio: it walks through the states without a scannable file, then checks how the
// settings widgets feed options(), when typed input counts, what Reset touches and how the
// statistics window opens.
TEST(DiagnosticsPanel, SettingsPagesDefaultsAndStates)
{
    PanelFixture f;
    EXPECT_EQ(f.child<QLabel>("diagnosticsHint")->text(), QStringLiteral("Open an audio file to scan it for problems."));
    EXPECT_FALSE(f.child<QPushButton>("diagnosticsScan")->isEnabled());

    services::SessionItem *multitrack = nullptr;
    services::NewSessionSettings settings;
    settings.name = QStringLiteral("Mix");
    ASSERT_TRUE(f.rig.session->newSession(settings, &multitrack).ok);
    f.rig.session->setActiveItem(multitrack);
    EXPECT_EQ(f.child<QLabel>("diagnosticsHint")->text(),
              QStringLiteral("Diagnostics work on audio files. Open a clip's file in the Waveform editor to scan it."));

    services::OpenItem *empty = nullptr;
    // A newly created file hides the hint, since it is an audio file, yet Scan stays disabled
    // because there is nothing in it to scan.
    ASSERT_TRUE(f.rig.session->newFile({QStringLiteral("Empty"), rate, 1, 24, false}, &empty).ok);
    f.rig.session->setActiveItem(empty);
    EXPECT_TRUE(f.child<QLabel>("diagnosticsHint")->isHidden());
    EXPECT_FALSE(f.child<QPushButton>("diagnosticsScan")->isEnabled());

    // The box works in per cent and the option in fractions of full scale, so 50.0 becomes 0.5 and
    // the default of 99.997 % stands for 0.99997.
    auto *fullScale = f.child<QDoubleSpinBox>("diagClipFullScaleDb");
    EXPECT_EQ(fullScale->text(), QStringLiteral("99.997 %"));
    fullScale->setValue(50.0);
    EXPECT_DOUBLE_EQ(f.panel.options().clipping.clipThreshold, 0.5);

    // A typed value counts once it is committed.
    auto *combo = f.child<QComboBox>("diagnosticsEffect");
    combo->setCurrentIndex(DiagnosticsPanel::DeClicker);
    EXPECT_EQ(f.child<QStackedWidget>("diagnosticsSettings")->currentIndex(), 1);
    auto *sensitivity = f.child<QDoubleSpinBox>("diagClickSensitivity");
    // The keys go to the line edit inside the spin box, so the text changes as it does when typed.
    // The option keeps its 50 until Return commits the 75; setValue(), as used above, takes effect
    // at once.
    QLineEdit *typing = sensitivity->findChild<QLineEdit *>();
    typing->selectAll();
    QTest::keyClicks(typing, QStringLiteral("75"));
    EXPECT_DOUBLE_EQ(f.panel.options().clicks.sensitivity, 50.0);
    QTest::keyClick(typing, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(f.panel.options().clicks.sensitivity, 75.0);

    // Reset restores the shown page only.
    combo->setCurrentIndex(DiagnosticsPanel::MarkAudio);
    EXPECT_EQ(f.child<QStackedWidget>("diagnosticsSettings")->currentIndex(), 2);
    // Changed on another page before switching back, so that the checks after Reset can tell a
    // reset of one page from a reset of all settings: this -40 and the clip threshold of 0.5 must
    // survive.
    f.child<QDoubleSpinBox>("diagSilenceThreshold")->setValue(-40.0);
    combo->setCurrentIndex(DiagnosticsPanel::DeClicker);
    f.child<QDoubleSpinBox>("diagClickMaxWidth")->setValue(9.0);
    QTest::mouseClick(f.child<QPushButton>("diagnosticsReset"), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(f.panel.options().clicks.sensitivity, 50.0);
    EXPECT_DOUBLE_EQ(f.panel.options().clicks.maxLengthMs, 3.0);
    EXPECT_EQ(sensitivity->value(), 50.0);
    EXPECT_DOUBLE_EQ(f.panel.options().silence.thresholdDb, -40.0);
    EXPECT_DOUBLE_EQ(f.panel.options().clipping.clipThreshold, 0.5);

    // F3 opens the Amplitude Statistics window.
    QAction *statistics = f.panel.statisticsAction();
    EXPECT_EQ(statistics->objectName(), QStringLiteral("panels.statistics.show"));
    EXPECT_EQ(statistics->shortcut(), QKeySequence(Qt::Key_F3));
    statistics->trigger();
    auto *window = f.rig.window.findChild<ui::panels::StatisticsWindow *>(QStringLiteral("statisticsWindow"));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
}

// Follows one file through several scans and checks what discards the results: choosing another
// action, or a change to the document made outside the panel.
TEST(DiagnosticsPanel, ResultsGoWhenTheActionOrTheFileChangesAndStaleOnesAreNotActedOn)
{
    PanelFixture f;
    services::WaveItem *item = f.openTake();
    f.scanFor(DiagnosticsPanel::DeleteSilence);
    EXPECT_EQ(f.results()->topLevelItemCount(), 1);
    EXPECT_EQ(f.child<QPushButton>("diagnosticsRepair")->text(), QStringLiteral("Delete"));
    // Acting on a single finding needs a chosen row, and a fresh scan selects none; the button for
    // all findings needs only a non-empty list.
    EXPECT_FALSE(f.child<QPushButton>("diagnosticsRepair")->isEnabled());
    EXPECT_TRUE(f.child<QPushButton>("diagnosticsRepairAll")->isEnabled());

    // The time format rewrites the listed times without a new scan.
    const qint64 start = f.panel.findings().first().start;
    // With this format the start column holds the bare frame number, so it can be compared
    // directly with the finding.
    ui::bus::timeFormat.set(&f.rig.state, 1);
    EXPECT_EQ(f.results()->topLevelItem(0)->text(1), QString::number(start));

    f.child<QComboBox>("diagnosticsEffect")->setCurrentIndex(DiagnosticsPanel::MarkAudio);
    EXPECT_EQ(f.results()->topLevelItemCount(), 0);
    EXPECT_TRUE(f.child<QLabel>("diagnosticsStatus")->isHidden());
    EXPECT_FALSE(f.child<QPushButton>("diagnosticsRepairAll")->isEnabled());

    // A scan of a file without silence says so and offers nothing.
    f.child<QComboBox>("diagnosticsEffect")->setCurrentIndex(DiagnosticsPanel::DeleteSilence);
    // The first 20000 frames hold just the half-scale sine and the click, well before the silence
    // at 48000, so a scan limited to them finds nothing.
    item->selection()->setRange({0, 20000});
    EXPECT_EQ(f.child<QPushButton>("diagnosticsScan")->text(), QStringLiteral("Scan Selection"));
    f.scanFor(DiagnosticsPanel::DeleteSilence);
    EXPECT_EQ(f.status(), QStringLiteral("No silence found."));
    EXPECT_FALSE(f.child<QPushButton>("diagnosticsRepairAll")->isEnabled());
    item->selection()->setRange({0, 0});
    f.scanFor(DiagnosticsPanel::DeleteSilence);
    EXPECT_EQ(f.status(), QStringLiteral("1 silence found."));
    const quint64 revision = item->document()->revision();
    // Edits the document directly, without going through the panel. The panel has to notice the
    // new revision by itself and drop the findings, although these ten frames are nowhere near the
    // listed silence.
    ASSERT_TRUE(item->document()->amplify({0, 10}, 0.5, 0xffffffffu));
    ASSERT_NE(item->document()->revision(), revision);
    EXPECT_FALSE(f.panel.hasResults());
    EXPECT_EQ(f.status(), QStringLiteral("The file changed. Scan again."));
    EXPECT_EQ(item->document()->length(), fileFrames);
}

// In a column as narrow as their titles allow, the findings' columns share the width: the Value
// column's title is whole and nothing scrolls sideways.
TEST(DiagnosticsPanel, TheFindingsColumnsFitANarrowColumn)
{
    // No file is opened, so the columns are measured with an empty list and the titles alone
    // decide the widths.
    PanelFixture f;
    test::expectColumnsAcross(f.results(), f.results()->header(), f.panel.widget());
}
