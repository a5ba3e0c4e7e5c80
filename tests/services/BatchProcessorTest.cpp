/*
 * Runs batches through a real session on files synthesized for each test, then checks the output
 * names, how each file ended, and how a batch stops, is cancelled or is refused. A run starts a
 * batch, waits for its job and reads the report kept under that job's id. Results stay in the
 * fixture's folders between runs, so a later run can meet names an earlier one took; the order of
 * runs within a test therefore matters.
 */
#include "services/BatchProcessor.h"

#include "services/Favorites.h"
#include "services/ProcessingFixtures.h"
#include "services/SessionFixture.h"
#include "support/Signals.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <future>

using namespace cv;
using services::BatchFileStatus;
using services::BatchProcessor;
using services::BatchReport;
using services::BatchSpec;

namespace {

// Durations become frame counts at this rate: the usual half second is 24000 frames.
constexpr int kBatchRate = 48000;

struct BatchFixture : test::SessionFixture {
    // The base fixture is constructed before this member, so its session already exists here.
    BatchProcessor *batch = session->batchProcessor();

    // Writes a 16-bit stereo file with the same sine in both channels, and makes any folder in the
    // name first. A failed write is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    QString tone(const QString &name, double seconds = 0.5, double peakDb = -12.0)
    {
        const QString path = file(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        const std::vector<float> samples = test::sine(997.0, kBatchRate, int64_t(seconds * kBatchRate), peakDb);
        EXPECT_TRUE(test::writeAudio(path, test::bufferOf({samples, samples}), kBatchRate, media::SampleS16));
        return path;
    }

    // Waits for the job before asking for the report, so the file states are final. A caller
    // passes result when it also needs the outcome of the job as a whole, which differs from that
    // of its files.
    BatchReport run(const BatchSpec &spec, services::OpResult *result = nullptr)
    {
        const int id = batch->start(spec);
        const services::OpResult ended = finish(id);
        if (result)
            *result = ended;
        return batch->report(id);
    }
};

// Gives one entry per file in batch order: the path if it was written, the message otherwise. That
// lets a single expected list cover both outputs and refusals.
QStringList outputsOf(const BatchReport &report)
{
    QStringList outputs;
    for (const BatchFileStatus &status : report.files)
        outputs.append(status.state == BatchFileStatus::Done ? status.output : status.message);
    return outputs;
}

} // namespace

// The rows share one fixture and run in order: the third writes "taken (2).wav" beside the
// existing file, and the fourth replaces "taken.wav" itself. Overwrite gives no licence over three
// things: a source of the batch, an output the same batch just wrote, and a file open in the
// session.
TEST(BatchProcessorTest, OutputsAreNamedWithoutReplacingWhatTheBatchMustKeep)
{
    BatchFixture f;
    const QString a = f.tone("in/a.wav");
    // As FLAC beside its source, in/a.wav would become in/a.flac. That is this second source, so
    // both files of the first row must be refused.
    const QString aFlac = f.file("in/a.flac");
    ASSERT_TRUE(test::writeAudio(aFlac, test::bufferOf({test::sine(440.0, kBatchRate, kBatchRate / 2, -6.0)}), kBatchRate,
                                 media::SampleS16, "flac"));
    const QString x1 = f.tone("one/x.wav");
    const QString x2 = f.tone("two/x.wav");
    const QString open = f.tone("out/open.wav");
    f.tone("out/taken.wav");
    ASSERT_TRUE(f.openWave(open));
    // Base64 carries the binary bytes through a QString unchanged, which decoding them as text
    // would not.
    const QString replaced = test::readFileBytes(a).toBase64();
    const QString replaces = "the result would replace the source file (choose another folder or name)";
    const auto flac = [] {
        media::ExportSpec spec;
        spec.format = "flac";
        return spec;
    };
    // An empty folder means beside the source; otherwise it is relative to the fixture. In the row
    // with "{index:30}" the width is cut to nine, so index 1 gives 000000001. In the last row the
    // braces come from the source's name, so they are not expanded to 001; only the colon is
    // replaced.
    struct Case {
        const char *name;
        QStringList files;
        media::ExportSpec format;
        QString folder;
        QString nameTemplate;
        bool overwrite;
        QStringList expected;
    } cases[] = {
        {"an output on any source of the batch is refused", {a, aFlac}, flac(), {}, "{name}", true,
         {replaces, replaces}},
        {"one folder for two sources of one name", {x1, x2}, {}, "out", "{name}", true,
         {f.file("out/x.wav"), f.file("out/x (2).wav")}},
        {"an existing name without overwrite", {x1}, {}, "out", "taken", false, {f.file("out/taken (2).wav")}},
        {"an existing name with overwrite", {x1}, {}, "out", "taken", true, {f.file("out/taken.wav")}},
        {"a file open in a tab", {x1}, {}, "out", "open", true, {f.file("out/open (2).wav")}},
        {"widths stop at nine digits", {x1}, {}, "out", "{index:30}", false, {f.file("out/000000001.wav")}},
        {"a name from a file is no template", {f.tone("in/{index:3}.wav")}, {}, "out", "{name}", false,
         {f.file("out/{index_3}.wav")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BatchSpec spec;
        spec.files = c.files;
        spec.exportSpec = c.format;
        // Rows that name no format pass an empty one, whatever ExportSpec starts with, and their
        // WAV sources then come out as .wav.
        spec.exportSpec.format = c.format.format == "flac" ? "flac" : QString();
        spec.folder = c.folder.isEmpty() ? QString() : f.file(c.folder);
        spec.nameTemplate = c.nameTemplate;
        spec.overwrite = c.overwrite;
        EXPECT_EQ(outputsOf(f.run(spec)), c.expected);
    }
    // Must be checked before the replacing run below, which does change this file.
    EXPECT_EQ(test::readFileBytes(a).toBase64(), replaced);
    // Working out a path does not refuse: with a default spec the answer is the source itself. The
    // refusal seen in the first row comes from running the batch.
    EXPECT_EQ(services::BatchProcessor::batchOutputPath({}, a, 0), a);

    // Replacing sources on purpose writes over them, and only over them.
    BatchSpec spec;
    spec.files = {a};
    spec.kind = BatchSpec::Effects;
    spec.rack.effects.append({1, "amplify", {}, {}, false, 1.0});
    spec.rack.effects.first().params.numbers.insert("gain", -6.0);
    spec.replaceSources = true;
    const BatchReport report = f.run(spec);
    EXPECT_EQ(outputsOf(report), QStringList{a});
    // The tone peaks at -12 dB and the rack takes off 6, so the peak is -18 dB. Frame 12003 falls
    // where the sine is about 0.92, giving roughly 0.116; near a zero crossing a wrong gain could
    // pass. The tolerance is two 16-bit steps.
    EXPECT_NEAR(test::readFile(a).channel(0)[kBatchRate / 4 + 3],
                test::dbToGain(-18.0) * std::sin(2.0 * M_PI * 997.0 * (kBatchRate / 4 + 3) / kBatchRate), 2.0 / 32768.0);
}

// Mixes good and bad sources in one batch to show that a failure neither stops the others nor
// fails the job.
TEST(BatchProcessorTest, EveryFileSucceedsOrFailsAlone)
{
    BatchFixture f;
    const QString good = f.tone("good.wav");
    const QString garbage = f.file("garbage.wav");
    // The explicit length is needed because the text holds zero bytes, which would end a C string
    // after five characters. The result has a RIFF/WAVE start but no real chunks.
    ASSERT_TRUE(test::writeFileBytes(garbage, QByteArray("RIFF\x10\0\0\0WAVEjunkjunk", 20)));
    const QString folder = f.file("folder.wav");
    QDir().mkpath(folder);
    // Without ffmpeg this file is never made, and the checks on a sixth entry are skipped.
    const QString lossy = f.file("lossy.mp3");
    if (test::haveTool("ffmpeg"))
        test::runProgram("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=f=440:d=0.5", "-y", lossy});
    // A float source with twelve samples beyond full scale, written as 16 bits.
    const QString hot = f.file("hot.wav");
    std::vector<float> samples = test::sine(997.0, kBatchRate, kBatchRate / 2, -6.0);
    for (int i = 0; i < 12; ++i)
        samples[size_t(1000 + 100 * i)] = 1.5f;
    ASSERT_TRUE(test::writeAudio(hot, test::bufferOf({samples}), kBatchRate, media::SampleF32));

    BatchSpec spec;
    // The checks below go by position: 0 and 4 succeed, 1 to 3 fail, and 5 is the optional lossy
    // file.
    spec.files = {good, garbage, f.file("missing.wav"), folder, hot};
    if (QFileInfo::exists(lossy))
        spec.files.append(lossy);
    spec.folder = f.file("out");
    // The extension goes into the name, so good.wav becomes good_wav.wav.
    spec.nameTemplate = "{name}_{ext}";
    media::ExportSpec pcm16;
    pcm16.format = "wav";
    pcm16.sampleFormat = media::SampleS16;
    QSignalSpy changes(f.batch, &BatchProcessor::fileChanged);
    services::OpResult result;
    BatchReport report = f.run(spec, &result);
    ASSERT_EQ(report.files.size(), spec.files.size());
    EXPECT_EQ(report.files.at(0).state, BatchFileStatus::Done);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(report.files.at(i).state, BatchFileStatus::Failed) << i;
        EXPECT_FALSE(report.files.at(i).message.isEmpty()) << i;
    }
    EXPECT_EQ(report.files.at(2).message, QStringLiteral("File not found: %1").arg(f.file("missing.wav")));
    EXPECT_EQ(report.files.at(4).state, BatchFileStatus::Done);
    if (spec.files.size() == 6) {
        // A lossy source is written as WAV rather than encoded again.
        EXPECT_EQ(report.files.at(5).output, f.file("out/lossy_mp3.wav"));
    }
    EXPECT_EQ(report.failed, 3);
    EXPECT_EQ(report.succeeded, int(spec.files.size()) - 3);
    EXPECT_FALSE(report.cancelled);
    // Failed files leave the job itself ok; its message carries their count instead.
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "3 file(s) could not be processed. See the log.");
    EXPECT_TRUE(report.log.contains(QStringLiteral("good.wav -> %1").arg(f.file("out/good_wav.wav"))));
    EXPECT_TRUE(report.log.contains(QStringLiteral("missing.wav: FAILED - File not found: %1").arg(f.file("missing.wav"))));
    // Delivers any signals still queued before they are counted.
    QCoreApplication::processEvents();
    // Running, then its end, for every file.
    EXPECT_EQ(changes.size(), 2 * spec.files.size());

