/*
 * Tests an analysis service on synthesised audio whose faults and levels are known beforehand, so
 * each expectation can be worked out by hand. A test writes a buffer to a file and may open it as
 * a wave item. Long operations return an id: the test passes it to finish() for the outcome, then
 * collects the data with the matching take call, which hands it out once. A request refused at the
 * start returns 0 and leaves its reason in the session's last result. Deleting and marking
 * findings answer directly with a result instead of an id.
 */
#include "services/AnalysisService.h"

#include "services/ProcessingFixtures.h"
#include "services/SessionFixture.h"
#include "support/Signals.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace cv;
using dsp::Finding;
using dsp::FindingKind;
using services::AnalysisService;
using services::ScanKind;

namespace {

// Frame positions below are counted at this rate, so one second is 48000 frames and 20 ms is 960.
constexpr int kRate = 48000;

// Ten seconds of a -20 dBFS sine on two channels with planted problems: a second of
// digital silence, a run of clipped samples, a click and a stretch of DC offset.
core::AudioBuffer plantedProblems()
{
    const int64_t frames = 10 * kRate;
    core::AudioBuffer buffer = test::bufferOf({test::sine(440.0, kRate, frames, -20.0),
                                               test::sine(550.0, kRate, frames, -20.0)});
    for (int c = 0; c < 2; ++c)
        std::fill_n(buffer.channel(c) + kRate, kRate, 0.0f);
    // Frame 150000 lies well after the silence, which ends at 96000, so the two problems do not
    // touch.
    std::fill_n(buffer.channel(0) + 150000, 10, 1.0f);
    // The tone peaks at 0.1 (-20 dBFS), so 0.8 stands far out of it yet stays below full scale and
    // does not count as clipping.
    buffer.channel(0)[300000] = 0.8f;
    // The offset is added to the tone rather than replacing it. It covers frames 288000 to 336000
    // and so overlaps the click in time, but on the other channel.
    for (int64_t i = 6 * kRate; i < 7 * kRate; ++i)
        buffer.channel(1)[i] += 0.05f;
    return buffer;
}

struct AnalysisFixture : test::SessionFixture {
    // The base class is constructed first, so the session already exists when this initialiser
    // runs.
    AnalysisService *analysis = session->analysisService();

    services::WaveItem *openBuffer(const QString &name, const core::AudioBuffer &buffer)
    {
        const QString path = file(name);
        // Float samples keep the planted values as they are, without rounding to an integer
        // format.
        EXPECT_TRUE(test::writeAudio(path, buffer, kRate, media::SampleF32));
        return openWave(path);
    }
};

// A channel of -1 means the finding is not tied to one channel, as the silence scan reports it.
Finding finding(FindingKind kind, qint64 start, qint64 length, int channel = -1)
{
    Finding f;
    f.kind = kind;
    f.start = start;
    f.length = length;
    f.channel = channel;
    return f;
}

} // namespace

TEST(AnalysisServiceTest, ScansFindWhatWasPlantedWhereItWasPlanted)
{
    AnalysisFixture f;
    services::WaveItem *item = f.openBuffer("planted.wav", plantedProblems());
    struct Case {
        ScanKind kind;
        FindingKind found;
        qint64 start;
        qint64 end;
        int channel;
        // Allowed error in frames for both start and end: 0 for clipping, 144 (3 ms) for the
        // click, half a second for the DC offset.
        qint64 tolerance;
        bool alone; // the edges of the other problems are clicks too
    } cases[] = {
        {ScanKind::Silence, FindingKind::Silence, kRate, 2 * kRate, -1, 2, true},
        {ScanKind::Clipping, FindingKind::Clipping, 150000, 150010, 0, 0, true},
        {ScanKind::Clicks, FindingKind::Click, 300000, 300001, 0, 144, false},
        {ScanKind::DcOffset, FindingKind::DcOffset, 6 * kRate, 7 * kRate, 1, kRate / 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.kind));
        // The spy has to exist before the scan starts, or it could miss the signal.
        QSignalSpy ready(f.analysis, &AnalysisService::scanReady);
        const int id = f.analysis->scan(item, c.kind, {}, services::ScanOptions());
        ASSERT_TRUE(f.finish(id).ok);
        ASSERT_EQ(ready.size(), 1);
        const services::ScanResult result = f.analysis->takeScan(id);
        EXPECT_EQ(result.kind, c.kind);
        EXPECT_EQ(result.revision, item->document()->revision());
        if (c.alone) {
            EXPECT_EQ(result.findings.size(), 1);
        }
        // The click scan may return several findings, so the one starting closest to the planted
        // position is checked. On an empty list min_element returns the end iterator, which the
        // assertion below catches before it is dereferenced.
        const auto nearest = std::min_element(result.findings.cbegin(), result.findings.cend(),
                                              [&](const Finding &a, const Finding &b) {
                                                  return std::abs(a.start - c.start) < std::abs(b.start - c.start);
                                              });
        ASSERT_NE(nearest, result.findings.cend());
        const Finding &found = *nearest;
        EXPECT_EQ(found.kind, c.found);
        EXPECT_EQ(found.channel, c.channel);
        EXPECT_NEAR(double(found.start), double(c.start), double(c.tolerance));
        EXPECT_NEAR(double(found.start + found.length), double(c.end), double(c.tolerance));
        // The first take removed the result, so a second one with the same id comes back empty.
        EXPECT_TRUE(f.analysis->takeScan(id).findings.isEmpty());
    }
    // The silence scan also tells the audio around the silence.
    const int id = f.analysis->scan(item, ScanKind::Silence, {}, services::ScanOptions());
    ASSERT_TRUE(f.finish(id).ok);
    // One silent second splits the file into two stretches of audio, before frame 48000 and after
    // frame 96000.
    EXPECT_EQ(f.analysis->takeScan(id).audio.size(), 2);
}

