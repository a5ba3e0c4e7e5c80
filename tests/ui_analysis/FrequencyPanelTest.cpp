// The Frequency Analysis panel and its plot: the averaged spectrum of a selection of what sox
// made, copied as CSV and checked against a DFT worked out here; debounced and superseded
// scans (a superseded result is taken out of the service too); the live spectrum of the fake
// device and the engine's analyser following the FFT size; the plot's axes, readouts and
// holds on hand-made spectra; and the settings kept across a restart.

#include "AnalysisRig.h"
#include "LiveEngine.h"
#include "model/WaveSelection.h"
#include "services/AnalysisService.h"
#include "services/JobQueue.h"
#include "services/Preferences.h"
#include "support/ExternalTools.h"
#include "support/ui/NarrowColumn.h"
#include "ui/panels/analysis/FrequencyPanel.h"
#include "ui/panels/analysis/FrequencyPlot.h"
#include "ui/panels/framework/PanelDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>

#include <cmath>
#include <complex>
#include <numbers>

using namespace cv;
using cv::ui::panels::FrequencyPanel;
using cv::ui::panels::FrequencyPlot;

namespace {

constexpr int kFft = 4096;
constexpr double kBinHz = 48000.0 / kFft; // 11.71875
const QString kTone = QStringLiteral("996.09375"); // bin 85 exactly

// The level of bin k of one frame, as a full-scale sine on a bin reads 0 dB: a periodic
// four-term Blackman-Harris window, |X(k)| x 2 / sum of the window.
double dftLevel(const std::vector<float> &x, size_t start, int k)
{
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    for (int n = 0; n < kFft; ++n) {
        const double t = 2.0 * std::numbers::pi * n / kFft;
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        windowSum += w;
        sum += w * double(x[start + size_t(n)]) * std::polar(1.0, -2.0 * std::numbers::pi * k * n / kFft);
    }
    return 20.0 * std::log10(2.0 * std::abs(sum) / windowSum);
}

services::SpectrumScan handMadeScan(int rate, int fftSize, const std::vector<float> &levels)
{
    services::SpectrumScan scan;
    scan.average.sampleRate = rate;
    scan.average.fftSize = fftSize;
    scan.average.levels = levels;
    return scan;
}

struct CopiedText {
    QString text;
    CopiedText()
    {
        ui::panels::dialogHooks().copyText = [this](const QString &copied) { text = copied; };
    }
    ~CopiedText() { test::AnswerHooks::install(); }
};

} // namespace

TEST(FrequencyPlot, AxesReadoutsAndHoldsOfHandMadeSpectra)
{
    test::HandMadeEngine engine;
    FrequencyPlot plot;
    plot.resize(400, 200);
    EXPECT_EQ(plot.axisMaxHz(), 24000.0);
    EXPECT_EQ(plot.xMin(), 20.0);
    EXPECT_EQ(plot.csvText(), QString());
    plot.toggleHold(1);
    EXPECT_FALSE(plot.holdFilled(1));

    // A peak of -143.5 dB is none.
    std::vector<float> levels(2049, -144.0f);
    levels[100] = -143.5f;
    plot.setScanResult(handMadeScan(48000, kFft, levels));
    EXPECT_EQ(plot.peakText(), QStringLiteral("Peak: %1").arg(QChar(0x2014)));
    EXPECT_FALSE(plot.peakFound());

    // 96 kHz refits the axis; 440 Hz on the axis reads A4, 445 Hz A4 +20 ct.
    std::vector<float> tone(2049, -120.0f);
    const int bin = 19; // 19 x 96000 / 4096 = 445.3 Hz: the parabola through equal neighbours stays on it
    tone[bin] = -10.0f;
    tone[bin - 1] = tone[bin + 1] = -30.0f;
    plot.setScanResult(handMadeScan(96000, kFft, tone));
    EXPECT_EQ(plot.axisMaxHz(), 48000.0);
    EXPECT_EQ(plot.peakText(), QStringLiteral("Peak: 445.3 Hz (A4 +21 ct), -10.0 dB"));
    plot.setLogScale(false);
    EXPECT_EQ(plot.xMin(), 0.0);

    // Beyond the last bin the level is -inf; the external marker carries the value.
    plot.setExternalHover(60000.0);
    EXPECT_EQ(plot.cursorText(), QStringLiteral("Cursor: 60.0 kHz, -inf dB"));
    EXPECT_EQ(plot.markerLabel(), QStringLiteral("60.0 kHz, -inf dB"));
    plot.setExternalHover(445.3125);
    EXPECT_EQ(plot.cursorText(), QStringLiteral("Cursor: 445 Hz, -10.0 dB"));

    // Holds outlive the scan result.
    plot.toggleHold(2);
    EXPECT_TRUE(plot.holdFilled(2));
    plot.setScanResult({});
    EXPECT_FALSE(plot.hasSpectrum());
    EXPECT_TRUE(plot.holdFilled(2));
    EXPECT_EQ(plot.csvText(), QString());
    plot.toggleHold(2);
    EXPECT_FALSE(plot.holdFilled(2));
}

