/*
 * Checks the amplitude statistics window against figures obtained without it: sox, ffmpeg, counts
 * made here from the decoded samples, and the console program. A fixture opens the window over a
 * rig's services, a test opens a wave file there, and a simulated click on Scan starts a job whose
 * result arrives through the event loop. Only after that wait do the table cells, the copied
 * report and the histogram hold figures to compare. The last test needs no file or job: it feeds a
 * plot with counts small enough to work out on paper.
 */
#include "AnalysisRig.h"

#include "dsp/AmplitudeStatistics.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "ui/kit/PropertyBus.h"
#include "ui/panels/analysis/StatisticsHistogramPlot.h"
#include "ui/panels/analysis/StatisticsWindow.h"
#include "ui/panels/framework/OperationBar.h"
#include "ui/panels/framework/PanelDialogs.h"

#include "support/ExternalTools.h"

#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using cv::test::AnalysisRig;
using cv::ui::panels::StatisticsWindow;

namespace {

// The window of a test, deleted at the end so the next test builds its own.
struct WindowFixture {
    // Members are built in this order and destroyed in reverse, so the hooks are in place before
    // the rig exists and outlast it.
    test::AnswerHooks hooks;
    AnalysisRig rig;
    StatisticsWindow *window = nullptr;

    WindowFixture() { window = ui::panels::showStatisticsWindow(rig.services); }
    // The destructor body runs before the members go, so the window is closed while the rig's
    // services are still there.
    ~WindowFixture() { ui::panels::closeStatisticsWindow(); }

    template<typename T>
    T *child(const char *name) const
    {
        return test::named<T>(window, name);
    }
    QTableWidget *table() const { return child<QTableWidget>("statisticsTable"); }
    QString info() const { return child<QLabel>("statisticsInfo")->text(); }
    // Clicks Scan and waits for the measurement to be shown.
    void scan()
    {
        // An ASSERT leaves only this method, not the calling test: after a failed scan the caller
        // carries on with whatever the window shows.
        QPushButton *button = child<QPushButton>("statisticsScan");
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        // The job must already be pending when the click returns. Otherwise the wait below would
        // succeed at once, without any measurement.
        ASSERT_NE(window->pendingJob(), 0);
        ASSERT_TRUE(test::waitFor([this] { return window->pendingJob() == 0; }));
        ASSERT_TRUE(window->statistics().valid);
    }
    QString cell(const QString &rowLabel, int column) const
    {
        QTableWidget *t = table();
        for (int row = 0; row < t->rowCount(); ++row)
            if (t->verticalHeaderItem(row)->text() == rowLabel)
                return t->item(row, column)->text();
        // A missing row fails the test but does not stop it: the caller gets an empty text, which
        // number() turns into 0.
        ADD_FAILURE() << "no row " << rowLabel.toStdString();
        return {};
    }
    // The leading number of a cell ("-3.02 dBFS" gives -3.02).
    double number(const QString &rowLabel, int column) const
    {
        return cell(rowLabel, column).section(QLatin1Char(' '), 0, 0).toDouble();
    }
    QString copiedReport()
    {
        QString copied;
        ui::panels::dialogHooks().copyText = [&copied](const QString &text) { copied = text; };
        QTest::mouseClick(child<QPushButton>("statisticsCopy"), Qt::LeftButton);
        return copied;
    }
};

// Samples the statistics count as possibly clipped, counted here from what sox decodes: those
// at or beyond the clip level, and runs of at least three equal values from the flat-run
// floor up to it.
qint64 clippedByHand(const std::vector<float> &interleaved, int channels, int channel)
{
    // The largest positive 16-bit sample, about 0.99997. A negative full scale of -1.0 lies beyond
    // it and counts too, as the magnitude is compared.
    const double clipLevel = 32767.0 / 32768.0;
    qint64 count = 0;
    qint64 run = 0;
    // No sample in the range -1 to 1 equals 2, so the first one cannot seem to continue a run.
    float previous = 2.0f;
    const auto closeRun = [&] {
        // A run counts whole or not at all: 0.5, 0.5, 0.5, 0.3 adds 3 when 0.3 ends it, while two
        // equal values add nothing.
        if (run >= 3)
            count += run;
        run = 0;
    };
    // Interleaved samples are taken one channel at a time: channel 1 of 2 reads indexes 1, 3, 5
    // and so on.
    for (size_t i = size_t(channel); i < interleaved.size(); i += size_t(channels)) {
        const float x = interleaved[i];
        const double magnitude = std::fabs(x);
        if (magnitude >= clipLevel) {
            // A sample at the clip level counts by itself, so the run before it is settled first:
            // 0.5, 0.5, 0.5, 1.0 gives 3 + 1 = 4. Resetting the previous value keeps the clipped
            // sample out of any later run.
            closeRun();
            ++count;
            previous = 2.0f;
            continue;
        }
        if (magnitude >= 0.25 && x == previous) {
            ++run;
        } else {
            closeRun();
            // The sample that breaks a run may be the first of the next, so it starts at 1. Below
            // 0.25 there is no run, which keeps quiet stretches and silence from counting as
            // clipped.
            run = magnitude >= 0.25 ? 1 : 0;
        }
        previous = x;
    }
    // A run that reaches the last sample has no following value to end it.
    closeRun();
    return count;
}

QList<qint64> histogramByHand(const std::vector<float> &interleaved, int channels, int channel, int bins)
{
    QList<qint64> counts(bins, 0);
    for (size_t i = size_t(channel); i < interleaved.size(); i += size_t(channels)) {
        // Maps -1 to 1 onto the bins: with 256 of them, -1.0 falls in bin 0 and 0.0 in bin 128.
        // Exactly 1.0 would give 256, one past the end, so the clamp puts it in bin 255.
        const int bin = int(std::floor((double(interleaved[i]) + 1.0) * bins / 2.0));
        ++counts[std::clamp(bin, 0, bins - 1)];
    }
    return counts;
}

} // namespace