TEST(AnalysisServiceTest, MeasurementsOfRangesAndFiles)
{
    AnalysisFixture f;
    const core::AudioBuffer tone = test::bufferOf({test::sine(1000.0, kRate, kRate, -20.0)});
    services::WaveItem *item = f.openBuffer("tone.wav", tone);

    // With length 0 the start of 24000 is disregarded too: all 48000 frames are measured, not the
    // second half.
    int id = f.analysis->statistics(item, {kRate / 2, 0}, dsp::StatisticsOptions());
    ASSERT_TRUE(f.finish(id).ok);
    const dsp::AmplitudeStatistics statistics = f.analysis->takeStatistics(id);
    EXPECT_EQ(statistics.frames, kRate); // length 0: the whole file
    EXPECT_NEAR(statistics.channels.first().peakDb, -20.0, 0.01);
    // The RMS of a sine is its peak divided by the square root of 2, which is 3.0103 dB lower.
    EXPECT_NEAR(statistics.channels.first().rmsDb, -20.0 - 3.0103, 0.01);

    // A mono 997 Hz sine reads 3.01 LU below its peak level (BS.1770).
    id = f.analysis->loudnessOfFile(f.file("tone.wav"));
    ASSERT_TRUE(f.finish(id).ok);
    EXPECT_NEAR(f.analysis->takeLoudness(id).integratedLufs, -23.01, 0.1);
    // Once the result is taken, -200 stands for no measurement.
    EXPECT_EQ(f.analysis->takeLoudness(id).integratedLufs, -200.0);
    id = f.analysis->loudnessOfFile(f.file("missing.wav"));
    EXPECT_EQ(f.finish(id).message, QStringLiteral("File not found: %1").arg(f.file("missing.wav")));

    // Spectra: the tone's bin in both the average and the peak hold; a range shorter than
    // the FFT is one zero-padded window; nothing past the end.
    dsp::SpectrumSettings settings;
    settings.fftSize = 4096;
    id = f.analysis->spectrum(item, {}, -1, settings);
    ASSERT_TRUE(f.finish(id).ok);
    services::SpectrumScan scan = f.analysis->takeSpectrum(id);
    // 1000 * 4096 / 48000 is 85.33, so the bin is 85. The tone falls between bins, hence the
    // search over bins 84 to 86 and the 1.5 dB tolerance.
    const int bin = int(std::lround(1000.0 * 4096 / kRate));
    EXPECT_NEAR(*std::max_element(scan.average.levels.begin() + bin - 1, scan.average.levels.begin() + bin + 2),
                -20.0, 1.5);
    EXPECT_GE(scan.peak.levels.at(bin), scan.average.levels.at(bin) - 0.01);
    EXPECT_EQ(scan.range.length, kRate);
    id = f.analysis->spectrum(item, {100, 1000}, 0, settings);
    ASSERT_TRUE(f.finish(id).ok);
    scan = f.analysis->takeSpectrum(id);
    EXPECT_EQ(scan.peak.frameCount, 1);
    EXPECT_EQ(scan.channel, 0);
    // The file is mono, so channel 1 does not exist and the request is refused.
    EXPECT_EQ(f.analysis->spectrum(item, {}, 1, settings), 0);
    EXPECT_EQ(f.session->lastResult().message, "The file has no such channel.");
    // The range starts at frame 96000 of a 48000-frame file, so it holds no audio.
    id = f.analysis->spectrum(item, {2 * kRate, 100}, -1, settings);
    EXPECT_EQ(f.finish(id).message, "The audio could not be analysed.");
    EXPECT_EQ(f.analysis->statistics(nullptr, {}, {}), 0);
    EXPECT_EQ(f.session->lastResult().message, "No audio file is open.");
}