TEST(FrequencyPanel, ScansTheSelectionAndCopiesItAsCsv)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is needed";
    test::AnalysisRig rig;
    const QString path = rig.path(QStringLiteral("tones.wav"));
    test::soxMake(path, 48000, 2, {QStringLiteral("synth"), QStringLiteral("4"), QStringLiteral("sine"), kTone,
                                   QStringLiteral("sine"), QStringLiteral("2988.28125"), QStringLiteral("vol"),
                                   QStringLiteral("-6dB")});
    const std::vector<float> interleaved = test::soxSamples(path);
    std::vector<float> left(interleaved.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = interleaved[2 * i];

    services::WaveItem *item = rig.openWave(path);
    rig.session->preferences()->removeValue(QStringLiteral("panels/frequency/liveUpdate"));
    QSignalSpy jobs(rig.session->jobQueue(), &services::JobQueue::jobAdded);
    FrequencyPanel panel(&rig.window);
    panel.attach(rig.services);
    QWidget *content = panel.widget();
    auto *channel = test::named<QComboBox>(content, "frequencyChannel");
    EXPECT_EQ(channel->count(), 3);
    EXPECT_EQ(channel->itemText(1), QStringLiteral("Left"));

    // Three selection changes in a row scan once, 150 ms after the last.
    ASSERT_TRUE(test::waitFor([&] { return panel.scanJob() == 0 && !panel.rescanScheduled(); }));
    jobs.clear();
    for (qint64 start : {24000, 36000, 48000}) {
        item->selection()->setRange({start, 96000});
        QTest::qWait(40);
    }
    EXPECT_EQ(jobs.count(), 0);
    ASSERT_TRUE(test::waitFor([&] { return panel.scanJob() == 0 && !panel.rescanScheduled() && jobs.count() > 0; }));
    EXPECT_EQ(jobs.count(), 1);
    ASSERT_TRUE(panel.plot()->hasScanResult());

    // The left channel alone, at once; its CSV against the DFT of the selection's first frame.
    jobs.clear();
    channel->setCurrentIndex(1);
    EXPECT_EQ(jobs.count(), 1);
    ASSERT_TRUE(test::waitFor([&] { return panel.scanJob() == 0; }));
    CopiedText copied;
    test::named<QToolButton>(content, "frequencyCopy")->click();
    EXPECT_EQ(rig.messages.value(0), QStringLiteral("Spectrum copied"));
    const QStringList lines = copied.text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 1 + 2049 + 1); // header, one line per bin, the final line feed
    EXPECT_EQ(lines.first(), QStringLiteral("Frequency (Hz),Level (dB)"));
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("11.72,")));
    EXPECT_TRUE(lines.last().isEmpty());
    for (int k : {84, 85, 86}) {
        SCOPED_TRACE(k);
        const QStringList fields = lines.at(1 + k).split(QLatin1Char(','));
        ASSERT_EQ(fields.size(), 2);
        EXPECT_EQ(fields[0], QString::number(k * kBinHz, 'f', 2));
        const double expected = dftLevel(left, 48000, k);
        EXPECT_NEAR(fields[1].toDouble(), expected, 0.05);
    }
    const double peakLevel = dftLevel(left, 48000, 85);
    const double cents = (12.0 * std::log2(996.09375 / 440.0) + 69.0 - 83.0) * 100.0;
    EXPECT_EQ(test::named<QLabel>(content, "frequencyPeak")->text(),
              QStringLiteral("Peak: 996.1 Hz (B5 +%1 ct), %2 dB").arg(std::lround(cents)).arg(peakLevel, 0, 'f', 1));
    EXPECT_EQ(rig.messages.size(), 1) << rig.messages.join(QLatin1Char('\n')).toStdString();
}

