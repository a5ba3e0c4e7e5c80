// The tools that turn files on disk into new files: loudness matching measured again by
// ffmpeg, batch processing, the per-file outcomes, and every refusal of their arguments
// before anything is written.

#include "HeadlessTestSupport.h"

#include "support/ExternalTools.h"
#include "support/Signals.h"
#include "support/WavFiles.h"

#include <QFile>
#include <QJsonArray>

using namespace cv;
using cv::test::jsonObject;

namespace {

// Runs match_loudness and batch_process through the headless session on real WAV files and checks
// the JSON answers, the files on disk and the refusal messages. Sources are sines of a known
// level, so the expected loudness, gain and peak follow by plain arithmetic. ok() makes the calls
// that must succeed; call() makes those whose failure message, and the report that comes with it,
// are the subject. Where ffmpeg or sox measures an output again, that part stands last in its
// test, because a missing tool ends the test there as skipped.
class FileRunTools : public test::HeadlessFixture
{
protected:
    // A stereo 1 kHz sine of that peak level: by BS.1770 its loudness is the same figure
    // in LUFS (the K-filter passes 1 kHz at +0.691 dB, which the -0.691 offset takes back).
    QString sineFile(const QString &name, double peakDb, double seconds = 5.0)
    {
        // The frame count is cut to a whole number: 0.5 s gives 24000 frames, 5 s gives 240000.
        const std::vector<float> tone = test::sine(1000.0, 48000, int64_t(seconds * 48000), peakDb);
        const QString path = filePath(name);
        // A name may carry a subfolder, as "in/take.wav" does, so its folder is made before the
        // file is written.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Both channels carry the tone, and the loudness figure depends on it: a sine's power lies
        // 3 dB under its peak, and summing two equal channels adds those 3 dB again. One channel
        // alone would read 3 LU lower. The check is an EXPECT because an ASSERT cannot stand in a
        // function that returns a value.
        EXPECT_TRUE(test::writeFloatWav(path, {tone, tone}, 48000));
        return path;
    }
};

} // namespace