TEST(AnalysisServiceTest, FindingsAreDeletedMarkedAndRepaired)
{
    AnalysisFixture f;
    services::WaveItem *item = f.openBuffer("planted.wav", plantedProblems());
    model::WaveDocument *document = item->document();
    const core::Frames length = document->length();

    // Overlapping silences go as one stretch; other kinds and empty ones are ignored.
    const QList<Finding> silences{finding(FindingKind::Silence, 1000, 500), finding(FindingKind::Silence, 1200, 800),
                                  finding(FindingKind::Silence, 5000, 100), finding(FindingKind::Click, 9000, 50),
                                  finding(FindingKind::Silence, 7000, 0)};
    const int steps = document->historyIndex();
    EXPECT_TRUE(f.analysis->deleteFindings(item, silences).ok);
    // 1000 to 1500 and 1200 to 2000 merge into 1000 to 2000, so 1000 frames go, plus the separate
    // 100.
    EXPECT_EQ(document->length(), length - 1000 - 100);
    EXPECT_EQ(document->historyIndex(), steps + 1);
    EXPECT_EQ(document->undoText(), "Delete Silence");
    // Having nothing to delete counts as success and adds no undo step.
    EXPECT_TRUE(f.analysis->deleteFindings(item, {finding(FindingKind::Click, 10, 10)}).ok);
    EXPECT_EQ(document->historyIndex(), steps + 1);
    // Undoing restores the 1100 deleted frames. Otherwise the clipped run would sit at 148900 and
    // the repair below would miss it.
    ASSERT_TRUE(document->undo());

    EXPECT_TRUE(f.analysis->markFindings(item, {finding(FindingKind::Click, 10, 0), finding(FindingKind::Clipping, 20, 5)},
                                         QString())
                    .ok);
    ASSERT_EQ(document->data()->markers.size(), 2);
    EXPECT_EQ(document->data()->markers.at(0).name, "Marker 1");
    EXPECT_EQ(document->data()->markers.at(1).name, "Marker 2");
    EXPECT_EQ(document->data()->markers.at(1).length, 5);
    EXPECT_EQ(document->undoText(), "Add Markers");
    ASSERT_TRUE(f.analysis->markFindings(item, {finding(FindingKind::Click, 30, 0)}, "Click").ok);
    // Numbering starts at 1 for a new name, although two markers already exist.
    EXPECT_EQ(document->data()->markers.last().name, "Click 1");
    ASSERT_TRUE(f.analysis->markFindings(item, {finding(FindingKind::Click, 40, 0)}, "Click%1").ok);
    // The name is kept literally: a %1 in it must not act as a QString::arg placeholder.
    EXPECT_EQ(document->data()->markers.last().name, "Click%1 1");

    // Clipping is repaired with 20 ms of context on each side, on its channel only.
    QList<model::WaveChange> changes;
    // Connected only now, so the marker edits above are not among the collected changes.
    QObject::connect(document, &model::WaveDocument::changed, [&](const model::WaveChange &c) { changes.append(c); });
    const int id = f.analysis->repairFindings(item, {finding(FindingKind::Clipping, 150000, 10, 0),
                                                     finding(FindingKind::Click, 400000, 10, 1)});
    ASSERT_TRUE(f.finish(id).ok);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.first().undoText, "Repair Clipping");
    // The changed range runs from 149040 to 150970. The click at 400000 on channel 1 shows up in
    // neither the range nor the channel mask, where bit 0 stands for channel 0.
    EXPECT_EQ(changes.first().oldRange.start, 150000 - 960);
    EXPECT_EQ(changes.first().oldRange.length, 10 + 2 * 960);
    EXPECT_EQ(changes.first().channelMask, 0b01u);

    struct Refusal {
        QList<Finding> findings;
        QString message;
    } refusals[] = {
        {{}, "There is nothing to repair."},
        {{finding(FindingKind::Silence, 0, 10)}, "This kind of finding has no automatic repair."},
    };
    for (const Refusal &r : refusals) {
        EXPECT_EQ(f.analysis->repairFindings(item, r.findings), 0);
        EXPECT_EQ(f.session->lastResult().message, r.message);
    }
    EXPECT_EQ(f.analysis->deleteFindings(nullptr, silences).message, "No audio file is open.");
}

TEST(AnalysisServiceTest, MatchingLoudnessReportsTheFilesItCouldNotMatch)
{
    AnalysisFixture f;
    EXPECT_EQ(f.analysis->matchLoudness({}), 0);
    EXPECT_EQ(f.session->lastResult().message, "Add the files to match first.");
    const QString tone = f.file("tone.wav");
    const QString silent = f.file("silent.wav");
    ASSERT_TRUE(test::writeAudio(tone, test::bufferOf({test::sine(997.0, kRate, kRate, -30.0)})));
    ASSERT_TRUE(test::writeAudio(silent, core::AudioBuffer(1, kRate)));
    services::MatchLoudnessSpec spec;
    spec.files = {tone, silent};
    const int id = f.analysis->matchLoudness(spec);
    const services::OpResult result = f.finish(id);
    // One file that cannot be matched does not fail the whole operation; the message gives the
    // count and the outcome list tells which.
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "1 file(s) could not be matched.");
    const QList<services::MatchLoudnessFile> outcomes = f.analysis->takeMatchResults(id);
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes.at(0).output, f.file("tone_matched.wav"));
    // The tone reads about -33 LUFS, so reaching the default target of -16 takes some 17 dB of
    // gain and leaves its peak near -13 dBFS, clear of full scale.
    EXPECT_NEAR(outcomes.at(0).resultLufs, -16.0, 1e-9);
    EXPECT_FALSE(outcomes.at(1).ok);
    EXPECT_TRUE(f.analysis->takeMatchResults(id).isEmpty());
}
