/*
 * Checks the loudness matcher from the outside: generated tones, noise and clicks are written to a
 * temporary folder, a run works through them, and the written files and the outcome of each source
 * are compared with what was asked. The fixture holds the folder and the block store that a run
 * needs, and its match() puts a run on a job queue and returns the outcomes. One test calls the
 * run directly instead, so that it can cancel from the progress callback. Expected values come
 * from ffmpeg's own measurement, from counts made here or from file bytes, not from the matcher
 * alone.
 */
#include "services/MatchLoudness.h"

#include "dsp/fx/BuiltinEffects.h"
#include "media/AudioReader.h"
#include "services/BlockStoreImpl.h"
#include "services/SelectionSource.h"
#include "services/ProcessingFixtures.h"
#include "services/ServicesFixtures.h"
#include "support/Signals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace cv;
using services::MatchLoudnessFile;
using services::MatchLoudnessRun;
using services::MatchLoudnessSpec;

namespace {

// Doubles as one second of frames, which is the default length of sineFile and the base of the
// click spacing in spiky.
constexpr int kLoudnessRate = 48000;

core::AudioBuffer stereo(const std::vector<float> &left, const std::vector<float> &right)
{
    return test::bufferOf({left, right});
}

// A quiet sine with sharp clicks: little loudness, a high true peak, so plain gain is held back.
core::AudioBuffer spiky(int64_t frames)
{
    std::vector<float> tone = test::sine(1000.0, kLoudnessRate, frames, -32.0);
    // Clicks fall on frames 6000, 18000, 30000 and so on, four in a second. At 0.9 they peak near
    // -0.9 dB over a tone at -32 dB.
    for (int64_t i = kLoudnessRate / 8; i < frames; i += kLoudnessRate / 4)
        tone[size_t(i)] = 0.9f;
    return stereo(tone, tone);
}

// Gives each test a folder of its own, so names such as "in/Take 1.wav" cannot meet files of
// another test.
class MatchLoudnessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dsp::fx::registerBuiltinEffects();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its folder.
        ASSERT_TRUE(dir.isValid());
    }

    // Names may hold subfolders, as in "in/x.wav". The write is checked with EXPECT because ASSERT
    // macros cannot be used in a function that returns a value.
    QString file(const QString &name, const core::AudioBuffer &buffer)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(test::writeAudio(path, buffer));
        return path;
    }

    QString sineFile(const QString &name, double peakDb = -20.0, int64_t frames = kLoudnessRate)
    {
        const std::vector<float> tone = test::sine(997.0, kLoudnessRate, frames, peakDb);
        return file(name, stereo(tone, tone));
    }

    // Runs the whole spec as a serial job of a real queue, so files are worked on side by side.
    QList<MatchLoudnessFile> match(const MatchLoudnessSpec &spec, services::JobResult *result = nullptr,
                                   const QStringList &openFiles = {})
    {
        // The run is declared before the queue and so outlives it; the job's lambda holds only a
        // reference to the run.
        MatchLoudnessRun run(spec, &store, openFiles, qint64(1) << 40);
        services::JobQueue queue;
        const services::JobResult ended =
            test::runOnQueue(queue, [&run](services::JobContext &context) { return run.run(context); });
        if (result)
            *result = ended;
        return run.outcomes();
    }

    // Must stay above the store: the store's path is built from it, and the reverse order of
    // destruction ends the store before the folder is deleted.
    QTemporaryDir dir;
    services::BlockStoreImpl store{dir.filePath(QStringLiteral("blocks"))};
};

} // namespace