TEST(StatisticsWindow, FiguresAgreeWithSoxFfmpegAndACountByHandAndTheReportWithTheConsole)
{
    WindowFixture f;
    const QString path = f.rig.path(QStringLiteral("mix.wav"));
    // Left a sine driven into clipping, right a quiet pink noise, both shifted off zero.
    test::soxMake(path, 48000, 2,
                  {"synth", "2", "sine", "440", "pinknoise", "remix", "1v1.6", "2v0.25", "dcshift", "0.02"});
    f.rig.openWave(path);
    EXPECT_EQ(f.child<QPushButton>("statisticsScan")->text(), QStringLiteral("Scan File"));
    f.scan();

    QTableWidget *table = f.table();
    ASSERT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("L"));
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), QStringLiteral("R"));
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), QStringLiteral("Total"));
    ASSERT_EQ(table->rowCount(), 18);
    EXPECT_EQ(f.info(), QStringLiteral("mix.wav: 0:00.000 to 0:02.000 (whole file), 48000 Hz"));

    // sox prints the overall column first, then one per channel.
    const auto sox = test::soxStats(path);
    ASSERT_FALSE(sox.empty());
    struct Case {
        const char *soxRow;
        const char *windowRow;
        double tolerance; // both round: the last printed digit
        double scale;     // window figure per sox figure
    };
    const Case cases[] = {
        {"Pk lev dB", "Peak Amplitude", 0.011, 1.0},
        {"RMS lev dB", "Total RMS Amplitude", 0.011, 1.0},
        {"Max level", "Maximum Sample Value", 2e-6, 1.0},
        {"Min level", "Minimum Sample Value", 2e-6, 1.0},
        {"DC offset", "DC Offset", 6e-4, 100.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.windowRow);
        const QList<double> &reference = sox.at(QString::fromLatin1(c.soxRow));
        // Three values are needed before indexing: the overall figure at 0, then left at 1 and
        // right at 2, hence channel + 1 below. The scale turns sox's fraction into the window's
        // percentage for the DC offset, so 0.02 is compared as 2.
        ASSERT_EQ(reference.size(), 3);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR(f.number(QString::fromLatin1(c.windowRow), channel), reference.at(channel + 1) * c.scale,
                        c.tolerance)
                << "channel " << channel;
    }

    const test::ReferenceLoudness loudness = test::ffmpegLoudness(path);
    ASSERT_TRUE(loudness.ok);
    EXPECT_NEAR(f.number(QStringLiteral("Loudness (ITU-R BS.1770)"), 2), loudness.integratedLufs, 0.1);
    EXPECT_NEAR(f.number(QStringLiteral("True Peak Amplitude"), 2), loudness.truePeakDb, 0.2);
    // Loudness is given for the channels together, in the Total column, so a single channel's cell
    // stays empty.
    EXPECT_EQ(f.cell(QStringLiteral("Loudness (ITU-R BS.1770)"), 0), QString());

    const std::vector<float> decoded = test::soxSamples(path);
    // Two seconds at 48000 Hz are 96000 frames, each with two samples.
    ASSERT_EQ(decoded.size(), size_t(2 * 96000));
    for (int channel = 0; channel < 2; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(f.cell(QStringLiteral("Possibly Clipped Samples"), channel).toLongLong(),
                  clippedByHand(decoded, 2, channel));
        EXPECT_EQ(f.cell(QStringLiteral("Samples"), channel), QStringLiteral("96000"));
        EXPECT_EQ(f.cell(QStringLiteral("Measured Bit Depth"), channel), QStringLiteral("16"));
        // The analysis delivers the histogram; the plot shows it on a shared logarithmic scale.
        const QList<qint64> counts = histogramByHand(decoded, 2, channel, 256);
        EXPECT_EQ(f.window->statistics().channels.at(channel).histogram, counts);
    }
    // Makes sure the left channel really clips; with no clipped samples the comparison above could
    // pass as 0 against 0.
    EXPECT_GT(clippedByHand(decoded, 2, 0), 1000);

    auto *plot = f.child<ui::panels::StatisticsHistogramPlot>("statisticsHistogram");
    ASSERT_EQ(plot->series().size(), 2);
    EXPECT_EQ(plot->names(), QStringList({"L", "R"}));
    // The maximum is taken over both channels because the curves share one scale; a maximum per
    // channel would hide that the quieter count is lower.
    qint64 largest = 0;
    for (const dsp::ChannelStatistics &channel : f.window->statistics().channels)
        largest = std::max(largest, *std::max_element(channel.histogram.cbegin(), channel.histogram.cend()));
    const QList<qint64> &left = f.window->statistics().channels.at(0).histogram;
    for (int bin : {0, 128, 255})
        EXPECT_DOUBLE_EQ(plot->series().at(0).at(bin), std::log10(double(left.at(bin)) + 1.0) / std::log10(largest + 1.0));

    int exitCode = -1;
    const QString console = test::runConsole({QStringLiteral("stats"), path}, f.rig.path("console"), &exitCode);
    ASSERT_EQ(exitCode, 0);
    EXPECT_EQ(f.copiedReport(), console.trimmed());
}