// One file that can be matched and one that cannot, in a single call: the call still succeeds
// because a file was written, and the other reports its own failure.
TEST_F(FileRunTools, MatchLoudnessBringsFilesToTheTarget)
{
    const QString quiet = sineFile(QStringLiteral("quiet.wav"), -23.0);
    const QString silent = filePath(QStringLiteral("silent.wav"));
    // Digital silence has no loudness to measure, so no gain can be worked out for it.
    ASSERT_TRUE(test::writeFloatWav(silent, {std::vector<float>(48000, 0.0f)}, 48000));
    const QJsonObject answer = ok("match_loudness", QJsonObject{{"files", QJsonArray{quiet, silent}}});
    // The call names no target, so this is the default, and the figures below rest on it.
    EXPECT_EQ(answer.value("target_lufs").toDouble(), -16.0);
    EXPECT_EQ(answer.value("done").toInt(), 1);
    EXPECT_EQ(answer.value("failed").toInt(), 1);
    const QJsonArray files = answer.value("files").toArray();
    ASSERT_EQ(files.size(), 2);
    const QJsonObject matched = files.at(0).toObject();
    const QString output = filePath(QStringLiteral("quiet_matched.wav"));
    EXPECT_EQ(matched.value("source").toString(), QDir::toNativeSeparators(quiet));
    EXPECT_EQ(matched.value("output").toString(), QDir::toNativeSeparators(output));
    EXPECT_TRUE(matched.value("ok").toBool());
    EXPECT_NEAR(matched.value("measured_lufs").toDouble(), -23.0, 0.05);
    // The gain is target minus measured loudness: -16 - (-23) = 7 dB.
    EXPECT_NEAR(matched.value("gain_db").toDouble(), 7.0, 0.05);
    EXPECT_EQ(matched.value("result_lufs").toDouble(), -16.0);
    // The tone's peak and loudness are the same figure, so the gain moves both alike: -23 + 7 =
    // -16 dB.
    EXPECT_NEAR(matched.value("result_true_peak_db").toDouble(), -16.0, 0.1);
    EXPECT_FALSE(matched.contains("message"));
    // The whole object is compared, so a failed file that also named an output or a gain would not
    // pass.
    EXPECT_EQ(test::compact(files.at(1).toObject()),
              test::compact(QJsonObject{{"source", QDir::toNativeSeparators(silent)},
                                        {"ok", false},
                                        {"message", "the file is silent or too short to measure"}}));
    if (!test::haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const test::ReferenceLoudness reference = test::ffmpegLoudness(output);
    ASSERT_TRUE(reference.ok);
    EXPECT_NEAR(reference.integratedLufs, -16.0, 0.1);
}

// A result that would land on a source of the run, under its own name or through a link
// to it, fails and leaves the source as it was.
TEST_F(FileRunTools, MatchLoudnessNeverReplacesASource)
{
    // At -30 the source lies 14 dB under the default target, so a result written over it would
    // change its bytes and show in the last check.
    const QString source = sineFile(QStringLiteral("in/take.wav"), -30.0);
    const QByteArray before = test::readFileBytes(source);
    // Through the link, alias/take.wav and in/take.wav are different paths to one file, so
    // comparing the path texts alone would miss the clash.
    ASSERT_TRUE(QFile::link(filePath(QStringLiteral("in")), filePath(QStringLiteral("alias"))));
    // In both rounds the template "{name}" keeps the source's own name and "overwrite" permits
    // replacing an existing file, so only the check against the sources can stop the write.
    for (const char *folder : {"in", "alias"}) {
        SCOPED_TRACE(folder);
        // Nothing was written: a failure that still reports the file.
        const auto result = call("match_loudness", QJsonObject{{"files", source}, {"folder", filePath(QString::fromLatin1(folder))},
                                                               {"name_template", "{name}"}, {"overwrite", true}});
        EXPECT_EQ(result.message, R"(No file was written: the file failed ("files" says why).)");
        const QJsonObject answer = result.json;
        EXPECT_EQ(answer.value("failed").toInt(), 1);
        EXPECT_EQ(answer.value("files").toArray().at(0).toObject().value("message").toString(),
                  "the result would replace the source file (choose another folder or name)");
    }
    EXPECT_EQ(test::readFileBytes(source), before);
}

TEST_F(FileRunTools, MatchLoudnessRefusals)
{
    const QString wav = sineFile(QStringLiteral("a.wav"), -20.0, 0.5);
    const QString missing = filePath(QStringLiteral("none.wav"));
    // A folder exists on disk but is no file, and must be refused with the same words as a missing
    // path.
    const QString folder = QFileInfo(wav).absolutePath();
    struct Case {
        QJsonObject args;
        QString message;
    };
    // Most rows spoil one argument and keep "files" valid, so the message can only come from that
    // argument. The first row puts a good file ahead of the missing one: the good one must not be
    // written either.
    const Case cases[] = {
        {{{"files", QJsonArray{wav, missing}}}, "\"files\": there is no file at " + QDir::toNativeSeparators(missing)},
        {{{"files", QJsonArray{wav, 3}}}, "\"files\" of match_loudness must be a path or a list of paths."},
        {{{"files", 12345}}, "\"files\" of match_loudness must be a path or a list of paths."},
        {{{"files", folder}}, "\"files\": there is no file at " + QDir::toNativeSeparators(folder)},
        {{{"files", QJsonArray()}}, "\"files\" must list at least one file."},
        {{{"files", wav}, {"target_lufs", 3}}, "\"target_lufs\" of match_loudness must be between -70 and 0 (got 3)."},
        {{{"files", wav}, {"true_peak_db", -61}}, "\"true_peak_db\" of match_loudness must be between -60 and 0 (got -61)."},
        {{{"files", wav}, {"limiter", "yes"}}, "\"limiter\" of match_loudness must be true or false."},
        {{{"files", wav}, {"folder", 1}}, "\"folder\" of match_loudness must be a string."},
        {{{"files", wav}, {"format", "gif"}}, "\"gif\" is not a format this computer can write. Formats: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(test::compact(c.args));
        const QString message = call("match_loudness", c.args).message;
        // Only the start is compared, since the list after "Formats: " depends on the computer.
        EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
    }
    EXPECT_EQ(filesOnDisk(), QStringList{wav});
}

// Effects over two files into one folder as FLAC: each output 6 dB below its source, as
// sox measures both; two sources of one name keep both outputs.
TEST_F(FileRunTools, BatchProcessWritesEveryFile)
{
    // The two sources share a name but not a folder, so in the common output folder both ask for
    // take.flac.
    const QString first = sineFile(QStringLiteral("a/take.wav"), -10.0, 1.0);
    const QString second = sineFile(QStringLiteral("b/take.wav"), -20.0, 1.0);
    const QString out = filePath(QStringLiteral("out"));
    const QJsonObject answer = ok("batch_process", QJsonObject{
        {"files", QJsonArray{first, second}},
        {"effects", QJsonArray{QJsonObject{{"effect", "amplify"}, {"params", QJsonObject{{"gain", -6}}}}}},
        {"folder", out},
        {"format", "flac"}});
    // The first source listed gets the plain name and the second the numbered one, whichever
    // finishes first.
    const QString outputs[] = {QDir(out).filePath("take.flac"), QDir(out).filePath("take (2).flac")};
    // The log follows the order in which files finish; files run side by side.
    QJsonObject answered = answer;
    QStringList log;
    // Taking the log out of the copy leaves an object without the part whose order varies, so the
    // rest can be compared whole.
    for (const QJsonValue &line : answered.take("log").toArray())
        log << line.toString();
    log.sort();
    // The numbered name comes first once sorted, because a space sorts before a full stop.
    EXPECT_EQ(log, (QStringList{"take.wav -> " + outputs[1], "take.wav -> " + outputs[0]}));
    EXPECT_EQ(test::compact(answered),
              test::compact(QJsonObject{
                  {"done", 2},
                  {"failed", 0},
                  {"files", QJsonArray{QJsonObject{{"source", QDir::toNativeSeparators(first)}, {"state", "done"},
                                                   {"output", QDir::toNativeSeparators(outputs[0])}},
                                       QJsonObject{{"source", QDir::toNativeSeparators(second)}, {"state", "done"},
                                                   {"output", QDir::toNativeSeparators(outputs[1])}}}}}));
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto source = test::soxStats(i == 0 ? first : second);
        const auto written = test::soxStats(outputs[i]);
        // A missing reading stops the test here instead of failing in the lookup below. Both
        // readings are rounded to 0.01 dB, so their difference can be off by one such step; the
        // limit of 0.011 leaves room for that.
        ASSERT_EQ(written.count("Pk lev dB"), 1u);
        // FLAC here is 24-bit: well within sox's two decimals.
        EXPECT_NEAR(written.at("Pk lev dB").at(0), source.at("Pk lev dB").at(0) - 6.0, 0.011);
    }
}

// Files fail alone and the call still answers: outputs that would be their sources, an
// unreadable file, and with stop_on_error the files after a failure. A call that wrote
// no file is a failure that carries the report.
TEST_F(FileRunTools, BatchProcessReportsFailedFiles)
{
    const QString good = sineFile(QStringLiteral("good.wav"), -10.0, 0.5);
    const QString bad = filePath(QStringLiteral("bad.wav"));
    // The file exists, so it passes the check of the arguments and fails only when it is read.
    ASSERT_TRUE(test::writeFileBytes(bad, "not audio at all"));
    const QString replaces = "the result would replace the source file (choose another folder or name)";
    // With no folder, format or effects given, the result would get the source's own name in the
    // source's own folder.
    const auto besideResult = call("batch_process", QJsonObject{{"files", good}});
    EXPECT_EQ(besideResult.message, R"(No file was written: the file failed ("files" says why).)");
    const QJsonObject beside = besideResult.json;
    EXPECT_EQ(beside.value("done").toInt(), 0);
    EXPECT_EQ(beside.value("failed").toInt(), 1);
    EXPECT_EQ(test::compact(beside.value("files").toArray().at(0).toObject()),
              test::compact(QJsonObject{{"source", QDir::toNativeSeparators(good)}, {"state", "failed"}, {"message", replaces}}));

    // The unreadable file is listed first so that the good one comes after the failure and is
    // skipped.
    const auto stoppedResult = call("batch_process", QJsonObject{{"files", QJsonArray{bad, good}},
                                                                 {"folder", filePath("out")},
                                                                 {"stop_on_error", true}});
    EXPECT_FALSE(stoppedResult.ok());
    const QJsonObject stopped = stoppedResult.json;
    const QJsonArray files = stopped.value("files").toArray();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files.at(0).toObject().value("state").toString(), "failed");
    EXPECT_TRUE(files.at(0).toObject().value("message").toString().startsWith("Cannot read bad.wav"));
    EXPECT_EQ(test::compact(files.at(1).toObject()),
              test::compact(QJsonObject{{"source", QDir::toNativeSeparators(good)},
                                        {"state", "skipped"},
                                        {"message", "the batch stopped at an earlier error"}}));
    // A skipped file counts neither as failed nor as done, so the two counts add up to 1 for two
    // files.
    EXPECT_EQ(stopped.value("failed").toInt(), 1);
    EXPECT_EQ(stopped.value("done").toInt(), 0);
}