// Uses ffmpeg as an independent meter. The same four sources go through twice, once with plain
// gain and once with the limiter.
TEST_F(MatchLoudnessTest, WrittenFilesReadAtTheTargetInFfmpeg)
{
    if (!test::haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const int64_t frames = 10 * kLoudnessRate;
    MatchLoudnessSpec spec;
    // The order matters below: index 2 is the spiky file, the one that plain gain cannot bring to
    // the target, and index 3 is the silent one that must fail.
    spec.files = {file("quiet.wav", stereo(test::whiteNoise(frames, -38.0, 1), test::whiteNoise(frames, -38.0, 2))),
                  file("loud.wav", stereo(test::sine(440.0, kLoudnessRate, frames, -3.0), test::sine(660.0, kLoudnessRate, frames, -4.0))),
                  file("spiky.wav", spiky(frames)), file("silent.wav", core::AudioBuffer(2, frames))};
    spec.folder = dir.filePath("out");
    for (const bool limiter : {false, true}) {
        SCOPED_TRACE(limiter ? "limiter" : "plain gain");
        spec.limiter = limiter;
        // Each pass has its own suffix, so the second does not meet the names written by the
        // first.
        spec.nameTemplate = limiter ? "{name}_limited" : "{name}_gain";
        services::JobResult result;
        const QList<MatchLoudnessFile> outcomes = match(spec, &result);
        // The job as a whole succeeds although the silent file fails; the failure shows only in
        // that file's outcome.
        EXPECT_TRUE(result.ok);
        ASSERT_EQ(outcomes.size(), 4);
        for (int i = 0; i < 3; ++i) {
            const MatchLoudnessFile &outcome = outcomes.at(i);
            SCOPED_TRACE(outcome.source.toStdString());
            ASSERT_TRUE(outcome.ok) << outcome.message.toStdString();
            EXPECT_EQ(outcome.source, QDir::cleanPath(spec.files.at(i)));
            const test::ReferenceLoudness reference = test::ffmpegLoudness(outcome.output);
            ASSERT_TRUE(reference.ok);
            // ffmpeg prints two decimals.
            EXPECT_LE(reference.truePeakDb, spec.truePeakDb + 0.005);
            EXPECT_NEAR(reference.integratedLufs, outcome.resultLufs, 0.1);
            // Only plain gain on the spiky file falls short, and says by how much.
            if (!limiter && i == 2) {
                // Positive when the file is too quiet. More than 1 LU proves that the ceiling
                // really held the gain back, beyond any measuring difference.
                const double shortfall = spec.targetLufs - reference.integratedLufs;
                EXPECT_GT(shortfall, 1.0);
                EXPECT_EQ(outcome.message, QStringLiteral("limited by the true-peak ceiling: %1 LU below the target")
                                               .arg(spec.targetLufs - outcome.resultLufs, 0, 'f', 1));
                // Plain gain stops exactly where the true peak meets the ceiling, hence the tiny
                // tolerance.
                EXPECT_NEAR(outcome.resultTruePeakDb, spec.truePeakDb, 1e-9);
                continue;
            }
            EXPECT_NEAR(reference.integratedLufs, spec.targetLufs, 0.1);
            EXPECT_EQ(outcome.message, QString());
            if (!limiter) {
                // Without a limiter the gain is just the distance to the target: measured at -30
                // with a target of -20, it would be 10 dB. A limiter changes the loudness itself,
                // so the sum is not checked there.
                EXPECT_NEAR(outcome.gainDb, spec.targetLufs - outcome.measuredLufs, 1e-9);
            }
        }
        EXPECT_FALSE(outcomes.at(3).ok);
        EXPECT_EQ(outcomes.at(3).message, "the file is silent or too short to measure");
        EXPECT_EQ(outcomes.at(3).output, QString());
    }
    // Neither pass may leave even a partial output for the failed file.
    EXPECT_EQ(QDir(spec.folder).entryList({"silent*"}, QDir::Files), QStringList());
}

TEST_F(MatchLoudnessTest, OutputNamesNeverReplaceSourcesOrOpenFiles)
{
    const QString take = sineFile("in/Take 1.wav");
    const QString first = sineFile("a/x.wav");
    const QString second = sineFile("b/x.wav");
    const QString open = sineFile("out/open.wav");
    const QString taken = sineFile("out/taken.wav");
    // Takes the first numbered name as well, so a result named "taken" has to move on to "taken
    // (3)".
    sineFile("out/taken (2).wav");
    // A second path to a/x.wav. Writing to it would write into that source, which comparing path
    // strings alone would not show.
    QFile::link(first, dir.filePath("out/link.wav"));
    const QString fromFile = sineFile("in/{index:3}.wav");
    // Read before a run starts, so the check at the end covers all the cases together.
    const QByteArray sourceBytes = test::readFileBytes(first);
    struct Case {
        const char *name;
        QStringList files;
        QString folder;
        QString nameTemplate;
        bool overwrite;
        QStringList expected;
    } cases[] = {
        {"the default template beside the source", {take}, {}, "{name}_matched", false, {"in/Take 1_matched.wav"}},
        {"one folder for two sources of one name", {first, second}, "out", "{name}", false, {"out/x.wav", "out/x (2).wav"}},
        {"an existing name and its first number", {take}, "out", "taken", false, {"out/taken (3).wav"}},
        {"an existing name may be overwritten", {take}, "out", "taken", true, {"out/taken.wav"}},
        {"a source named as its own output", {first}, {}, "{name}", true, {""}},
        {"another spelling of a source", {first, take}, "out", "link", true, {"", ""}},
        {"a file open in a tab", {take}, "out", "open", true, {"out/open (2).wav"}},
        {"a name from a file is no template", {fromFile}, "out", "{name}", false, {"out/{index_3}.wav"}},
    };
    // The cases share one folder that is not emptied between them, so files written by one are
    // there for the next. Another case that writes "taken" without overwriting would get "taken
    // (4)".
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MatchLoudnessSpec spec;
        spec.files = c.files;
        // An empty folder has to stay empty to mean "beside the source"; joining it to the
        // temporary path would name that folder instead.
        spec.folder = c.folder.isEmpty() ? QString() : dir.filePath(c.folder);
        spec.nameTemplate = c.nameTemplate;
        spec.overwrite = c.overwrite;
        const QList<MatchLoudnessFile> outcomes = match(spec, nullptr, {open});
        ASSERT_EQ(outcomes.size(), c.expected.size());
        // An empty name: the output would land on a source, and the file fails.
        for (int i = 0; i < outcomes.size(); ++i) {
            // In the link case both files are refused, also the one whose own source is elsewhere:
            // an output may not land on a source of any file in the run. A file open in a tab
            // leads to a numbered name instead, even with overwrite on.
            const bool refused = c.expected.at(i).isEmpty();
            EXPECT_EQ(outcomes.at(i).ok, !refused) << outcomes.at(i).message.toStdString();
            EXPECT_EQ(outcomes.at(i).output, refused ? QString() : dir.filePath(c.expected.at(i)));
            if (refused) {
                EXPECT_EQ(outcomes.at(i).message, "the result would replace the source file (choose another folder or name)");
            }
        }
    }
    EXPECT_EQ(test::readFileBytes(first), sourceBytes);
    // Both files began as the same tone, so a difference shows that the overwriting case did
    // replace taken.wav.
    EXPECT_NE(test::readFileBytes(taken), test::readFileBytes(dir.filePath("out/taken (2).wav")));
}