TEST(StatisticsWindow, TheSelectionIsMeasuredAsTheConsoleMeasuresTheSameRange)
{
    WindowFixture f;
    const QString path = f.rig.path(QStringLiteral("two.wav"));
    test::soxMake(path, 48000, 2, {"synth", "1", "sine", "440", "sine", "1000", "fade", "0.4", "1", "0.3"});
    services::WaveItem *item = f.rig.openWave(path);
    // The range is a start and a length: 12000 plus 24000 frames ends at 36000, which is 0.25 s to
    // 0.75 s at 48000 Hz. The console script below takes a start and an end instead, so the same
    // stretch is written there as 12000, 36000.
    item->selection()->setRange({12000, 24000});
    EXPECT_EQ(f.child<QPushButton>("statisticsScan")->text(), QStringLiteral("Scan Selection"));
    f.scan();
    EXPECT_EQ(f.window->statistics().start, 12000);
    EXPECT_EQ(f.window->statistics().frames, 24000);
    EXPECT_EQ(f.info(), QStringLiteral("two.wav: 0:00.250 to 0:00.750 (selection), 48000 Hz"));

    const QString script = f.rig.path(QStringLiteral("range.json"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument::fromJson(QStringLiteral(R"([{"tool": "open_file", "arguments": {"path": "%1"}},
        {"tool": "statistics", "arguments": {"range": [12000, 36000]}}])")
                                           .arg(path)
                                           .toUtf8())
                   .toJson());
    // Closing writes out what is still buffered, so the console finds the whole script.
    file.close();
    int exitCode = -1;
    const QStringList lines =
        test::runConsole({QStringLiteral("run"), script}, f.rig.path("console"), &exitCode).trimmed().split('\n');
    ASSERT_EQ(exitCode, 0);
    // One line of output per tool call: the first answers open_file, the second carries the
    // statistics.
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject answer = QJsonDocument::fromJson(lines.at(1).toUtf8()).object();
    EXPECT_EQ(f.copiedReport(), answer.value("result").toObject().value("text").toString());

    // A new time format rewrites the positions without measuring again.
    ui::bus::timeFormat.set(&f.rig.state, 1);
    EXPECT_EQ(f.window->pendingJob(), 0);
    EXPECT_EQ(f.info(), QStringLiteral("two.wav: 12000 to 36000 (selection), 48000 Hz"));
    const dsp::ChannelStatistics &right = f.window->statistics().channels.at(1);
    EXPECT_EQ(f.cell(QStringLiteral("Peak Position"), 1), QString::number(right.peakPosition));
    // The peak position counts from the start of the file, not of the selection, so it must lie
    // within 12000 to 36000.
    EXPECT_GE(right.peakPosition, 12000);
    EXPECT_LT(right.peakPosition, 36000);
}