// A batch cut short by the time limit is a failure, which still carries what became of
// each file.
TEST_F(FileRunTools, BatchProcessCutShortIsNoSuccess)
{
    // A minute of stereo, listed twice below, is meant to take far longer than the 20 ms limit.
    // The same path given twice still gets two entries in the answer.
    const QString longer = sineFile(QStringLiteral("long.wav"), -10.0, 60.0);
    // Set only once the source is written, just before the call that has to run into it.
    session().setJobTimeoutMs(20);
    const auto answer = call("batch_process", QJsonObject{{"files", QJsonArray{longer, longer}},
                                                          {"folder", filePath("out")},
                                                          {"format", "flac"}});
    EXPECT_EQ(answer.message, "The operation did not end within the time limit and was cancelled.");
    const QJsonArray files = answer.json.value("files").toArray();
    ASSERT_EQ(files.size(), 2);
    for (const QJsonValue &file : files)
        EXPECT_EQ(file.toObject().value("state").toString(), "cancelled") << test::compact(file.toObject());
}

TEST_F(FileRunTools, BatchProcessRefusals)
{
    const QString wav = sineFile(QStringLiteral("a.wav"), -20.0, 0.5);
    const QString missing = filePath(QStringLiteral("none.wav"));
    // The favorite must exist first: the row with both "favorite" and "effects" then has no other
    // fault, and the row asking for "Flop" can list "Flip" as what there is.
    ok("favorites", R"({"action": "save", "name": "Flip", "steps": [{"op": "invert"}]})");
    const QJsonArray effects{QJsonObject{{"effect", "amplify"}}};
    struct Case {
        QJsonObject args;
        QString message;
    };
    // "effects" as an empty list is refused, unlike leaving it out, which means a plain export.
    // That row checks only that the message opens with the argument's name.
    const Case cases[] = {
        {{{"files", QJsonArray{wav, missing}}}, "\"files\": there is no file at " + QDir::toNativeSeparators(missing)},
        {{{"files", QJsonArray()}}, "\"files\" must list at least one file."},
        {{{"files", wav}, {"favorite", "Flip"}, {"effects", effects}},
         "batch_process takes one of \"favorite\", \"rack_preset\", \"effects\" (or none: only the export options apply)."},
        {{{"files", wav}, {"favorite", "Flop"}}, "There is no favorite \"Flop\". Favorites: \"Flip\"."},
        {{{"files", wav}, {"rack_preset", "No Such Chain"}}, "There is no rack preset \"No Such Chain\" (presets lists them)."},
        {{{"files", wav}, {"effects", QJsonArray()}}, "\"effects\""},
        {{{"files", wav}, {"folder", 1}}, "\"folder\" of batch_process must be a string."},
        {{{"files", wav}, {"stop_on_error", "yes"}}, "\"stop_on_error\" of batch_process must be true or false."},
        {{{"files", wav}, {"bits", 12}}, "\"bits\" must be 8, 16, 24 or 32."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(test::compact(c.args));
        const QString message = call("batch_process", c.args).message;
        EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
    }
    // After all the refused calls the source is still the only file listed; the favorite saved
    // above does not show up here.
    EXPECT_EQ(filesOnDisk(), QStringList{wav});
}