// In the narrowest side column, 250 pixels inside a dock's scroll area, the rows wrap what
// does not fit onto rows of their own, and every button and box stands whole in the column
// ("120 dB" and "Clear Holds" stood past its edge in rows some 285 pixels wide); in a wide
// column the three boxes stand in one row.
TEST(FrequencyPanel, RowsAreLaidOutForANarrowColumn)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is needed";
    test::AnalysisRig rig;
    const QString path = rig.path(QStringLiteral("tone.wav"));
    test::soxMake(path, 48000, 2, {QStringLiteral("synth"), QStringLiteral("0.5"), QStringLiteral("sine"), kTone});
    ASSERT_NE(rig.openWave(path), nullptr);
    FrequencyPanel panel(&rig.window);
    panel.attach(rig.services);
    test::ColumnArea area(panel.widget());
    const auto top = [&](const char *name) { return test::named<QComboBox>(area->widget(), name)->y(); };
    for (const int width : {250, 420}) {
        SCOPED_TRACE(width);
        ASSERT_NO_FATAL_FAILURE(test::expectRowsWithin(area.get(), width, "frequency analysis"));
        EXPECT_EQ(top("frequencyChannel"), top("frequencyScale"));
        EXPECT_EQ(width < 300, top("frequencyRange") > top("frequencyScale")) << "the range box on a row of its own";
    }
}

TEST(FrequencyPanel, ASupersededScanLeavesNoResultBehind)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is needed";
    test::AnalysisRig rig;
    const QString first = rig.path(QStringLiteral("first.wav"));
    const QString second = rig.path(QStringLiteral("second.wav"));
    for (const QString &path : {first, second})
        test::soxMake(path, 48000, 1, {QStringLiteral("synth"), QStringLiteral("1"), QStringLiteral("sine"),
                                       QStringLiteral("1000")});
    services::WaveItem *secondItem = rig.openWave(second);
    services::WaveItem *firstItem = rig.openWave(first);
    FrequencyPanel panel(&rig.window);
    panel.attach(rig.services);
    test::named<QCheckBox>(panel.widget(), "frequencyLiveUpdate")->setChecked(false);
    ASSERT_TRUE(test::waitFor([&] { return panel.scanJob() == 0 && !panel.rescanScheduled(); }));
    Q_UNUSED(firstItem);

    // The result is stored; before its end is reported the user turns to the other file.
    int superseded = 0;
    services::AnalysisService *analysis = rig.session->analysisService();
    const QMetaObject::Connection hook =
        QObject::connect(analysis, &services::AnalysisService::spectrumReady, [&](int job) {
            superseded = job;
            rig.session->setActiveItem(secondItem);
        });
    test::named<QPushButton>(panel.widget(), "frequencyScan")->click();
    ASSERT_TRUE(test::waitFor([&] { return superseded != 0 && panel.scanJob() == 0; }));
    QObject::disconnect(hook);
    EXPECT_FALSE(panel.plot()->hasScanResult());
    EXPECT_TRUE(analysis->takeSpectrum(superseded).average.levels.empty());
    EXPECT_TRUE(rig.messages.isEmpty()) << rig.messages.join(QLatin1Char('\n')).toStdString();
    rig.session->preferences()->removeValue(QStringLiteral("panels/frequency/liveUpdate"));
}