    // Forcing 16 bits makes the twelve samples at 1.5 clip, and the file still succeeds with a
    // note. The first run already wrote hot_wav.wav in this folder, hence the "(2)".
    spec.files = {hot};
    spec.exportSpec = pcm16;
    report = f.run(spec);
    EXPECT_EQ(report.files.first().message, "12 samples were clipped");
    EXPECT_EQ(report.files.first().output, f.file("out/hot_wav (2).wav"));
}

// Covers three ways a batch ends early: at an error, cancelled while still queued, and cancelled
// in the middle of a file. Each leaves different states and messages.
TEST(BatchProcessorTest, StoppingAtAnErrorAndCancelling)
{
    BatchFixture f;
    BatchSpec spec;
    // The second entry is only a path; no file is written there, so it fails and the three after
    // it are skipped.
    spec.files = {f.tone("1.wav"), f.file("2.wav"), f.tone("3.wav"), f.tone("4.wav"), f.tone("5.wav")};
    spec.folder = f.file("out");
    spec.stopOnError = true;
    BatchReport report = f.run(spec);
    QList<int> states;
    for (const BatchFileStatus &status : report.files)
        states.append(status.state);
    EXPECT_EQ(states, (QList<int>{BatchFileStatus::Done, BatchFileStatus::Failed, BatchFileStatus::Skipped,
                                  BatchFileStatus::Skipped, BatchFileStatus::Skipped}));
    EXPECT_EQ(report.log.filter(": FAILED - ").size(), 1);
    EXPECT_EQ(report.log.filter(": skipped - the batch stopped at an earlier error").size(), 3);

    // Cancelled before it started: it never runs, and every file says it was not started.
    std::promise<void> gate;
    // Occupies the serial queue until the gate opens, so the batch started next has to wait behind
    // it. The shared future keeps the lambda copyable.
    const int blocker = f.session->startJob("Hold", [future = gate.get_future().share()](services::JobContext &) {
        future.wait();
        return services::JobResult::success();
    }, [](const services::JobResult &) { return services::OpResult::success(); }, services::JobMode::Serial, nullptr);
    spec.stopOnError = false;
    int id = f.batch->start(spec);
    f.session->cancelOperation(id);
    // Opened only after the cancel; any earlier and the batch could begin before it was cancelled.
    gate.set_value();
    EXPECT_TRUE(f.finish(blocker).ok);
    services::OpResult result = f.finish(id);
    EXPECT_FALSE(result.ok);
    // A cancelled job is not ok, yet it has no message, unlike a real error.
    EXPECT_EQ(result.message, QString());
    report = f.batch->report(id);
    EXPECT_TRUE(report.cancelled);
    // This includes 2.wav, which does not exist: the batch never looked at it, so it is cancelled
    // rather than failed.
    for (const BatchFileStatus &status : report.files) {
        EXPECT_EQ(status.state, BatchFileStatus::Cancelled);
        EXPECT_EQ(status.message, "not started: the batch was cancelled");
    }

    // Cancelled during the third file: the first two stay written, the rest are cancelled.
    spec.files[1] = f.tone("2.wav");
    // Four minutes of stereo, 11,520,000 frames, leave time for the cancel to arrive while this
    // file is being processed.
    spec.files[2] = f.tone("long.wav", 240.0);
    spec.stopOnError = true; // one file after another, so the third is the one running
    spec.kind = BatchSpec::Effects;
    spec.rack.effects.append({1, "parametricEq", {}, {}, false, 1.0});
    id = f.batch->start(spec);
    // The job id is compared so that only this batch's third file triggers the cancel, at the
    // moment it is reported as running.
    QObject::connect(f.batch, &BatchProcessor::fileChanged, [&](int job, int index, const BatchFileStatus &status) {
        if (job == id && index == 2 && status.state == BatchFileStatus::Running)
            f.session->cancelOperation(id);
    });
    result = f.finish(id);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, QString());
    report = f.batch->report(id);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(report.succeeded, 2);
    EXPECT_EQ(report.files.at(2).state, BatchFileStatus::Cancelled);
    // The file that was interrupted has no message; those after it say they were not started.
    EXPECT_EQ(report.files.at(2).message, QString());
    EXPECT_EQ(report.files.at(4).message, "not started: the batch was cancelled");
    // An id that belongs to no batch gives an empty report.
    EXPECT_EQ(f.batch->report(12345).files.size(), 0);
}