// Calls the run on the test's own thread with a hand-made context, so the cancel falls at a known
// point of the progress and not at a moment that depends on timing.
TEST_F(MatchLoudnessTest, CancelWhileWritingTheThirdFileKeepsTheFirstTwo)
{
    MatchLoudnessSpec spec;
    for (int i = 1; i <= 4; ++i)
        spec.files.append(sineFile(QStringLiteral("in/take%1.wav").arg(i)));
    MatchLoudnessRun run(spec, &store, {}, qint64(1) << 40);
    services::JobContext context;
    QList<double> reported;
    // Writing takes the last 30 percent of a file's quarter of the job.
    context.report = [&](double fraction, const QString &) {
        reported.append(fraction);
        // The third of four files covers 0.5 to 0.75 and its writing starts at 0.5 + 0.7 * 0.25 =
        // 0.675. The limit of 0.6875 lies just past that, so the output has been begun.
        if (fraction > (2.0 + 0.75) / 4.0)
            context.cancelled = true;
    };
    const services::JobResult result = run.run(context);
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.ok);
    const QList<MatchLoudnessFile> outcomes = run.outcomes();
    // Neither the interrupted file nor the fourth, which was not reached, has an outcome.
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_TRUE(outcomes.at(0).ok && outcomes.at(1).ok);
    // Progress may repeat a value but must not go back from one file to the next.
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("in/take3_matched.wav")));
}

TEST_F(MatchLoudnessTest, ClippedSamplesAreReported)
{
    // A ceiling above full scale lets the gain drive a 16-bit file into clipping.
    MatchLoudnessSpec spec;
    // A 997 Hz sine in both channels measures about its peak level, here -20 LUFS. A target of 3
    // then takes about 23 dB, which puts the peak near +3 dB: over full scale, yet under the
    // ceiling of 12.
    spec.files = {sineFile("in/tone.wav", -20.0, kLoudnessRate)};
    spec.targetLufs = 3.0;
    spec.truePeakDb = 12.0;
    spec.format.format = QStringLiteral("wav");
    spec.format.sampleFormat = media::SampleS16;
    const QList<MatchLoudnessFile> outcomes = match(spec);
    ASSERT_EQ(outcomes.size(), 1);
    ASSERT_TRUE(outcomes.at(0).ok) << outcomes.at(0).message.toStdString();
    // Every source sample that the gain takes beyond full scale, counted here.
    core::AudioBuffer source;
    QString error;
    auto reader = media::openSource(spec.files.at(0), {}, &error);
    ASSERT_TRUE(reader) << error.toStdString();
    ASSERT_TRUE(services::readIntoBuffer(*reader, 0, reader->frameCount(), &source));
    // The count repeats the gain that the run reports, on samples of both channels. A value of
    // exactly 1.0 does not count as beyond.
    const float factor = float(test::dbToGain(outcomes.at(0).gainDb));
    qint64 beyond = 0;
    for (const float sample : source.samples)
        beyond += std::abs(sample * factor) > 1.0f ? 1 : 0;
    // Keeps the message check from passing on a count of zero.
    EXPECT_GT(beyond, 0);
    EXPECT_EQ(outcomes.at(0).message, QStringLiteral("%1 samples were clipped").arg(beyond));
}
