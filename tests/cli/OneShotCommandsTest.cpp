// The one-shot commands as a shell runs them: the program itself on generated files, its
// figures against sox, ffmpeg and ffprobe reading the same files, its lines and its exit
// codes.

#include "CliTestSupport.h"

#include "support/ExternalTools.h"
#include "support/Signals.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using cv::test::ProgramRun;
using cv::test::runProgram;
using cv::test::treeOf;

namespace {

std::string text(const QByteArray &bytes)
{
    return bytes.toStdString();
}

QJsonObject jsonOf(const ProgramRun &run)
{
    return QJsonDocument::fromJson(run.out).object();
}

class OneShotCommands : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString file(const QString &name) const { return m_dir.filePath(name); }
    QString floatWav(const QString &name, const std::vector<std::vector<float>> &channels, int rate = 48000)
    {
        const QString path = file(name);
        EXPECT_TRUE(cv::test::writeFloatWav(path, channels, rate));
        return path;
    }
    // A stereo 1 kHz sine made of stretches of (seconds, peak dBFS).
    QString toneSequence(const QString &name, const std::vector<std::pair<double, double>> &stretches)
    {
        std::vector<float> samples;
        for (const auto &[seconds, db] : stretches) {
            const std::vector<float> part = cv::test::sine(1000.0, 48000, int64_t(seconds * 48000), db);
            samples.insert(samples.end(), part.begin(), part.end());
        }
        return floatWav(name, {samples, samples});
    }

    // A 48 kHz session saved as `name`: one track per file, each file a clip from 0 s.
    QString sessionOf(const QString &name, const QStringList &media)
    {
        std::string error;
        EXPECT_TRUE(cv::test::saveSessionOf(file(name), media, &error)) << error;
        return file(name);
    }

private:
    QTemporaryDir m_dir;
};

bool haveTools(std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (!cv::test::haveTool(name))
            return false;
    return true;
}

// A run of the program held in its last step: its output is a named pipe, opened for reading
// and never read, so the copy of the finished file into it stalls once the pipe is full.
struct HeldRun {
    QProcess process;
    int reader = -1;
    ~HeldRun()
    {
        if (reader >= 0)
            ::close(reader);
    }
};

// Makes the pipe, starts the program with `args` (which name it) and waits until the pipe is
// full. Empty on success, else what went wrong.
std::string holdRun(HeldRun &run, const QString &pipe, const QStringList &args, const QProcessEnvironment &env)
{
    if (::mkfifo(QFile::encodeName(pipe).constData(), 0600) != 0)
        return "mkfifo failed";
    run.reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (run.reader < 0)
        return "the pipe does not open";
    run.process.setProcessEnvironment(env);
    run.process.setChildProcessModifier(cv::test::endSignalsAtDefault);
    run.process.start(cv::test::programPath(), args);
    if (!run.process.waitForStarted())
        return "the program does not start";
    const auto pending = [&run] {
        int bytes = 0;
        return ::ioctl(run.reader, FIONREAD, &bytes) == 0 ? bytes : 0;
    };
    const QDeadlineTimer deadline(60000);
    while (pending() < 65536 && !deadline.hasExpired() && run.process.state() == QProcess::Running)
        run.process.waitForFinished(10);
    return pending() == 65536 ? std::string() : "never held: " + run.process.readAllStandardError().toStdString();
}

} // namespace