TEST(StatisticsWindow, FollowsTheActiveFileDropsLateResultsAndSaysWhenTheFigureAreStale)
{
    WindowFixture f;
    EXPECT_EQ(f.table()->rowCount(), 0);
    EXPECT_EQ(f.table()->columnCount(), 0);
    EXPECT_FALSE(f.child<QPushButton>("statisticsCopy")->isEnabled());
    EXPECT_FALSE(f.child<QPushButton>("statisticsScan")->isEnabled());
    EXPECT_FALSE(f.child<QTabWidget>("statisticsTabs")->isEnabled());
    EXPECT_EQ(f.info(), QStringLiteral("Open an audio file in the Waveform editor to measure it."));

    const QString first = f.rig.path(QStringLiteral("first.wav"));
    const QString second = f.rig.path(QStringLiteral("second.wav"));
    test::soxMake(first, 44100, 1, {"synth", "30", "sine", "300"});
    test::soxMake(second, 44100, 1, {"synth", "0.5", "sine", "300", "vol", "0"});
    services::WaveItem *a = f.rig.openWave(first);
    services::WaveItem *b = f.rig.openWave(second);
    EXPECT_EQ(f.info(), QStringLiteral("Press Scan to measure the selection, or the whole file when nothing is selected."));

    // A digital silence: nothing to measure in any bit, no level.
    f.scan();
    // A mono file has one channel column and the Total, so its loudness is read from column 1
    // below.
    EXPECT_EQ(f.table()->columnCount(), 2);
    EXPECT_EQ(f.table()->horizontalHeaderItem(0)->text(), QStringLiteral("Mono"));
    EXPECT_EQ(f.cell(QStringLiteral("Peak Amplitude"), 0), QStringLiteral("-inf dBFS"));
    EXPECT_EQ(f.cell(QStringLiteral("Measured Bit Depth"), 0), QStringLiteral("0 (silence)"));
    EXPECT_EQ(f.cell(QStringLiteral("Loudness (ITU-R BS.1770)"), 1), QStringLiteral("-inf LUFS"));

    auto *stale = f.child<QLabel>("statisticsStale");
    EXPECT_TRUE(stale->isHidden());
    // Halving silence leaves silence: the notice follows the edit itself, not a change in the
    // figures, and the old figures stay valid on display.
    ASSERT_TRUE(b->document()->amplify({0, 100}, 0.5, 0xffffffffu));
    EXPECT_FALSE(stale->isHidden());
    EXPECT_TRUE(f.window->statistics().valid);

    // Switching files while a long measurement runs cancels it; its late result is not shown.
    f.rig.session->setActiveItem(a);
    EXPECT_FALSE(f.window->statistics().valid);
    QTest::mouseClick(f.child<QPushButton>("statisticsScan"), Qt::LeftButton);
    // The id is kept because the window forgets its job on the switch below, yet the test must
    // still wait for that job to end.
    const int job = f.window->pendingJob();
    ASSERT_NE(job, 0);
    f.rig.session->setActiveItem(b);
    EXPECT_EQ(f.window->pendingJob(), 0);
    f.rig.session->waitFor(job, 30000);
    // Lets anything the finished job has queued reach the window; without this the check below
    // could pass merely because the result was not delivered yet.
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.window->statistics().valid);
    EXPECT_TRUE(f.child<QPushButton>("statisticsScan")->isEnabled());

    // One window per process, built anew for another services Session.
    EXPECT_EQ(ui::panels::showStatisticsWindow(f.rig.services), f.window);
    AnalysisRig other;
    // A QPointer turns null when its object is deleted, which shows that the old window is gone
    // rather than just hidden. From here on f.window must not be used.
    QPointer<StatisticsWindow> old = f.window;
    StatisticsWindow *replaced = ui::panels::showStatisticsWindow(other.services);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(replaced->services().session, other.session.get());
}