TEST(FrequencyPanel, FollowsTheLiveSpectrumAndKeepsItsSettings)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is needed";
    test::AnalysisRig rig;
    const QString path = rig.path(QStringLiteral("a440.wav"));
    test::soxMake(path, 48000, 2, {QStringLiteral("synth"), QStringLiteral("5"), QStringLiteral("sine"),
                                   QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("-10dB")});
    rig.openWave(path);
    auto *panel = new FrequencyPanel(&rig.window);
    panel->attach(rig.services);
    QWidget *content = panel->widget();
    content->resize(420, 520);
    content->show();
    test::named<QCheckBox>(content, "frequencyLiveUpdate")->setChecked(false);
    FrequencyPlot *plot = panel->plot();
    {
        test::PlayedEngine engine;
        ASSERT_TRUE(engine.playback.play(path, 48000, 2));
        engine.play(1.0);
        ASSERT_TRUE(plot->isLive());
        EXPECT_NEAR(plot->peakFrequency(), 440.0, 1.0);
        EXPECT_TRUE(plot->peakText().contains(QStringLiteral("(A4 "))) << plot->peakText().toStdString();

        // A new FFT size reaches the engine; choosing it again changes nothing there.
        auto *fft = test::named<QComboBox>(content, "frequencyFftSize");
        fft->setCurrentIndex(fft->findData(16384));
        engine.play(1.0);
        EXPECT_EQ(ui::panels::EngineFeed::instance()->spectrumFftSize(), 16384);
        EXPECT_EQ(plot->currentTrace().levels.size(), 8193u);
        EXPECT_NEAR(plot->peakFrequency(), 440.0, 0.5);
        const engine::LiveSpectrumSlot &slot = engine.playback.player.analysis().spectrumSlot();
        fft->setCurrentIndex(fft->findData(8192));
        fft->setCurrentIndex(fft->findData(16384));
        EXPECT_EQ(slot.pending, nullptr);

        // Scanning while playing shows the scan until the transport stops.
        test::named<QPushButton>(content, "frequencyScan")->click();
        EXPECT_FALSE(plot->isLive());
        ASSERT_TRUE(test::waitFor([&] { return panel->scanJob() == 0; }));
        engine.play(0.3);
        EXPECT_FALSE(plot->isLive());
        EXPECT_TRUE(plot->hasScanResult());
    }
    // No engine: the live curve ends and the scan shows.
    ASSERT_TRUE(test::tick());
    EXPECT_FALSE(plot->isLive());

    // Settings, read back by a panel of a new session.
    test::named<QComboBox>(content, "frequencyRange")->setCurrentIndex(0);
    test::named<QComboBox>(content, "frequencyScale")->setCurrentIndex(1);
    test::named<QComboBox>(content, "frequencyWindow")->setCurrentIndex(0);
    delete panel;
    rig.session->closeAll([](services::OpenItem *, bool) { return services::CloseAnswer::Discard; });
    rig.session = std::make_unique<services::Session>();
    rig.services.session = rig.session.get();
    services::Preferences *prefs = rig.session->preferences();
    {
        FrequencyPanel again(&rig.window);
        again.attach(rig.services);
        EXPECT_EQ(test::named<QComboBox>(again.widget(), "frequencyFftSize")->currentData().toInt(), 16384);
        EXPECT_EQ(test::named<QComboBox>(again.widget(), "frequencyWindow")->currentData().toInt(), 1);
        EXPECT_EQ(again.plot()->rangeDb(), 60);
        EXPECT_FALSE(again.plot()->logScale());
        EXPECT_FALSE(test::named<QCheckBox>(again.widget(), "frequencyLiveUpdate")->isChecked());
    }
    prefs->setValue(QStringLiteral("panels/frequency/rangeDb"), 100);
    prefs->setValue(QStringLiteral("panels/frequency/fftSize"), 3000);
    {
        FrequencyPanel odd(&rig.window);
        odd.attach(rig.services);
        EXPECT_EQ(test::named<QComboBox>(odd.widget(), "frequencyRange")->currentData().toInt(), 120);
        EXPECT_EQ(odd.plot()->rangeDb(), 120);
        EXPECT_EQ(test::named<QComboBox>(odd.widget(), "frequencyFftSize")->currentData().toInt(), 4096);
    }
    for (const char *key : {"logScale", "rangeDb", "fftSize", "window", "liveUpdate"})
        prefs->removeValue(QStringLiteral("panels/frequency/") + QLatin1String(key));
}