// Runs a favorite over a file and compares samples, then checks that a spec which cannot work is
// refused before any job exists.
TEST(BatchProcessorTest, TreatmentsAndRefusals)
{
    BatchFixture f;
    const QString source = f.tone("tone.wav");
    services::Favorites *favorites = f.session->favorites();
    // 20 * log10(0.5) is about -6.02 dB, an exact halving, so the expected output is simply half
    // the input.
    favorites->add("Halve", {services::editStep("gain", QJsonObject{{"gainDb", 20.0 * std::log10(0.5)}})});
    BatchSpec spec;
    spec.files = {source};
    spec.kind = BatchSpec::RunFavorite;
    spec.favorite = "Halve";
    spec.folder = f.file("out");
    spec.exportSpec.format = "wav";
    // Float output avoids rounding to 16 bits, which would break the close comparison below.
    spec.exportSpec.sampleFormat = media::SampleF32;
    const BatchReport report = f.run(spec);
    ASSERT_EQ(report.files.first().state, BatchFileStatus::Done);
    const core::AudioBuffer in = test::readFile(source);
    const core::AudioBuffer out = test::readFile(report.files.first().output);
    ASSERT_EQ(out.frames, in.frames);
    for (core::Frames i = 0; i < in.frames; i += 97)
        ASSERT_FLOAT_EQ(out.channel(1)[i], 0.5f * in.channel(1)[i]);

    struct Refusal {
        BatchSpec spec;
        QString message;
    };
    BatchSpec noFiles;
    // Copies of the spec that just worked, each with one name that does not exist, so the refusal
    // can only come from that name.
    BatchSpec noFavorite = spec;
    noFavorite.favorite = "Nothing";
    BatchSpec noPreset = spec;
    noPreset.kind = BatchSpec::RackPreset;
    noPreset.rackPreset = "Nothing";
    const Refusal refusals[] = {
        {noFiles, "Add the files to process first."},
        {noFavorite, "There is no favorite named \"Nothing\"."},
        {noPreset, "There is no rack preset named \"Nothing\"."},
    };
    for (const Refusal &r : refusals) {
        // A refusal returns 0 instead of a job id, and its reason is read from the session's last
        // result.
        EXPECT_EQ(f.batch->start(r.spec), 0);
        EXPECT_EQ(f.session->lastResult().message, r.message);
    }
}