// EBU Tech 3341's stereo 1 kHz test signals (cases 1, 2 and the gating case 5) read their
// stated loudness within the standard's 0.1 LU, and those and noise read as ffmpeg's
// ebur128 filter reads them.
TEST_F(OneShotCommands, LoudnessAgreesWithTheStandardAndFfmpeg)
{
    if (!haveTools({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<float> left = cv::test::whiteNoise(48000 * 20, -20.0, 11);
    const std::vector<float> right = cv::test::whiteNoise(48000 * 20, -26.0, 12);
    struct Case {
        const char *name;
        QString path;
        double standard; // the stated integrated loudness; NaN where there is none
    };
    const Case cases[] = {
        {"Tech 3341 case 1: -23 dBFS", toneSequence("case1.wav", {{20.0, -23.0}}), -23.0},
        {"Tech 3341 case 2: -33 dBFS", toneSequence("case2.wav", {{20.0, -33.0}}), -33.0},
        {"Tech 3341 case 5: -26, -20, -26 dBFS", toneSequence("case5.wav", {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}),
         -23.0},
        {"white noise", floatWav("noise.wav", {left, right}), NAN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = runProgram({"loudness", c.path, "--json"});
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        const QJsonObject ours = jsonOf(run);
        const cv::test::ReferenceLoudness reference = cv::test::ffmpegLoudness(c.path);
        ASSERT_TRUE(reference.ok);
        const double integrated = ours.value("integrated_lufs").toDouble();
        if (!std::isnan(c.standard)) {
            EXPECT_NEAR(integrated, c.standard, 0.1);
        }
        EXPECT_NEAR(integrated, reference.integratedLufs, 0.1);
        EXPECT_NEAR(ours.value("loudness_range_lu").toDouble(), reference.rangeLu, 0.6);
        EXPECT_NEAR(ours.value("true_peak_db").toDouble(), reference.truePeakDb, 0.3);
    }
}

// Float audio far above full scale is measured, whatever its level: ffmpeg's ebur128 reads
// the same programme lowered by a known gain, and adding the gain back gives our figures. Its
// own gating ends at +10 LUFS, so it reads the lowered file only. The statistics and
// match_loudness, the other tools that read the meter, see the same loudness.
TEST_F(OneShotCommands, HotFloatLoudnessIsFfmpegsOfTheLoweredFilePlusTheGain)
{
    if (!haveTools({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        const char *name;
        std::vector<std::pair<double, double>> stretches; // (seconds, peak dBFS) of a stereo 1 kHz sine
        float spike;                                       // one sample of the left channel at 5 s, or 0
        double loweredBy;                                  // dB, for ffmpeg's file
        double standard;                                   // the loudness worked out by hand, or NaN
    };
    const Case cases[] = {
        {"+15 LUFS", {{10.0, 5.0}, {20.0, 15.0}}, 0.0f, 35.0, NAN},
        {"+25 LUFS sine", {{20.0, 25.0}}, 0.0f, 45.0, 25.0},
        {"+25 LUFS", {{10.0, 15.0}, {20.0, 25.0}}, 0.0f, 45.0, NAN},
        {"+40 LUFS", {{10.0, 30.0}, {20.0, 40.0}}, 0.0f, 60.0, NAN},
        {"+80 LUFS", {{10.0, 70.0}, {20.0, 80.0}}, 0.0f, 100.0, NAN},
        {"one sample of 1e4 in a -12 LUFS tone", {{10.0, -12.0}}, 1e4f, 40.0, NAN},
    };
    const auto programme = [this](const QString &name, const Case &c, double offsetDb) {
        std::vector<float> samples;
        for (const auto &[seconds, db] : c.stretches) {
            const std::vector<float> part = cv::test::sine(1000.0, 48000, int64_t(seconds * 48000), db + offsetDb);
            samples.insert(samples.end(), part.begin(), part.end());
        }
        std::vector<float> left = samples;
        if (c.spike != 0.0f)
            left[5 * 48000] = c.spike * float(cv::test::dbToGain(offsetDb));
        return floatWav(name, {left, samples});
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString hot = programme("hot.wav", c, 0.0);
        const ProgramRun run = runProgram({"loudness", hot, "--json"});
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        const QJsonObject ours = jsonOf(run);
        const cv::test::ReferenceLoudness lowered = cv::test::ffmpegLoudness(programme("lowered.wav", c, -c.loweredBy));
        ASSERT_TRUE(lowered.ok);
        ASSERT_GT(lowered.integratedLufs, -70.0);
        const double integrated = ours.value("integrated_lufs").toDouble(-200.0);
        EXPECT_NEAR(integrated, lowered.integratedLufs + c.loweredBy, 0.1);
        if (!std::isnan(c.standard)) {
            EXPECT_NEAR(integrated, c.standard, 0.1);
        }
        EXPECT_NEAR(ours.value("loudness_range_lu").toDouble(), lowered.rangeLu, 0.1);
        EXPECT_NEAR(ours.value("true_peak_db").toDouble(), lowered.truePeakDb + c.loweredBy, 0.1);

        const ProgramRun stats = runProgram({"stats", hot, "--json"});
        ASSERT_EQ(stats.exitCode, 0) << text(stats.err);
        EXPECT_NEAR(jsonOf(stats).value("integrated_lufs").toDouble(-200.0), integrated, 0.01);

        QFile script(file("match.json"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QJsonDocument(QJsonArray{QJsonObject{
                                       {"tool", "match_loudness"},
                                       {"arguments", QJsonObject{{"files", QJsonArray{hot}}, {"target_lufs", -23},
                                                                 {"folder", file("matched")}, {"overwrite", true}}}}})
                         .toJson());
        script.close();
        QDir().mkpath(file("matched"));
        const ProgramRun match = runProgram({"run", script.fileName()});
        ASSERT_EQ(match.exitCode, 0) << text(match.err) << text(match.out);
        const QJsonObject matched = QJsonDocument::fromJson(match.out.trimmed())
                                        .object()["result"]
                                        .toObject()["files"]
                                        .toArray()
                                        .first()
                                        .toObject();
        ASSERT_TRUE(matched["ok"].toBool()) << text(match.out);
        EXPECT_NEAR(matched["measured_lufs"].toDouble(), integrated, 0.01);
        const cv::test::ReferenceLoudness result = cv::test::ffmpegLoudness(matched["output"].toString());
        ASSERT_TRUE(result.ok);
        EXPECT_NEAR(result.integratedLufs, matched["result_lufs"].toDouble(), 0.1);
        EXPECT_LE(result.truePeakDb, -1.0 + 0.05);
    }
}

// Run as a user would, in a home of the test's own with no folder named by the environment,
// the one-shot commands leave the home as it was: no settings, no list of the files they read,
// no empty folders. What a script stores on purpose, a preset, goes where the README says,
// and still no settings are written.
TEST_F(OneShotCommands, CommandsLeaveTheHomeAsItWas)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QProcessEnvironment env = cv::test::userEnvironment(home.path());
    const auto contents = [&home] { return treeOf(home.path()); };
    const QString wav = floatWav("tone.wav", {cv::test::sine(997.0, 48000, 48000 * 2, -12.0)});
    const QStringList commands[] = {
        {"info", wav},
        {"stats", wav},
        {"loudness", wav},
        {"convert", wav, file("tone.flac")},
        {"normalize", wav, file("normalized.wav"), "--lufs", "-23"},
        {"apply", wav, file("quieter.wav"), "--effect", "amplify", "--param", "gain=-6"},
        {"spectrogram", wav, file("tone.png")},
    };
    for (const QStringList &command : commands) {
        SCOPED_TRACE(command.first().toStdString());
        const ProgramRun run = runProgram(command, {}, env);
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        EXPECT_EQ(contents(), "");
    }

    QFile script(file("preset.json"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(R"([{"tool": "presets", "arguments": {"action": "save", "effect": "amplify", "name": "Quieter",
                     "params": {"gain": -6}}}])");
    script.close();
    const ProgramRun run = runProgram({"run", script.fileName()}, {}, env);
    ASSERT_EQ(run.exitCode, 0) << text(run.err) << text(run.out);
    EXPECT_EQ(contents(), ".local, .local/share, .local/share/Corvane, .local/share/Corvane/Wavelark CLI, "
                          ".local/share/Corvane/Wavelark CLI/Presets, "
                          ".local/share/Corvane/Wavelark CLI/Presets/effects.json");
}

// A run cut short (killed outright, or ended by the deadline after a signal) in a home of the
// test's own takes nothing more of it than a finished run: the folders it made as it started go
// with the run that sweeps its run folder (the next one, or itself at the deadline) while they
// are empty. A folder of the user's from before stays, as does what a link leads to.
TEST_F(OneShotCommands, ARunCutShortLeavesNoFoldersOnceSwept)
{
    const std::vector<float> noise = cv::test::whiteNoise(48000 * 10, -20.0, 9);
    const QString source = floatWav("source.wav", {noise, noise});
    const QString tone = floatWav("tone.wav", {cv::test::sine(997.0, 48000, 4800, -12.0)});
    const QString data = ".local/share/Corvane/Wavelark CLI";
    const QString madeAbove = ".local, .local/share, .local/share/Corvane, " + data;
    struct Case {
        const char *name;
        int signal;
        QStringList before;   // made in the home first ("name=" a file)
        bool linkCache;       // the run's Cache replaced by a link to an empty folder once it ended
        QString leftByTheEnd; // the home right after the run ended
        QString leftSwept;    // the home after the next run
    };
    const Case cases[] = {
        {"killed", SIGKILL, {}, false, "*", ""},
        {"ended at the deadline", SIGTERM, {}, false, "", ""},
        {"killed, the user's presets there before", SIGKILL, {data + "/Presets/effects.json="}, false, "*",
         madeAbove + ", " + data + "/Presets, " + data + "/Presets/effects.json"},
        {"killed, a made folder replaced by a link since", SIGKILL, {}, true, "*",
         madeAbove + ", " + data + "/Cache, elsewhere"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        QTemporaryDir temp;
        const auto contents = [&home] { return treeOf(home.path()); };
        for (const QString &entry : c.before) {
            const QString path = QDir(home.path()).filePath(entry.chopped(1));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile made(path);
            ASSERT_TRUE(made.open(QIODevice::WriteOnly) && made.write("[]") == 2);
        }
        const QProcessEnvironment env = cv::test::userEnvironment(home.path(), temp.path());

        HeldRun held;
        const QString pipe = file(QStringLiteral("held-%1.wav").arg(&c - cases));
        ASSERT_EQ(holdRun(held, pipe, {"convert", source, pipe}, env), "");
        ::kill(pid_t(held.process.processId()), c.signal);
        ASSERT_TRUE(held.process.waitForFinished(30000));
        if (c.leftByTheEnd != "*")
            EXPECT_EQ(contents(), c.leftByTheEnd.toStdString());
        else
            EXPECT_TRUE(QFileInfo(QDir(home.path()).filePath(data + "/Temp")).isDir()) << contents();
        if (c.linkCache) {
            const QString cache = QDir(home.path()).filePath(data + "/Cache");
            ASSERT_TRUE(QDir().rmdir(cache));
            ASSERT_TRUE(QDir(home.path()).mkdir("elsewhere"));
            ASSERT_TRUE(QFile::link(QDir(home.path()).filePath("elsewhere"), cache));
        }

        const ProgramRun next = runProgram({"convert", tone, file("next.wav")}, {}, env);
        ASSERT_EQ(next.exitCode, 0) << text(next.err);
        EXPECT_EQ(contents(), c.leftSwept.toStdString());
    }
}

// The text a person reads: five aligned lines with two decimals and their units, and
// -inf without a unit for what silence leaves without a value.
TEST_F(OneShotCommands, LoudnessLines)
{
    const QString tone = toneSequence("tone.wav", {{5.0, -23.0}});
    ProgramRun run = runProgram({"loudness", tone});
    ASSERT_TRUE(run.finished);
    const QRegularExpression lines(
        "^Integrated loudness: (-2[23]\\.\\d\\d) LUFS\n"
        "Loudness range:      0\\.00 LU\n"
        "True peak:           -23\\.00 dBTP\n"
        "Short-term maximum:  -2[23]\\.\\d\\d LUFS\n"
        "Momentary maximum:   -2[23]\\.\\d\\d LUFS\n$");
    const QRegularExpressionMatch match = lines.match(QString::fromUtf8(run.out));
    ASSERT_TRUE(match.hasMatch()) << text(run.out);
    EXPECT_NEAR(match.captured(1).toDouble(), -23.0, 0.1);
    EXPECT_EQ(run.exitCode, 0);
    const QString silent = floatWav("silent.wav", {std::vector<float>(96000, 0.0f)});
    run = runProgram({"loudness", silent});
    EXPECT_EQ(text(run.out), "Integrated loudness: -inf\n"
                             "Loudness range:      0.00 LU\n"
                             "True peak:           -inf\n"
                             "Short-term maximum:  -inf\n"
                             "Momentary maximum:   -inf\n");
    EXPECT_EQ(text(run.err), "");
    EXPECT_EQ(run.exitCode, 0);
}

// Peak and RMS of each channel as sox reads the same file: a sine and noise.
TEST_F(OneShotCommands, StatsAgreeWithSox)
{
    if (!haveTools({"sox"}))
        GTEST_SKIP() << "sox is not installed";
    const QString path = floatWav("mix.wav", {cv::test::sine(1000.0, 48000, 480000, -6.0),
                                              cv::test::whiteNoise(480000, -20.0, 3)});
    const ProgramRun run = runProgram({"stats", "--json", path, "--json"});
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << text(run.err);
    const QJsonArray channels = jsonOf(run).value("channels").toArray();
    const auto sox = cv::test::soxStats(path);
    ASSERT_EQ(sox.count("Pk lev dB"), 1u);
    ASSERT_EQ(sox.count("RMS lev dB"), 1u);
    ASSERT_EQ(channels.size(), 2);
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        // sox prints two decimals: its figure lies within half a hundredth of the true one.
        EXPECT_NEAR(channels.at(c).toObject().value("peak_db").toDouble(), sox.at("Pk lev dB").at(c + 1), 0.006);
        EXPECT_NEAR(channels.at(c).toObject().value("rms_db").toDouble(), sox.at("RMS lev dB").at(c + 1), 0.006);
    }
    const ProgramRun report = runProgram({"stats", path});
    EXPECT_TRUE(report.out.startsWith("Channel L\n  Peak Amplitude:            -6.00 dBFS\n")) << text(report.out);
    EXPECT_EQ(report.exitCode, 0);
}

// A DC offset of -0.00001 %, far below the three decimals shown, reads as no offset at all
// in the report and in the JSON: "-0.000 %" would tell of a negative offset.
TEST_F(OneShotCommands, StatsShowNoNegativeZero)
{
    std::vector<float> samples = cv::test::sine(1000.0, 48000, 48000, -6.0);
    for (float &s : samples)
        s -= 1e-7f;
    const QString path = floatWav("offset.wav", {samples});
    const ProgramRun report = runProgram({"stats", path});
    ASSERT_EQ(report.exitCode, 0) << text(report.err);
    EXPECT_TRUE(report.out.contains("  DC Offset:                 0.000 %\n")) << text(report.out);
    EXPECT_FALSE(report.out.contains("-0.0")) << text(report.out);
    const ProgramRun json = runProgram({"stats", path, "--json"});
    ASSERT_EQ(json.exitCode, 0) << text(json.err);
    EXPECT_TRUE(json.out.contains("\"dc_offset_percent\": 0")) << text(json.out);
    EXPECT_FALSE(QString::fromUtf8(json.out).contains(QRegularExpression(QStringLiteral(R"(-0(?![.0-9]*[1-9]))"))))
        << text(json.out);
}

// The facts of a file as ffprobe reads them, with its tags.
TEST_F(OneShotCommands, InfoOfAnAudioFile)
{
    if (!haveTools({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    const QString path = file("tagged.wav");
    int code = -1;
    cv::test::runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1.5:r=44100", "-ac", "2",
                                 "-metadata", "title=Hello", "-metadata", "artist=", path},
                      &code);
    ASSERT_EQ(code, 0);
    // Reading a header makes none of the program's folders: no settings, no temporary
    // folder and its lock, no presets or favorites.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString settings = file("info-settings");
    env.insert("WAVELARK_CLI_SETTINGS_DIR", settings);
    const ProgramRun run = runProgram({"info", path}, {}, env);
    ASSERT_TRUE(run.finished);
    EXPECT_FALSE(QFileInfo::exists(settings));
    EXPECT_EQ(text(run.out), QStringLiteral("%1\n"
                                            "  Format:      WAV, PCM signed 16-bit little-endian\n"
                                            "  Sample rate: 44100 Hz\n"
                                            "  Channels:    2 (Stereo)\n"
                                            "  Sample type: 16-bit PCM\n"
                                            "  Duration:    1.500 s (66150 frames)\n"
                                            "  Size:        %2 bytes\n"
                                            "  title: Hello\n")
                                 .arg(path)
                                 .arg(QFileInfo(path).size())
                                 .toStdString());
    EXPECT_EQ(run.exitCode, 0);
}

// FFmpeg is loaded when something needs it, not at start-up: info on WAV and AIFF files,
// which the program reads itself, never loads it (as the system's loader reports what it
// loads) and names their samples as ffprobe does; a FLAC, which only FFmpeg decodes, loads
// it and reads as ever. Qt's GUI library is loaded for none of them.
TEST_F(OneShotCommands, FfmpegIsLoadedOnlyWhenAFileNeedsIt)
{
#if !defined(__linux__)
    GTEST_SKIP() << "the loader's report is the GNU C library's";
#endif
    if (!haveTools({"sox", "ffprobe"}))
        GTEST_SKIP() << "sox or ffprobe is not installed";
    struct Case {
        const char *name;
        QStringList soxFormat; // sox's options for the written file
        bool loadsFfmpeg;
    };
    const Case cases[] = {
        {"s16.wav", {"-b", "16"}, false},           {"s24.wav", {"-b", "24"}, false},
        {"s32.wav", {"-b", "32"}, false},           {"f32.wav", {"-e", "float", "-b", "32"}, false},
        {"f64.wav", {"-e", "float", "-b", "64"}, false}, {"u8.wav", {"-b", "8"}, false},
        {"alaw.wav", {"-e", "a-law"}, false},       {"ulaw.wav", {"-e", "u-law"}, false},
        {"s16.aiff", {"-b", "16"}, false},          {"s24.aiff", {"-b", "24"}, false},
        {"coded.flac", {"-b", "16"}, true},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(QLatin1String(c.name));
        int code = -1;
        cv::test::runTool("sox", QStringList{"-n", "-r", "48000", "-c", "2"} + c.soxFormat
                                     + QStringList{path, "synth", "0.1", "sine", "440", "vol", "0.5"},
                          &code);
        ASSERT_EQ(code, 0);
        const QString codec = QString::fromUtf8(
            cv::test::runTool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_long_name", "-of", "csv=p=0",
                                          path})
                .trimmed());
        ASSERT_FALSE(codec.isEmpty());
        const ProgramRun run = runProgram({"info", path}, {}, env);
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        const QString shown = QString::fromUtf8(run.out).split(QLatin1Char('\n')).value(1);
        EXPECT_TRUE(shown.startsWith(QStringLiteral("  Format:      ")) && shown.endsWith(QStringLiteral(", ") + codec))
            << shown.toStdString() << " / " << codec.toStdString();
        // The report names every library the loader opens; Qt's own are always among them.
        ASSERT_TRUE(run.err.contains("libQt6Core.so")) << "no report of the loader";
        EXPECT_EQ(run.err.contains("libavformat.so"), c.loadsFfmpeg);
        EXPECT_EQ(run.err.contains("libavcodec.so"), c.loadsFfmpeg);
        // The GUI libraries, with the forty and more they bring, are no command's.
        EXPECT_FALSE(run.err.contains("libQt6Gui.so"));
    }
}

// FLAC written from a 16-bit WAV holds the very samples, as ffmpeg decodes both; the
// export options reach the file as ffprobe reads it.
TEST_F(OneShotCommands, ConvertRoundTrips)
{
    if (!haveTools({"ffmpeg", "ffprobe", "sox"}))
        GTEST_SKIP() << "ffmpeg, ffprobe or sox is not installed";
    const QString wav = file("source.wav");
    int code = -1;
    cv::test::runTool("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "3", "pinknoise", "vol", "0.5"},
                      &code);
    ASSERT_EQ(code, 0);
    const auto pcm = [](const QString &path) {
        return cv::test::runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "s16le", "-"});
    };
    const auto probe = [](const QString &path) {
        return cv::test::runTool("ffprobe", {"-v", "error", "-show_entries",
                                             "stream=codec_name,sample_fmt,sample_rate,channels,duration_ts", "-of",
                                             "csv=p=0", path})
            .trimmed()
            .toStdString();
    };
    struct Case {
        QStringList options;
        const char *out;
        const char *probed;
        bool samePcm;
    };
    const Case cases[] = {
        // A name holding "%1" is written into the line as it stands.
        {{}, "same%1.flac", "flac,s16,48000,2,144000", true},
        {{"--bits", "24", "--format", "wav"}, "wide.out", "pcm_s24le,s32,48000,2,144000", false},
        {{"--rate", "44100", "--channels", "1"}, "mono.flac", "flac,s16,44100,1,132300", false},
        {{"--float", "--bits", "32"}, "float.wav", "pcm_f32le,flt,48000,2,144000", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        const QString out = file(c.out);
        const ProgramRun run = runProgram(QStringList{"convert", wav, out} + c.options);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        EXPECT_TRUE(run.out.startsWith(("Wrote " + out + " (").toUtf8())) << text(run.out);
        EXPECT_EQ(probe(out), c.probed);
        if (c.samePcm) {
            EXPECT_TRUE(pcm(out) == pcm(wav));
        }
    }
}

// An export option the chosen codec writes otherwise, or cannot use, is said on standard error
// beside the written line: a bit rate between an encoder's fixed rates becomes the nearest
// one (the lower of two as near), as ffprobe reads it from the file; a bit depth means nothing
// to a lossy codec, a bit rate nothing to a lossless one. Options the codec takes as given say
// nothing.
TEST_F(OneShotCommands, ConvertSaysWhatItWritesOtherwiseThanAsked)
{
    if (!haveTools({"ffprobe"}))
        GTEST_SKIP() << "ffprobe is not installed";
    const QString wav = floatWav("source.wav", {cv::test::sine(440.0, 48000, 48000, -6.0)});
    struct Case {
        QStringList options;
        const char *out;
        const char *notice;  // the line on standard error, empty for none
        const char *probed;  // ffprobe's sample rate and bit rate
    };
    const Case cases[] = {
        {{"--bitrate", "100"}, "a.mp3", "\"bitrate\": 100 is written as 96 kbit/s, the nearest MP3 bit rate at 48000 Hz.",
         "48000,96000"},
        {{"--bitrate", "104"}, "b.mp3", "\"bitrate\": 104 is written as 96 kbit/s, the nearest MP3 bit rate at 48000 Hz.",
         "48000,96000"},
        {{"--bitrate", "112"}, "c.mp3", "", "48000,112000"},
        {{"--bitrate", "192", "--rate", "22050"}, "d.mp3",
         "\"bitrate\": 192 is written as 160 kbit/s, the nearest MP3 bit rate at 22050 Hz.", "22050,160000"},
        {{"--bitrate", "100"}, "e.ac3", "\"bitrate\": 100 is written as 96 kbit/s, the nearest AC-3 bit rate at 48000 Hz.",
         "48000,96000"},
        {{"--bits", "24"}, "f.mp3", "MP3 has no bit depth: \"bits\": 24 is not used.", "48000,192000"},
        {{"--bitrate", "320"}, "g.flac", "FLAC has no bit rate to choose: \"bitrate\": 320 is not used.", "48000,N/A"},
        {{"--bits", "24"}, "h.flac", "", "48000,N/A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        const QString out = file(c.out);
        const ProgramRun run = runProgram(QStringList{"convert", wav, out} + c.options);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        EXPECT_EQ(text(run.err), *c.notice ? std::string(c.notice) + "\n" : std::string());
        EXPECT_EQ(cv::test::runTool("ffprobe", {"-v", "error", "-show_entries", "stream=sample_rate,bit_rate", "-of",
                                                "csv=p=0", out})
                      .trimmed()
                      .toStdString(),
                  c.probed);
    }
}

TEST_F(OneShotCommands, SpectrogramWritesAPictureOfTheAskedSize)
{
    const QString wav = floatWav("tone.wav", {cv::test::sine(3000.0, 48000, 96000, -6.0)});
    const QString png = file("out%1.png");
    ProgramRun run = runProgram({"spectrogram", wav, png, "--width", "640", "--height", "300", "--scale", "log",
                                 "--color-map", "Viridis"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(text(run.out), ("Wrote " + png + " (640 x 300, 20 Hz .. 24000 Hz)\n").toStdString());
    EXPECT_EQ(run.exitCode, 0) << text(run.err);
    EXPECT_EQ(QImage(png).size(), QSize(640, 300));
    if (haveTools({"ffprobe"})) {
        const QByteArray probed = cv::test::runTool(
            "ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", png});
        EXPECT_EQ(probed.trimmed().toStdString(), "png,640,300");
    }
    // Hertz of the line are whole, however the axis ends.
    run = runProgram({"spectrogram", wav, png, "--min-hz", "100.4", "--max-hz", "999.6"});
    EXPECT_EQ(text(run.out), ("Wrote " + png + " (1200 x 512, 100 Hz .. 1000 Hz)\n").toStdString());
}

// normalize reaches its loudness as ffmpeg's ebur128 measures it, under the true-peak
// ceiling, and its peaks as sox reads them; apply changes the level by the effect's gain.
TEST_F(OneShotCommands, NormalizeAndApplyAsFfmpegAndSoxMeasure)
{
    if (!haveTools({"ffmpeg", "sox"}))
        GTEST_SKIP() << "ffmpeg or sox is not installed";
    const QString source = floatWav("noise.wav", {cv::test::whiteNoise(48000 * 8, -30.0, 11),
                                                  cv::test::whiteNoise(48000 * 8, -33.0, 12)});
    struct Loud {
        QStringList options;
        double lufs;
        double ceiling;
    };
    const Loud loud[] = {{{"--lufs", "-16"}, -16.0, -1.0}, {{"--lufs", "-23", "--true-peak", "-2"}, -23.0, -2.0}};
    for (const Loud &c : loud) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const QString out = file("loud.wav");
        const ProgramRun run = runProgram(QStringList{"normalize", source, out} + c.options);
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        EXPECT_TRUE(run.out.startsWith(("Wrote " + out + " (").toUtf8())) << text(run.out);
        const cv::test::ReferenceLoudness measured = cv::test::ffmpegLoudness(out);
        ASSERT_TRUE(measured.ok);
        EXPECT_NEAR(measured.integratedLufs, c.lufs, 0.1);
        // ffmpeg prints the true peak to a tenth.
        EXPECT_LE(measured.truePeakDb, c.ceiling + 0.05);
    }
    struct Peak {
        QStringList command;
        double peakDb;
    };
    const double sourcePeak = cv::test::soxStats(source).at("Pk lev dB").at(0);
    const Peak peaks[] = {
        {{"normalize"}, -0.1},
        {{"normalize", "--peak", "-3"}, -3.0},
        {{"apply", "--effect", "amplify", "--param", "gain=-6"}, sourcePeak - 6.0},
    };
    for (const Peak &c : peaks) {
        SCOPED_TRACE(c.command.join(' ').toStdString());
        const QString out = file("peak.wav");
        const ProgramRun run = runProgram(QStringList{c.command.first(), source, out} + c.command.mid(1));
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        const auto stats = cv::test::soxStats(out);
        ASSERT_EQ(stats.count("Pk lev dB"), 1u);
        EXPECT_NEAR(stats.at("Pk lev dB").at(0), c.peakDb, 0.006);
    }
    // An unknown effect fails with 4 and writes nothing.
    const ProgramRun unknown = runProgram({"apply", source, file("none.wav"), "--effect", "nosuch"});
    EXPECT_EQ(unknown.exitCode, 4);
    EXPECT_FALSE(unknown.err.isEmpty());
    EXPECT_FALSE(QFile::exists(file("none.wav")));
}

namespace {

// The most a program run under it may write to one file (what goes past fails as on a full disk).
std::function<void()> fileSizeLimit(rlim_t bytes)
{
    return [bytes] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
}

} // namespace

// A loudness normalisation without its limiter stops the gain where the true peak meets the
// ceiling: on a quiet tone with one full-scale click that lands far under the target, and the
// command says by how much, in match_loudness's words. ffmpeg's ebur128 measures the source:
// the gain is the ceiling minus its true peak, the result its loudness plus that gain, the
// shortfall the target minus the result. A target the gain reaches, or the limiter, says
// nothing.
TEST_F(OneShotCommands, ALoudnessHeldUnderItsTargetByTheCeilingIsSaid)
{
    if (!haveTools({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    std::vector<float> tone = cv::test::sine(1000.0, 48000, 48000 * 5, -40.0);
    tone[48000] = 1.0f;
    const QString source = floatWav("click.wav", {tone, tone});
    const cv::test::ReferenceLoudness measured = cv::test::ffmpegLoudness(source);
    ASSERT_TRUE(measured.ok);
    struct Case {
        const char *name;
        double target;
        double ceiling;
        const char *limit;
        bool held; // the ceiling holds the gain under the target
    };
    const Case cases[] = {
        {"without the limiter, far under", -16.0, -1.0, "limit=0", true},
        {"without the limiter, a target the ceiling lets through", -40.0, 0.0, "limit=0", false},
        {"with the limiter", -16.0, -1.0, "limit=1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = file("normalized.wav");
        const ProgramRun run = runProgram({"apply", source, out, "--effect", "normalize", "--param", "mode=1", "--param",
                                           QStringLiteral("loudness=%1").arg(c.target), "--param",
                                           QStringLiteral("truePeak=%1").arg(c.ceiling), "--param", c.limit});
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        const cv::test::ReferenceLoudness result = cv::test::ffmpegLoudness(out);
        ASSERT_TRUE(result.ok);
        const double expected = c.held ? measured.integratedLufs + c.ceiling - measured.truePeakDb : c.target;
        EXPECT_NEAR(result.integratedLufs, expected, 0.15);
        if (!c.held) {
            EXPECT_EQ(text(run.err), "");
            continue;
        }
        const QRegularExpressionMatch said =
            QRegularExpression(R"(^limited by the true-peak ceiling: (\d+\.\d) LU below the target\n$)")
                .match(QString::fromUtf8(run.err));
        ASSERT_TRUE(said.hasMatch()) << text(run.err);
        EXPECT_NEAR(said.captured(1).toDouble(), c.target - expected, 0.15);
        EXPECT_GT(c.target - expected, 19.0);
    }

    // The effect applied to an open document answers the same, as its notice.
    const QString script = file("held.json");
    {
        QFile json(script);
        ASSERT_TRUE(json.open(QIODevice::WriteOnly));
        json.write(R"([{"tool": "open_file", "arguments": {"path": "click.wav"}},
                       {"tool": "apply_effect", "arguments": {"effect": "normalize",
                        "params": {"mode": 1, "loudness": -16, "truePeak": -1, "limit": 0}}}])");
    }
    const ProgramRun applied = runProgram({"run", script});
    ASSERT_EQ(applied.exitCode, 0) << text(applied.err);
    const QList<QByteArray> reports = applied.out.trimmed().split('\n');
    ASSERT_EQ(reports.size(), 2) << text(applied.out);
    const QString notice =
        QJsonDocument::fromJson(reports.at(1)).object().value("result").toObject().value("notice").toString();
    const QRegularExpressionMatch said =
        QRegularExpression(R"(^limited by the true-peak ceiling: (\d+\.\d) LU below the target$)").match(notice);
    ASSERT_TRUE(said.hasMatch()) << text(reports.at(1));
    EXPECT_NEAR(said.captured(1).toDouble(), -16.0 - (measured.integratedLufs - 1.0 - measured.truePeakDb), 0.15);
}

// A loudness normalisation of float audio far above full scale reaches its target, by the
// one-shot command and by the effect applied; audio with no loudness to move (silence, less
// than one 400 ms gating block) is refused and nothing is written.
TEST_F(OneShotCommands, NormalizeToALoudnessReachesItOrRefuses)
{
    if (!haveTools({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<float> hot = cv::test::sine(997.0, 48000, 48000 * 10, 25.0);
    const std::vector<float> veryHot = cv::test::sine(997.0, 48000, 48000 * 10, 80.0);
    const QString refusal = "The audio is silent or too short to measure its loudness.";
    struct Case {
        const char *name;
        std::vector<float> samples; // both channels
        QStringList command;        // between the two files
        QString error;              // empty: written at -23 LUFS under -1 dBTP
    };
    const QStringList normalize{"--lufs", "-23"};
    const QStringList apply{"--effect", "normalize", "--param", "mode=1", "--param", "loudness=-23"};
    const Case cases[] = {
        {"+25 dBFS sine, normalize", hot, normalize, {}},
        {"+25 dBFS sine, apply", hot, apply, {}},
        {"+80 dBFS sine, normalize", veryHot, normalize, {}},
        {"silence, normalize", std::vector<float>(48000 * 2, 0.0f), normalize, refusal},
        {"silence, apply", std::vector<float>(48000 * 2, 0.0f), apply, refusal},
        {"300 ms, normalize", cv::test::sine(997.0, 48000, 14400, -12.0), normalize, refusal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString in = floatWav("in.wav", {c.samples, c.samples});
        const QString out = file("out.wav");
        QFile::remove(out);
        const QString word = c.command.first() == "--effect" ? "apply" : "normalize";
        const ProgramRun run = runProgram(QStringList{word, in, out} + c.command);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(run.exitCode, 4);
            EXPECT_EQ(text(run.err), (c.error + "\n").toStdString());
            EXPECT_EQ(text(run.out), "");
            EXPECT_FALSE(QFileInfo::exists(out));
            continue;
        }
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        EXPECT_TRUE(run.out.startsWith(("Wrote " + out + " (").toUtf8())) << text(run.out);
        const cv::test::ReferenceLoudness measured = cv::test::ffmpegLoudness(out);
        ASSERT_TRUE(measured.ok);
        EXPECT_NEAR(measured.integratedLufs, -23.0, 0.1);
        EXPECT_LE(measured.truePeakDb, -1.0 + 0.05);
    }
}

// apply and normalize write OUT while the effect renders: the same bytes as the tool calls
// one after the other (the change made to the document, then the export), in several formats
// and sample types. A file-size limit under the size of the result as floats, and above
// OUT's, shows that no copy of the whole result is written on the way.
TEST_F(OneShotCommands, ApplyAndNormalizeWriteWhatTheEditThenTheExportWrite)
{
    const QString source = floatWav("in.wav", {cv::test::whiteNoise(48000 * 6, -18.0, 21),
                                               cv::test::whiteNoise(48000 * 6, -24.0, 22)});
    const qint64 floatBytes = 48000LL * 6 * 2 * 4;
    struct Case {
        const char *name;
        QStringList command;  // with IN and OUT left out
        const char *change;   // the tool call that changes the document, as JSON
        const char *exported; // the export options, as JSON
        const char *suffix;
        bool limited; // OUT is 16-bit PCM: half the floats
    };
    const Case cases[] = {
        {"compressor", {"apply", "--effect", "compressor", "--bits", "16"},
         R"({"tool": "apply_effect", "arguments": {"effect": "compressor", "range": "all"}})", R"({"bits": 16})",
         "wav", true},
        {"amplify, dithered", {"apply", "--effect", "amplify", "--param", "gain=-6", "--bits", "16", "--dither", "triangular"},
         R"({"tool": "apply_effect", "arguments": {"effect": "amplify", "range": "all", "params": {"gain": -6}}})",
         R"({"bits": 16, "dither": "triangular"})", "wav", false},
        {"rack preset", {"apply", "--rack-preset", "Podcast Voice", "--bits", "24"},
         R"({"tool": "apply_rack", "arguments": {"rack_preset": "Podcast Voice", "range": "all"}})", R"({"bits": 24})",
         "flac", false},
        {"whole-range effect", {"apply", "--effect", "reverse", "--bits", "24"},
         R"({"tool": "apply_effect", "arguments": {"effect": "reverse", "range": "all"}})", R"({"bits": 24})", "wav",
         false},
        {"loudness", {"normalize", "--lufs", "-16", "--bits", "16"},
         R"({"tool": "edit", "arguments": {"op": "normalize", "range": "all", "lufs": -16}})", R"({"bits": 16})", "wav",
         true},
        {"loudness, ceiling", {"normalize", "--lufs", "-23", "--true-peak", "-2", "--bits", "24"},
         R"({"tool": "edit", "arguments": {"op": "normalize", "range": "all", "lufs": -23, "true_peak_db": -2}})",
         R"({"bits": 24})", "aiff", false},
        {"peak", {"normalize", "--peak", "-3", "--float"},
         R"({"tool": "edit", "arguments": {"op": "normalize", "range": "all", "peak_db": -3}})", R"({"float": true})",
         "wav", false},
        {"peak, default", {"normalize", "--bits", "16"},
         R"({"tool": "edit", "arguments": {"op": "normalize", "range": "all"}})", R"({"bits": 16})", "flac", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString suffix = QString::fromLatin1(c.suffix);
        const QString streamed = file("streamed." + suffix);
        const QString edited = file("edited." + suffix);
        const QString plain = file("plain." + suffix);
        const QStringList exportOptions = c.command.mid(c.command.indexOf(QRegularExpression("--(bits|float)")));
        const ProgramRun run = runProgram(QStringList{c.command.first(), source, streamed} + c.command.mid(1));
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        EXPECT_EQ(text(run.out).rfind(("Wrote " + streamed + " (").toStdString(), 0), 0u) << text(run.out);

        QJsonObject exportArgs = QJsonDocument::fromJson(c.exported).object();
        exportArgs.insert("path", edited);
        const QJsonArray steps{QJsonObject{{"tool", "open_file"}, {"arguments", QJsonObject{{"path", source}}}},
                               QJsonDocument::fromJson(QByteArray("[") + c.change + "]").array().at(0),
                               QJsonObject{{"tool", "export_file"}, {"arguments", exportArgs}}};
        QFile script(file("steps.json"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QJsonDocument(steps).toJson());
        script.close();
        const ProgramRun reference = runProgram({"run", script.fileName()});
        ASSERT_EQ(reference.exitCode, 0) << text(reference.err) << text(reference.out);
        const ProgramRun converted = runProgram(QStringList{"convert", source, plain} + exportOptions);
        ASSERT_EQ(converted.exitCode, 0) << text(converted.err);

        const QByteArray written = cv::test::fileBytes(streamed);
        EXPECT_EQ(written.size(), cv::test::fileBytes(edited).size());
        EXPECT_TRUE(written == cv::test::fileBytes(edited));
        EXPECT_FALSE(written == cv::test::fileBytes(plain)) << "the command changed nothing";

        if (c.limited) {
            ASSERT_LT(written.size(), floatBytes * 3 / 4);
            QFile::remove(streamed);
            const ProgramRun capped = runProgram(QStringList{c.command.first(), source, streamed} + c.command.mid(1), {},
                                                 QProcessEnvironment::systemEnvironment(), 120000,
                                                 fileSizeLimit(rlim_t(floatBytes * 3 / 4)));
            EXPECT_EQ(capped.exitCode, 0) << text(capped.err);
            EXPECT_TRUE(cv::test::fileBytes(streamed) == written);
        }
        QFile::remove(streamed);
        QFile::remove(edited);
        QFile::remove(plain);
    }
}

// A write that fails halfway (a full disk) says why in the system's words and leaves no part
// of OUT, nor a file beside it.
TEST_F(OneShotCommands, ApplyAndNormalizeThatFailMidwayLeaveNoOutput)
{
    const QString source = floatWav("in.wav", {cv::test::whiteNoise(48000 * 6, -18.0, 31),
                                               cv::test::whiteNoise(48000 * 6, -18.0, 32)});
    const QStringList commands[] = {{"apply", "--effect", "compressor"}, {"normalize", "--lufs", "-16"}};
    for (const QStringList &command : commands) {
        SCOPED_TRACE(command.join(' ').toStdString());
        QDir(file("out")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(file("out")));
        const QString out = file("out/x.wav");
        const ProgramRun run = runProgram(QStringList{command.first(), source, out} + command.mid(1), {},
                                          QProcessEnvironment::systemEnvironment(), 120000, fileSizeLimit(1 << 20));
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(text(run.err), "Cannot write x.wav: File too large\n");
        EXPECT_TRUE(run.out.isEmpty()) << text(run.out);
        EXPECT_EQ(QDir(file("out")).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
}

// A session saved by a run script mixes down as sox mixes the same files with the same
// gains, whole and over a range; a session that cannot be read fails with 4.
TEST_F(OneShotCommands, MixdownAgreesWithSoxMix)
{
    if (!haveTools({"sox", "ffmpeg"}))
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    // Runs sox and names the file it wrote, its last argument but the effects.
    const auto sox = [this](const char *name, const QStringList &args) {
        int code = -1;
        QByteArray err;
        cv::test::runTool("sox", args, &code, &err);
        EXPECT_EQ(code, 0) << name << ": " << err.toStdString();
        return file(name);
    };
    const QString a = sox("a.wav", {"-n", "-r", "48000", "-c", "2", "-b", "16", file("a.wav"), "synth", "2", "sine",
                                    "440", "sine", "550", "vol", "0.4"});
    const QString b = sox("b.wav", {"-n", "-r", "48000", "-c", "2", "-b", "16", file("b.wav"), "synth", "1", "sine",
                                    "660", "vol", "0.4"});
    const QString song = file("song.cvaudio");
    const QJsonArray steps{
        QJsonObject{{"tool", "new_session"},
                    {"arguments", QJsonObject{{"name", "Song"}, {"sample_rate", 48000}, {"tracks", 2}}}},
        QJsonObject{{"tool", "tracks"}, {"arguments", QJsonObject{{"action", "modify"}, {"track", 1}, {"volume_db", -6}}}},
        QJsonObject{{"tool", "clips"}, {"arguments", QJsonObject{{"action", "add"}, {"track", 1}, {"path", a}}}},
        QJsonObject{{"tool", "clips"},
                    {"arguments", QJsonObject{{"action", "add"}, {"track", 2}, {"path", b}, {"at", "0.5s"}}}},
        QJsonObject{{"tool", "save"}, {"arguments", QJsonObject{{"path", song}}}}};
    QFile script(file("song.json"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QJsonDocument(steps).toJson());
    script.close();
    ProgramRun run = runProgram({"run", script.fileName()});
    ASSERT_EQ(run.exitCode, 0) << text(run.err) << text(run.out);

    // sox: a at -6 dB, b from 0.5 s at unity, summed in floating point.
    const QString gain = QString::number(std::pow(10.0, -6.0 / 20.0), 'g', 17);
    // Each input of sox's mix at unity: its default would scale both by a half.
    const QStringList raw{"-v", "1", "-t", "f32", "-r", "48000", "-c", "2"};
    const QString aQuiet = sox("a-6.f32", {a, "-t", "f32", file("a-6.f32"), "vol", gain});
    const QString bLate = sox("b-late.f32", {b, "-t", "f32", file("b-late.f32"), "pad", "0.5"});
    const QString expected =
        sox("expected.f32", QStringList{"-m"} + raw + QStringList{aQuiet} + raw + QStringList{bLate, "-t", "f32",
                                                                                            file("expected.f32")});
    const auto floats = [](const QString &path, bool rawInput) {
        const QStringList input = rawInput ? QStringList{"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", path}
                                           : QStringList{"-i", path};
        const QByteArray bytes = cv::test::runTool("ffmpeg", QStringList{"-v", "error"} + input + QStringList{"-f", "f32le", "-"});
        std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
        return samples;
    };
    const std::vector<float> theirs = floats(expected, true);
    ASSERT_EQ(theirs.size(), size_t(2 * 96000));

    struct Case {
        QStringList options;
        size_t firstFrame;
        size_t frames;
    };
    const Case cases[] = {{{}, 0, 96000}, {{"--range", "1s-1.5s"}, 48000, 24000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        const QString mix = file("mix.wav");
        run = runProgram(QStringList{"mixdown", song, mix, "--bits", "32", "--float"} + c.options);
        ASSERT_EQ(run.exitCode, 0) << text(run.err);
        EXPECT_TRUE(run.out.startsWith(("Wrote " + mix + " (48000 Hz, 2 channel(s)").toUtf8())) << text(run.out);
        const std::vector<float> ours = floats(mix, false);
        ASSERT_EQ(ours.size(), 2 * c.frames);
        double worst = 0.0;
        for (size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, double(std::abs(ours[i] - theirs[2 * c.firstFrame + i])));
        EXPECT_LT(worst, 2e-5);
    }

    QFile broken(file("broken.cvaudio"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly) && broken.write("{\"tracks\": ") == 11);
    broken.close();
    run = runProgram({"mixdown", broken.fileName(), file("never.wav")});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(text(run.out), "");
    EXPECT_FALSE(run.err.isEmpty());
    EXPECT_FALSE(QFile::exists(file("never.wav")));
}

// Exit codes: 0 done, 2 wrong usage (the usage, tested with the frame), 4 failed with the
// reason on standard error and nothing on standard output.
TEST_F(OneShotCommands, FailuresEndWithFour)
{
    const QString wav = floatWav("x.wav", {std::vector<float>(4800, 0.1f)});
    const QString song = sessionOf("song.cvaudio", {wav});
    const QString text_ = file("notes.txt");
    QFile notes(text_);
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("not audio") == 9);
    notes.close();
    const QString missing = file("none.wav");
    // A link to the input is the input: the commands never write over it.
    const QString link = file("link.wav");
    ASSERT_TRUE(QFile::link(wav, link));
    const QString sameFile = " is the input file itself: the result must go to another file.";
    // A picture's name leading to the input is the input too.
    const QString picture = file("link.png");
    ASSERT_TRUE(QFile::link(wav, picture));
    const QDateTime inputWritten = QFileInfo(wav).lastModified();
    struct Case {
        QStringList args;
        QString err;  // the whole message, or its start when it ends with "..."
    };
    const Case cases[] = {
        {{"info", missing}, "There is no file at " + missing},
        {{"stats", missing}, "There is no file at " + missing},
        {{"info", text_}, "Cannot read notes.txt: ..."},
        {{"loudness", text_}, "Cannot read notes.txt: ..."},
        {{"convert", wav, file("y.wav"), "--rate", "44100.5"}, R"("sample_rate" of the export options must be a whole number.)"},
        {{"convert", wav, wav}, wav + sameFile},
        {{"convert", wav, link}, link + sameFile},
        {{"apply", link, wav, "--effect", "invert"}, wav + sameFile},
        {{"normalize", wav, link}, link + sameFile},
        // A value the tool refuses is a failure of the work, as a run script's refused step is.
        {{"apply", wav, file("y.wav"), "--effect", "stretch", "--param", "ratio=-5"},
         R"(apply_effect: parameter "ratio" of stretch must be between 25 and 400 % (got -5).)"},
        // A name that says no format is the command line's to mend, in its own words.
        {{"convert", wav, file("y.gif")}, "No export format is known for \"" + file("y.gif") + "\". Give --format: one of ..."},
        {{"convert", wav, "/dev/stdout"}, "No export format is known for \"/dev/stdout\". Give --format: one of ..."},
        {{"mixdown", song, "/dev/fd/1"}, "No export format is known for \"/dev/fd/1\". Give --format: one of ..."},
        {{"convert", wav, QFileInfo(wav).absolutePath()},
         QFileInfo(wav).absolutePath() + " is a folder: give the path of a file to write."},
        {{"spectrogram", wav, file("s.jpg")},
         file("s.jpg") + " is not a .png file: the spectrogram goes to a .png file, a pipe or standard output."},
        {{"spectrogram", wav, file("s.png"), "--fft", "1000"}, R"("fft_size" must be a power of two from 64 to 65536.)"},
        {{"spectrogram", wav, picture}, picture + sameFile},
        {{"spectrogram", wav, file("none/s.png")}, "The folder " + file("none") + " does not exist."},
        {{"spectrogram", wav, file("s.png"), "--color-map", "jet"},
         R"("color_map" of render_spectrogram must be one of: spectral, greyscale, viridis, heat.)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun run = runProgram(c.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(text(run.out), "");
        if (c.err.endsWith("..."))
            EXPECT_TRUE(run.err.startsWith(c.err.chopped(3).toUtf8())) << text(run.err);
        else
            EXPECT_EQ(text(run.err), (c.err + "\n").toStdString());
    }
    EXPECT_FALSE(QFile::exists(file("y.wav")));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(wav).lastModified(), inputWritten);
    EXPECT_FALSE(QFile::exists(file("s.jpg")));
    EXPECT_FALSE(QFile::exists(file("s.png")));
    EXPECT_TRUE(QFileInfo(picture).isSymLink());

    // Standard output opened onto the input ("spectrogram IN /dev/stdout 1<> IN") leads there too.
    const QByteArray inputBytes = cv::test::fileBytes(wav);
    const QByteArray inputName = QFile::encodeName(wav);
    const ProgramRun intoInput = runProgram({"spectrogram", wav, "/dev/stdout"}, {}, QProcessEnvironment::systemEnvironment(),
                                            120000, [inputName] {
                                                const int fd = ::open(inputName.constData(), O_RDWR);
                                                if (fd >= 0)
                                                    ::dup2(fd, 1);
                                            });
    ASSERT_TRUE(intoInput.finished);
    EXPECT_EQ(intoInput.exitCode, 4);
    EXPECT_EQ(text(intoInput.err), ("/dev/stdout" + sameFile + "\n").toStdString());
    EXPECT_EQ(cv::test::fileBytes(wav), inputBytes);
}

// A file cut short (each a 2 s file at 48 kHz cut to half its bytes) reads as far as it goes,
// and every command that reads it whole says once, on standard error or in the tool's answer,
// where it ends and what its header promised; the command still ends with 0, as what was
// read is written. `info` never calls the header's length exact. Where it ends is ffprobe's
// count of what convert wrote; the promise is 96000 frames.
TEST_F(OneShotCommands, CutFilesSayWhereTheyEndAndWhatWasPromised)
{
    if (!haveTools({"ffmpeg", "ffprobe"}))
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    struct Case {
        const char *name;
        QStringList codec;
    };
    const Case cases[] = {
        {"cut.wav", {"-c:a", "pcm_s16le"}},
        {"cut.aiff", {"-c:a", "pcm_s24be"}},
        {"cut.flac", {"-c:a", "flac"}},
        {"cut.mp3", {"-c:a", "libmp3lame"}},
        {"cut.m4a", {"-c:a", "aac", "-movflags", "+faststart"}},
    };
    const QRegularExpression noticeForm(
        R"(^(\S+) ends early: its header promises (\d+\.\d{3}) s \((\d+) frames\), the audio stops at (\d+\.\d{3}) s \((\d+) frames\)\.\n$)");
    QJsonArray cutFiles;
    QStringList notices;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString whole = file(QStringLiteral("whole-") + c.name);
        const int made = QProcess::execute("ffmpeg", QStringList{"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                                                 "sine=f=440:r=48000:d=2", "-ac", "2"}
                                                         + c.codec + QStringList{whole});
        ASSERT_EQ(made, 0);
        const QByteArray bytes = cv::test::fileBytes(whole);
        const QString cut = file(c.name);
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes.left(bytes.size() / 2)) == bytes.size() / 2);
        out.close();
        cutFiles.append(cut);

        const ProgramRun wholeRun = runProgram({"convert", whole, file("whole-out.wav")});
        EXPECT_EQ(wholeRun.exitCode, 0);
        EXPECT_EQ(text(wholeRun.err), "");

        const QString written = file(QStringLiteral("%1.wav").arg(c.name));
        const ProgramRun converted = runProgram({"convert", cut, written});
        EXPECT_EQ(converted.exitCode, 0) << text(converted.err);
        const int64_t held = cv::test::ffprobeAudio(written).value("duration_ts").toInteger();
        ASSERT_GT(held, 20000);
        const QRegularExpressionMatch notice = noticeForm.match(QString::fromUtf8(converted.err));
        ASSERT_TRUE(notice.hasMatch()) << text(converted.err);
        EXPECT_EQ(notice.captured(1), c.name);
        EXPECT_EQ(notice.captured(2), "2.000");
        EXPECT_EQ(notice.captured(3), "96000");
        EXPECT_EQ(notice.captured(5).toLongLong(), held);
        EXPECT_EQ(notice.captured(4), QString::number(held / 48000.0, 'f', 3));
        notices.append(QString::fromUtf8(converted.err).trimmed());

        const ProgramRun stats = runProgram({"stats", cut});
        EXPECT_EQ(stats.exitCode, 0);
        EXPECT_EQ(stats.err, converted.err);

        const ProgramRun info = runProgram({"info", cut, "--json"});
        EXPECT_EQ(info.exitCode, 0);
        const QJsonObject facts = jsonOf(info);
        EXPECT_TRUE(!facts.value("frames_exact").toBool() || facts.value("frames").toInteger() == held)
            << text(info.out);
    }

    // An agent hears it in the answer of each tool that reads the files whole.
    const ProgramRun agent = runProgram(
        {"mcp"}, cv::test::mcpInput({{"batch_process", {{"files", cutFiles}, {"folder", file("batch")}, {"format", "wav"}}},
                                     {"match_loudness", {{"files", cutFiles}, {"folder", file("matched")}}},
                                     {"open_file", {{"path", cutFiles.at(0)}}},
                                     {"open_file", {{"path", cutFiles.at(2)}}}}));
    ASSERT_EQ(agent.exitCode, 0) << text(agent.err);
    QList<QJsonObject> answers(4);
    for (const QByteArray &line : agent.out.split('\n')) {
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        const int call = message.value("id").toInt() - 2;
        if (call >= 0 && call < 4)
            answers[call] = QJsonDocument::fromJson(message.value("result").toObject().value("content").toArray().at(0)
                                                        .toObject().value("text").toString().toUtf8())
                                .object();
    }
    for (int i = 0; i < int(notices.size()); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QString note = notices.at(i).chopped(1); // among other notes, without its full stop
        EXPECT_TRUE(answers[0].value("files").toArray().at(i).toObject().value("message").toString().contains(note))
            << text(QJsonDocument(answers[0]).toJson());
        EXPECT_TRUE(answers[1].value("files").toArray().at(i).toObject().value("message").toString().contains(note))
            << text(QJsonDocument(answers[1]).toJson());
    }
    EXPECT_EQ(answers[2].value("notice").toString(), notices.at(0));
    EXPECT_EQ(answers[3].value("notice").toString(), notices.at(2));
}

// The notice of clipped samples comes where samples were clipped, and only there: a float
// file keeps a tone peaking at +4.5 dBFS (1.679) whole, integer files clip every sample
// beyond full scale, as counted here.
TEST_F(OneShotCommands, ClippedSamplesAreNamedWhereTheyWereClipped)
{
    if (!haveTools({"ffmpeg"}))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::vector<float> tone = cv::test::sine(997.0, 48000, 4800, 4.5);
    const auto beyond = std::count_if(tone.begin(), tone.end(), [](float x) { return x > 1.0f || x < -1.0f; });
    ASSERT_GT(beyond, 0);
    const QString wav = floatWav("hot.wav", {tone, tone});
    const QString clipped = QStringLiteral("%1 sample(s) were clipped.\n").arg(2 * beyond);
    const auto peak = [](const QString &path) {
        const QByteArray bytes = cv::test::runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "f32le", "-"});
        float most = 0.0f;
        for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
            float x = 0.0f;
            std::memcpy(&x, bytes.constData() + i, 4);
            most = std::max(most, std::abs(x));
        }
        return most;
    };
    struct Case {
        QStringList args; // after IN
        QString err;
        bool keepsPeaks;
    };
    const Case cases[] = {
        {{file("f32.wav"), "--float", "--bits", "32"}, "", true},
        {{file("s24.wav"), "--bits", "24"}, clipped, false},
        {{file("s16.flac")}, clipped, false},
        {{file("amp.wav"), "--effect", "amplify", "--param", "gain=0", "--float", "--bits", "32"}, "", true},
        {{file("amp16.wav"), "--effect", "amplify", "--param", "gain=0", "--bits", "16"}, clipped, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const QString command = c.args.contains("--effect") ? "apply" : "convert";
        const ProgramRun run = runProgram(QStringList{command, wav} + c.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << text(run.err);
        EXPECT_EQ(text(run.err), c.err.toStdString());
        if (c.keepsPeaks)
            EXPECT_NEAR(peak(c.args.front()), std::pow(10.0, 4.5 / 20.0), 1e-3);
        else
            EXPECT_LE(peak(c.args.front()), 1.0f);
    }
}

// Long work shows its progress on a terminal, rewritten in place and wiped at the end, and
// never where a script reads standard error.
TEST_F(OneShotCommands, LongWorkShowsProgressOnATerminal)
{
    if (!haveTools({"script"}))
        GTEST_SKIP() << "script (util-linux) is not installed";
    // A picture of 2048 columns of 65536-point transforms: about a second and a half of
    // work on one core here, well past the progress line's delay of 0.4 s on any machine.
    const QString wav = floatWav("long.wav", {cv::test::whiteNoise(48000 * 30, -20.0, 5)});
    const QStringList args{"spectrogram", wav, file("long.png"), "--width", "2048", "--height", "1024", "--fft", "65536"};
    QStringList quoted;
    for (const QString &arg : QStringList{cv::test::programPath()} + args)
        quoted.append("'" + arg + "'");
    int code = -1;
    // script gives the program a terminal of its own and copies what it shows; its record
    // of the session goes to a file of the test's own.
    const QByteArray shown = cv::test::runTool("script", {"-qefc", quoted.join(' '), file("typescript.txt")}, &code);
    EXPECT_EQ(code, 0) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\rDraw Spectrogram ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("%")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(("Wrote " + file("long.png") + " (2048 x 1024, 0 Hz .. 24000 Hz)").toUtf8()));

    const ProgramRun piped = runProgram(args);
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(text(piped.err), "");
}

// A script's relative paths are the script's folder's, wherever the command starts; a
// line per file, then the summary; a failed file makes the exit code 4 after all lines.
TEST_F(OneShotCommands, BatchRunsAScript)
{
    QDir().mkpath(file("job"));
    floatWav("job/a.wav", {std::vector<float>(4800, 0.25f)});
    floatWav("job/b.wav", {std::vector<float>(4800, 0.5f)});
    const auto script = [this](const char *name, const QByteArray &json) {
        QFile f(file(QStringLiteral("job/") + name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(json) == json.size());
        return f.fileName();
    };
    const QString good = script("good.json", R"({"files": ["a.wav", "b.wav"], "folder": "out", "format": "flac"})");
    ProgramRun run = runProgram({"batch", good});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(text(run.out), QStringLiteral("done: %1 -> %2\ndone: %3 -> %4\n2 done, 0 failed\n")
                                 .arg(file("job/a.wav"), file("job/out/a.flac"), file("job/b.wav"), file("job/out/b.flac"))
                                 .toStdString());
    EXPECT_EQ(text(run.err), "");
    EXPECT_EQ(run.exitCode, 0);

    // Beside their sources as WAV the outputs would be the sources: both fail, no arrow.
    const QString beside = script("beside.json", R"({"files": ["a.wav", "b.wav"]})");
    run = runProgram({"batch", beside});
    const QString replaces = "(the result would replace the source file (choose another folder or name))";
    EXPECT_EQ(text(run.out), QStringLiteral("failed: %1 %3\nfailed: %2 %3\n0 done, 2 failed\n")
                                 .arg(file("job/a.wav"), file("job/b.wav"), replaces)
                                 .toStdString());
    EXPECT_EQ(run.exitCode, 4);
}

TEST_F(OneShotCommands, BatchScriptsThatAreNoArguments)
{
    const auto write = [this](const char *name, const QByteArray &bytes) {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        return f.fileName();
    };
    const QString list = write("list.json", R"([{"files": ["a.wav"]}])");
    const QString broken = write("broken.json", R"({"files": )");
    const QString noFiles = write("nofiles.json", R"({"folder": "out"})");
    struct Case {
        QString script;
        QString err;
        int code;
    };
    const Case cases[] = {
        {list, list + ": expected a JSON object with the arguments of batch_process (\"files\", ...).", 2},
        {broken, broken + " is not JSON: unterminated object", 2},
        {file("none.json"), "Cannot read " + file("none.json") + ": No such file or directory", 2},
        {noFiles, "batch_process needs \"files\".", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script.toStdString());
        const ProgramRun run = runProgram({"batch", c.script});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(text(run.err), (c.err + "\n").toStdString());
        EXPECT_EQ(text(run.out), "");
        EXPECT_EQ(run.exitCode, c.code);
    }
}

// A mixdown writes the format its name says, with a sample type that format holds, or
// refuses the name exactly as convert refuses it: no format, a folder, a folder that does not
// exist (and is not made).
TEST_F(OneShotCommands, MixdownWritesTheFormatOfItsNameAsConvertDoes)
{
    if (!haveTools({"ffprobe"}))
        GTEST_SKIP() << "ffprobe is not installed";
    const std::vector<float> tone = cv::test::sine(440.0, 48000, 48000, -6.0);
    const QString a = floatWav("a.wav", {tone, tone});
    const QString song = sessionOf("song.cvaudio", {a});
    ASSERT_TRUE(QDir().mkdir(file("adir")));
    const auto probe = [](const QString &path) {
        return cv::test::runTool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,bits_per_raw_sample",
                                             "-of", "csv=p=0", path})
            .trimmed()
            .toStdString();
    };
    for (const char *name : {"m.ogg", "m.opus", "m.xyz", "adir", "missing/m.wav", "m.flac"}) {
        SCOPED_TRACE(name);
        const QString target = file(name);
        const QString converted = file(QStringLiteral("converted-%1").arg(QFileInfo(target).fileName()));
        const ProgramRun byConvert = runProgram({"convert", a, target});
        if (byConvert.exitCode == 0) {
            ASSERT_TRUE(QFile::rename(target, converted));
        }
        const ProgramRun byMixdown = runProgram({"mixdown", song, target});
        ASSERT_TRUE(byConvert.finished && byMixdown.finished);
        EXPECT_EQ(byMixdown.exitCode, byConvert.exitCode) << text(byMixdown.err);
        if (byConvert.exitCode != 0) {
            EXPECT_EQ(text(byMixdown.err), text(byConvert.err));
            EXPECT_EQ(text(byMixdown.out), "");
            EXPECT_EQ(QFileInfo(target).isFile(), false);
            continue;
        }
        // 32-bit float, the default session's type and the file's, is more than FLAC holds.
        EXPECT_EQ(probe(target), probe(converted));
        EXPECT_EQ(probe(target), "flac,24");
    }
    EXPECT_FALSE(QFileInfo::exists(file("missing")));
}

// A mixdown with media it could not read ends with 4 before it writes: an earlier mixdown at
// the target stays as it was, a new name stays free, no "Wrote" line, and the message names
// the media. Only a medium that would be heard in the range counts.
TEST_F(OneShotCommands, MixdownWithMediaItCouldNotReadEndsWithFour)
{
    const std::vector<float> tone = cv::test::sine(440.0, 48000, 48000, -6.0);
    const QString a = floatWav("a.wav", {tone, tone});
    const QString b = floatWav("gone.wav", {tone, tone});
    const QString song = sessionOf("song.cvaudio", {a, b});
    const QString mix = file("mix.wav");
    ProgramRun run = runProgram({"mixdown", song, mix});
    ASSERT_EQ(run.exitCode, 0) << text(run.err);
    const QByteArray good = cv::test::fileBytes(mix);
    ASSERT_FALSE(good.isEmpty());

    ASSERT_TRUE(QFile::remove(b));
    for (const QString &target : {mix, file("new.wav")}) {
        SCOPED_TRACE(target.toStdString());
        run = runProgram({"mixdown", song, target});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(text(run.out), "");
        EXPECT_TRUE(run.err.endsWith("The mixdown is incomplete: gone.wav could not be found.\n")) << text(run.err);
    }
    EXPECT_EQ(cv::test::fileBytes(mix), good);
    EXPECT_FALSE(QFileInfo::exists(file("new.wav")));

    // A run script's mixdown, the same tool an MCP client calls, keeps the good target too.
    const QString script = file("mix.json");
    QFile steps(script);
    ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
    steps.write(QJsonDocument(QJsonArray{QJsonObject{{"tool", "open_session"}, {"arguments", QJsonObject{{"path", song}}}},
                                         QJsonObject{{"tool", "mixdown"},
                                                     {"arguments", QJsonObject{{"path", mix}, {"overwrite", true}}}}})
                    .toJson());
    steps.close();
    run = runProgram({"run", script});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(text(run.err), "Step 2 (mixdown) failed: The mixdown is incomplete: gone.wav could not be found.\n");
    EXPECT_EQ(cv::test::fileBytes(mix), good);

    // The missing medium's clip moved to 1 s: a range that ends before it mixes down, one that
    // reaches into it is refused as before.
    QFile saved(song);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    QJsonObject edited = QJsonDocument::fromJson(saved.readAll()).object();
    saved.close();
    QJsonArray clips = edited.value("clips").toArray();
    for (qsizetype i = 0; i < clips.size(); ++i) {
        QJsonObject clip = clips.at(i).toObject();
        if (clip.value("name").toString() == "gone")
            clip.insert("start", 48000);
        clips.replace(i, clip);
    }
    edited.insert("clips", clips);
    const QString later = file("later.cvaudio");
    QFile out(later);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(edited).toJson());
    out.close();
    run = runProgram({"mixdown", later, file("part.wav"), "--range", "0-0.8s"});
    EXPECT_EQ(run.exitCode, 0) << text(run.err);
    EXPECT_TRUE(run.out.startsWith(("Wrote " + file("part.wav") + " (48000 Hz, 2 channel(s), 0.800 s").toUtf8()))
        << text(run.out);
    run = runProgram({"mixdown", later, file("into.wav"), "--range", "0.5s-1.2s"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_TRUE(run.err.endsWith("The mixdown is incomplete: gone.wav could not be found.\n")) << text(run.err);
    EXPECT_FALSE(QFileInfo::exists(file("into.wav")));
}

// A session file is a few bytes whatever it says: a clip placed a million hours in is refused
// before a frame is rendered, instead of filling the disk with silence on the way there.
TEST_F(OneShotCommands, MixdownLongerThanAnyFileIsRefusedAtOnce)
{
    const std::vector<float> tone = cv::test::sine(440.0, 48000, 4800, -6.0);
    const QString song = sessionOf("song.cvaudio", {floatWav("a.wav", {tone, tone})});
    QFile sessionFile(song);
    ASSERT_TRUE(sessionFile.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(sessionFile.readAll()).object();
    sessionFile.close();
    QJsonArray clips = root.value("clips").toArray();
    ASSERT_EQ(clips.size(), 1) << QJsonDocument(root).toJson().toStdString();
    QJsonObject clip = clips.at(0).toObject();
    ASSERT_TRUE(clip.contains("start"));
    clip.insert("start", 1e12);
    clips.replace(0, clip);
    root.insert("clips", clips);
    ASSERT_TRUE(sessionFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    sessionFile.write(QJsonDocument(root).toJson());
    sessionFile.close();

    const ProgramRun run = runProgram({"mixdown", song, file("mix.wav")}, {}, QProcessEnvironment::systemEnvironment(),
                                      60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(text(run.out), "");
    // (1e12 + 4800) frames at 48 kHz: 5787.04 hours; 2^32 - 1 frames: 24.86 hours.
    EXPECT_TRUE(run.err.endsWith("The render would last 5787.0 hours: longer than the longest audio Wavelark stores "
                                 "and writes, 24.8 hours at this sample rate.\n"))
        << text(run.err);
    EXPECT_FALSE(QFileInfo::exists(file("mix.wav")));
}

// The "Wrote" line says what was sent, also into a pipe that keeps nothing to read back, and
// stays one line whatever the file's name holds.
TEST_F(OneShotCommands, TheWroteLineSaysWhatWasWritten)
{
    const std::vector<float> tone = cv::test::sine(440.0, 48000, 48000, -6.0);
    const QString a = floatWav("a.wav", {tone, tone});

    const QString pipe = file("pipe.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QProcess reader;
    reader.setStandardOutputFile(file("received.wav"));
    reader.start("cat", {pipe});
    ASSERT_TRUE(reader.waitForStarted());
    const ProgramRun piped = runProgram({"convert", a, pipe, "--bits", "16"});
    ASSERT_TRUE(reader.waitForFinished(60000));
    ASSERT_EQ(piped.exitCode, 0) << text(piped.err);
    const qint64 received = QFileInfo(file("received.wav")).size();
    ASSERT_GT(received, 48000 * 4);
    EXPECT_EQ(text(piped.out),
              QStringLiteral("Wrote %1 (48000 Hz, 2 channel(s), 1.000 s, %2 bytes)\n").arg(pipe).arg(received).toStdString());

    const QString odd = file("two\nlines.wav");
    const ProgramRun named = runProgram({"convert", a, odd});
    ASSERT_EQ(named.exitCode, 0) << text(named.err);
    EXPECT_TRUE(QFileInfo(odd).isFile());
    EXPECT_EQ(named.out.count('\n'), 1) << text(named.out);
    EXPECT_TRUE(named.out.startsWith(("Wrote \"" + file("two\\nlines.wav") + "\" (48000 Hz, 2 channel(s), 1.000 s, ").toUtf8()))
        << text(named.out);
}

// A command told to write its result into standard output, by any of the names that lead
// there, leaves the stream to the file alone: the piped bytes are those the same command
// writes into a file on disk, and the lines it prints there go to standard error instead.
TEST_F(OneShotCommands, AResultWrittenIntoStandardOutputIsAloneInTheStream)
{
    const std::vector<float> tone = cv::test::sine(440.0, 48000, 48000, -6.0);
    const QString a = floatWav("a.wav", {tone, tone});
    const QString song = sessionOf("song.cvaudio", {a});
    for (const char *folder : {"disk", "stream"})
        ASSERT_TRUE(QDir().mkpath(file(folder)));
    // Names that lead to standard output through a link of the user's: the batch and the
    // picture need suffixes of their own.
    ASSERT_TRUE(QFile::link("/dev/stdout", file("stream/x.wav")));
    ASSERT_TRUE(QFile::link("/dev/stdout", file("stream/picture.png")));
    const auto batchScript = [this](const char *folder) {
        const QString path = file(QStringLiteral("batch-%1.json").arg(folder));
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QJsonDocument(QJsonObject{{"files", QJsonArray{"a.wav"}}, {"folder", folder},
                                               {"name_template", "x"}, {"format", "wav"}, {"overwrite", true}})
                         .toJson());
        return path;
    };
    const QString exportScript = file("export.json");
    {
        QFile script(exportScript);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(R"([{"tool": "open_file", "arguments": {"path": "a.wav"}},
                         {"tool": "export_file", "arguments": {"path": "${out}", "format": "flac", "overwrite": true}}])");
    }

    struct Case {
        const char *name;
        QStringList args;  // "<out>" stands for where the result goes
        QString stream;    // a name of standard output
        QString disk;      // a file the same command writes instead
    };
    const Case cases[] = {
        {"convert to WAV", {"convert", a, "<out>", "--format", "wav"}, "/dev/stdout", file("disk/out")},
        {"convert to FLAC", {"convert", a, "<out>", "--format", "flac"}, "/dev/fd/1", file("disk/out")},
        {"apply", {"apply", a, "<out>", "--effect", "amplify", "--param", "gain=-3", "--format", "wav"}, "/proc/self/fd/1",
         file("disk/out")},
        {"normalize", {"normalize", a, "<out>", "--format", "wav"}, "/dev/stdout", file("disk/out")},
        {"mixdown", {"mixdown", song, "<out>", "--format", "wav"}, "/dev/stdout", file("disk/out")},
        {"spectrogram", {"spectrogram", a, "<out>"}, file("stream/picture.png"), file("disk/picture.png")},
        {"batch", {"batch", "<out>"}, file("stream/x.wav"), file("disk/x.wav")},
        {"run", {"run", exportScript, "--set", "out=<out>"}, "/dev/stdout", file("disk/out")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool batch = c.args.first() == "batch";
        QStringList toStream = c.args;
        QStringList toDisk = c.args;
        for (QString &arg : toStream)
            arg.replace("<out>", batch ? batchScript("stream") : c.stream);
        for (QString &arg : toDisk)
            arg.replace("<out>", batch ? batchScript("disk") : c.disk);
        QFile::remove(c.disk);

        const ProgramRun disk = runProgram(toDisk);
        ASSERT_EQ(disk.exitCode, 0) << text(disk.err);
        QFile written(c.disk);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray expected = written.readAll();
        ASSERT_GT(expected.size(), 1000);
        ASSERT_FALSE(disk.out.isEmpty());
        EXPECT_EQ(text(disk.err), "");

        const ProgramRun piped = runProgram(toStream);
        ASSERT_EQ(piped.exitCode, 0) << text(piped.err);
        EXPECT_TRUE(piped.out == expected) << piped.out.size() << " bytes piped, " << expected.size() << " on disk";
        // The lines the disk's run printed on standard output, naming the stream instead.
        EXPECT_EQ(text(piped.err), text(QByteArray(disk.out).replace(c.disk.toUtf8(), c.stream.toUtf8())));
    }

    // Standard output redirected to a file: the file holds the audio alone, as ffprobe reads it.
    if (!haveTools({"ffprobe"}))
        GTEST_SKIP() << "ffprobe is not installed";
    const ProgramRun reference = runProgram({"convert", a, file("disk/reference"), "--format", "flac"});
    ASSERT_EQ(reference.exitCode, 0) << text(reference.err);
    QProcess redirected;
    redirected.setStandardOutputFile(file("redirected.flac"));
    redirected.start(cv::test::programPath(), {"convert", a, "/dev/stdout", "--format", "flac"});
    ASSERT_TRUE(redirected.waitForFinished(60000));
    EXPECT_EQ(redirected.exitCode(), 0);
    EXPECT_TRUE(redirected.readAllStandardError().startsWith("Wrote /dev/stdout (48000 Hz, 2 channel(s), 1.000 s, "));
    const QJsonObject probed = cv::test::ffprobeAudio(file("redirected.flac"));
    EXPECT_EQ(probed.value("codec_name").toString().toStdString(), "flac");
    EXPECT_EQ(probed.value("duration_ts").toVariant().toLongLong(), 48000);
    QFile redirectedFile(file("redirected.flac"));
    ASSERT_TRUE(redirectedFile.open(QIODevice::ReadOnly));
    QFile onDisk(file("disk/reference"));
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    EXPECT_TRUE(redirectedFile.readAll() == onDisk.readAll());
}

// Failures of the program's own folders name the folder or file and the system's reason: a
// settings folder that cannot be made, and a temporary folder that is full (a file size
// limit on the program stands in for a full disk).
TEST_F(OneShotCommands, FolderFailuresNameTheFolderAndTheReason)
{
    const std::vector<float> tone = cv::test::sine(440.0, 48000, 48000 * 4, -6.0);
    const QString a = floatWav("a.wav", {tone, tone});
    const QString song = sessionOf("song.cvaudio", {a});
    ASSERT_TRUE(QFile(file("plain")).open(QIODevice::WriteOnly));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString settings = file("plain/settings");
    env.insert("WAVELARK_CLI_SETTINGS_DIR", settings);
    // An effect that renders into a temporary block: one that changes the length (an effect
    // that keeps it renders straight into OUT and needs no temporary folder).
    const ProgramRun unmade = runProgram({"apply", a, file("n.wav"), "--effect", "stretch", "--param", "ratio=200"}, {}, env);
    EXPECT_EQ(unmade.exitCode, 4);
    EXPECT_EQ(text(unmade.err),
              ("Cannot create a temporary folder in " + settings + "/Temp: Not a directory.\n").toStdString());
    EXPECT_FALSE(QFileInfo::exists(file("n.wav")));

    env.insert("WAVELARK_CLI_SETTINGS_DIR", file("settings"));
    const ProgramRun full = runProgram({"mixdown", song, file("m.wav")}, {}, env, 120000, [] {
        // The first megabyte of a file is written; what goes past fails as on a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(full.exitCode, 4);
    EXPECT_TRUE(full.err.startsWith(("The temporary audio file " + file("settings/Temp/")).toUtf8())) << text(full.err);
    EXPECT_TRUE(full.err.endsWith(" could not be written: File too large\n")) << text(full.err);
    EXPECT_FALSE(QFileInfo::exists(file("m.wav")));
}

// A signal that comes once the command has put its file in place and said so ("Wrote ...")
// ends nothing that was still to be done: the file is whole and new, and the exit code
// says so with 0, whichever signal it was.
TEST_F(OneShotCommands, ASignalAfterTheFileIsWrittenLeavesTheExitCodeZero)
{
    const std::vector<float> noise = cv::test::whiteNoise(48000 * 60, -20.0, 5);
    const QString source = floatWav("source.wav", {noise, noise});
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const QString target = file("out.flac");
        QFile::remove(target);
        QTemporaryDir settings;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAVELARK_CLI_SETTINGS_DIR"), settings.path());
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(cv::test::programPath(), {"convert", source, target});
        ASSERT_TRUE(process.waitForStarted());
        QByteArray out;
        const QDeadlineTimer deadline(60000);
        while (!out.contains("Wrote ") && !deadline.hasExpired() && process.state() == QProcess::Running) {
            process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
            out += process.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("Wrote ")) << text(out) << text(process.readAllStandardError());
        ::kill(pid_t(process.processId()), signal);
        ASSERT_TRUE(process.waitForFinished(10000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << text(process.readAllStandardError());
        const ProgramRun info = runProgram({"info", target, "--json"});
        ASSERT_EQ(info.exitCode, 0) << text(info.err);
        EXPECT_EQ(jsonOf(info).value("frames").toInteger(), 48000 * 60);
    }
}

// A write the cancel cannot stop in time (its finished file going into a pipe whose reader
// takes nothing) is ended by the deadline after the signal: the side file it fills, in the
// temporary folder, goes with the program all the same, as does the run folder, and the exit
// code says which signal ended it.
TEST_F(OneShotCommands, ASignalPastTheDeadlineLeavesNoSideFile)
{
    const std::vector<float> noise = cv::test::whiteNoise(48000 * 10, -20.0, 7);
    const QString source = floatWav("source.wav", {noise, noise});
    const struct {
        const char *command;
        int signal;
    } cases[] = {{"convert", SIGTERM}, {"convert", SIGINT}, {"normalize", SIGHUP}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + strsignal(c.signal));
        QTemporaryDir temp;
        QTemporaryDir settings;
        const QString pipe = file(QStringLiteral("pipe-%1.wav").arg(c.signal));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temp.path());
        environment.insert(QStringLiteral("WAVELARK_CLI_SETTINGS_DIR"), settings.path());
        HeldRun held;
        ASSERT_EQ(holdRun(held, pipe, {QLatin1String(c.command), source, pipe}, environment), "");
        ASSERT_EQ(QDir(temp.path()).entryList({".~*"}, QDir::Files | QDir::Hidden).size(), 1) << "the side file";
        QProcess &process = held.process;
        ::kill(pid_t(process.processId()), c.signal);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 128 + c.signal);
        const auto entries = [](const QString &folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(' ').toStdString();
        };
        EXPECT_EQ(entries(temp.path()), "");
        EXPECT_EQ(entries(settings.filePath(QStringLiteral("Temp"))), "");
    }
}

// A writer that takes its side file only after the deadline's sweep has removed it (held
// there by the test's delay, which ends at the sweep) fills the file it was given and makes
// no new one by its name: nothing is left beside the target, whatever the format's writer.
TEST_F(OneShotCommands, AWriterStartingAfterTheDeadlineMakesNoSideFile)
{
    const std::vector<float> noise = cv::test::whiteNoise(48000 * 2, -20.0, 8);
    const QString source = floatWav("source.wav", {noise, noise});
    for (const char *format : {"flac", "mp3", "wav"}) {
        SCOPED_TRACE(format);
        QTemporaryDir settings;
        const QString folder = file(QStringLiteral("out-%1").arg(format));
        ASSERT_TRUE(QDir().mkpath(folder));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WAVELARK_CLI_SETTINGS_DIR"), settings.path());
        environment.insert(QStringLiteral("WAVELARK_TEST_FILL_DELAY_MS"), QStringLiteral("60000"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setChildProcessModifier(cv::test::endSignalsAtDefault);
        process.start(cv::test::programPath(), {"convert", source, folder + "/out." + format});
        ASSERT_TRUE(process.waitForStarted());
        const auto entries = [&folder] {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        const QDeadlineTimer deadline(60000);
        while (entries().isEmpty() && !deadline.hasExpired() && process.state() == QProcess::Running)
            process.waitForFinished(5);
        ASSERT_EQ(entries().size(), 1) << text(process.readAllStandardError());
        ::kill(pid_t(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
        EXPECT_EQ(entries().join(' ').toStdString(), "");
    }
}