TEST(StatisticsHistogram, CurvesScaleToTheLargestCountAndTheLegendNamesTheChannels)
{
    test::AnswerHooks hooks;
    ui::panels::StatisticsHistogramPlot plot;
    plot.resize(400, 200);
    EXPECT_TRUE(plot.caption().isEmpty());

    dsp::AmplitudeStatistics statistics;
    statistics.valid = true;
    statistics.sampleRate = 48000;
    dsp::ChannelStatistics left;
    left.histogram = {0, 1, 999, 0};
    dsp::ChannelStatistics right;
    right.histogram = {9, 0, 0, 99};
    statistics.channels = {left, right};
    plot.setStatistics(statistics);
    EXPECT_EQ(plot.caption(), QStringLiteral("Sample values (logarithmic count)"));
    EXPECT_EQ(plot.names(), QStringList({"L", "R"}));
    // log10(count + 1) / log10(1000): 999 reaches the top, one sample log10(2) / 3.
    EXPECT_DOUBLE_EQ(plot.series().at(0).at(2), 1.0);
    // The left channel's 999 sets the scale for both: log10(1000) = 3. One sample gives log10(2) /
    // 3, about 0.1, and the right channel's 99 gives log10(100) / 3 = 2/3. Adding 1 to each count
    // keeps an empty bin at 0.
    EXPECT_DOUBLE_EQ(plot.series().at(0).at(1), std::log10(2.0) / 3.0);
    EXPECT_DOUBLE_EQ(plot.series().at(1).at(3), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(plot.series().at(1).at(1), 0.0);

    // Bin 2 of 4 is centred at 0.25 and reaches the top of the plot in the first series colour.
    const QImage image = plot.grab().toImage();
    // Four bins over -1 to 1 are 0.5 wide, so bin 2 spans 0 to 0.5. The pixel is taken one below
    // the computed top.
    const QPoint top(int(std::lround(plot.xToPixel(0.25))), int(std::lround(plot.yToPixel(1.0))) + 1);
    const QColor drawn = image.pixelColor(top);
    const QColor series = ui::panels::PlotWidget::seriesColor(0);
    // The three colour differences are summed and may reach 89 out of a possible 765, so a pixel
    // blended at the curve's edge still passes.
    EXPECT_LT(std::abs(drawn.red() - series.red()) + std::abs(drawn.green() - series.green())
                  + std::abs(drawn.blue() - series.blue()),
              90)
        << drawn.name().toStdString() << " against " << series.name().toStdString();

    // Default statistics clear the plot, so the curves of an earlier measurement do not linger.
    plot.setStatistics({});
    EXPECT_TRUE(plot.series().isEmpty());
    EXPECT_TRUE(plot.caption().isEmpty());
}
