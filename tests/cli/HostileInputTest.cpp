// Hostile input to the console program as the fuzzing of damaged files, names and sessions
// found it: each case a small fixture made here, run through the program itself.

#include "CliTestSupport.h"

#include "support/ExternalTools.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using cv::test::ProgramRun;
using cv::test::runProgram;

namespace {

std::string errorText(const QByteArray &bytes)
{
    return bytes.toStdString();
}

bool putBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray be16(int value)
{
    return QByteArray{char((value >> 8) & 0xff), char(value & 0xff)};
}

QByteArray be32(quint32 value)
{
    return be16(int(value >> 16)) + be16(int(value & 0xffff));
}

std::vector<float> toneSamples(int64_t frames)
{
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int64_t j = 0; j < frames; ++j)
        samples[size_t(j)] = float(0.5 * std::sin(2 * M_PI * 440.0 * double(j) / 48000.0));
    return samples;
}

// A 16-bit AIFF-C of a tone whose compression type says 64-bit float: its bytes read as
// doubles give magnitudes from the tiny to the infinite, and NaNs.
QByteArray aiffRelabelledAsDouble()
{
    const int frames = 4800;
    QByteArray sound;
    for (float s : toneSamples(frames))
        sound += be16(int(std::lround(s * 32767.0)));
    // 48000 as an 80-bit extended number: exponent 15 above the bias, mantissa 0xBB80 at the top.
    const QByteArray rate = QByteArray::fromHex("400EBB80000000000000");
    const QByteArray comm = be16(1) + be32(frames) + be16(16) + rate + "fl64" + QByteArray("\x00\x00", 2);
    const QByteArray ssnd = be32(0) + be32(0) + sound;
    const QByteArray body = QByteArray("AIFC") + "FVER" + be32(4) + be32(0xA2805140) + "COMM"
        + be32(quint32(comm.size())) + comm + "SSND" + be32(quint32(ssnd.size())) + ssnd;
    return "FORM" + be32(quint32(body.size())) + body;
}

class HostileInput : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    QString folder() const { return m_dir.path() + QLatin1Char('/'); }

private:
    QTemporaryDir m_dir;
};

} // namespace

// Float files with samples that are not finite or lie far beyond full scale, the fuzzing's
// seeds among them, through every command that encodes: each ends with 0 or a clear 4,
// never on a signal, and an MCP server that exports one stays up to answer.
TEST_F(HostileInput, NonFiniteAndHugeSamplesReachNoEncoderUnsafe)
{
    ASSERT_TRUE(cv::test::writeFloatWav(file("nan1.wav"), {{std::numeric_limits<float>::quiet_NaN()}}, 48000));
    EXPECT_EQ(QFileInfo(file("nan1.wav")).size(), 48);
    std::vector<float> spikes = toneSamples(9600);
    spikes[100] = std::numeric_limits<float>::infinity();
    spikes[200] = -std::numeric_limits<float>::infinity();
    spikes[300] = 1e10f;
    spikes[400] = -1e20f;
    spikes[500] = 1e30f;
    ASSERT_TRUE(cv::test::writeFloatWav(file("spikes.wav"), {spikes, toneSamples(9600)}, 48000));
    ASSERT_TRUE(putBytes(file("fl64.aifc"), aiffRelabelledAsDouble()));
    // Two bytes inserted into a float WAV's data: every later sample takes its exponent from
    // the mantissa of another.
    ASSERT_TRUE(cv::test::writeFloatWav(file("shifted.wav"), {toneSamples(4800)}, 48000));
    QFile shifted(file("shifted.wav"));
    ASSERT_TRUE(shifted.open(QIODevice::ReadWrite));
    QByteArray bytes = shifted.readAll();
    bytes.insert(44 + 402, QByteArray("\x7f\x01", 2));
    ASSERT_TRUE(shifted.resize(0) && shifted.seek(0) && shifted.write(bytes) == bytes.size());
    shifted.close();

    // Every encoder and every value go through the writer's own test; here each seed goes to
    // MP3, the encoder that aborted, and two of them through every command that encodes.
    const auto expectNoSignal = [](const ProgramRun &run) {
        ASSERT_TRUE(run.finished) << "ended on a signal or hung";
        EXPECT_TRUE(run.exitCode == 0 || (run.exitCode == 4 && !run.err.trimmed().isEmpty()))
            << run.exitCode << " " << errorText(run.err);
    };
    for (const QString seed : {"nan1.wav", "spikes.wav", "fl64.aifc", "shifted.wav"}) {
        SCOPED_TRACE(seed.toStdString());
        expectNoSignal(runProgram({"convert", file(seed), file("out.mp3")}));
    }
    for (const QString seed : {"nan1.wav", "spikes.wav"}) {
        const QString in = file(seed);
        const QJsonArray mixdown{
            QJsonObject{{"tool", "new_session"}, {"arguments", QJsonObject{{"sample_rate", 48000}, {"tracks", 1}}}},
            QJsonObject{{"tool", "clips"}, {"arguments", QJsonObject{{"action", "add"}, {"track", 1}, {"path", in}}}},
            QJsonObject{{"tool", "mixdown"}, {"arguments", QJsonObject{{"path", file("mix.mp3")}, {"overwrite", true}}}}};
        ASSERT_TRUE(putBytes(file("mix.json"), QJsonDocument(mixdown).toJson()));
        const QStringList commands[] = {
            {"apply", in, file("applied.m4a"), "--effect", "amplify", "--param", "gain=-6"},
            {"normalize", in, file("normalized.mp3")},
            {"run", file("mix.json")},
        };
        for (const QStringList &args : commands) {
            SCOPED_TRACE((seed + ": " + args.front()).toStdString());
            expectNoSignal(runProgram(args));
        }
        const QByteArray calls =
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"open_file","arguments":{"path":)"
            + QJsonDocument(QJsonArray{in}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
            + R"(}}})" "\n"
            + R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"export_file","arguments":{"path":)"
            + QJsonDocument(QJsonArray{file("mcp.mp3")}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
            + R"(}}})" "\n" + R"({"jsonrpc":"2.0","id":3,"method":"ping"})" "\n";
        const ProgramRun server = runProgram({"mcp"}, calls);
        ASSERT_TRUE(server.finished) << seed.toStdString();
        EXPECT_EQ(server.exitCode, 0) << seed.toStdString();
        EXPECT_TRUE(server.out.contains(R"("id":3)")) << errorText(server.out);
        EXPECT_TRUE(QFileInfo::exists(file("mcp.mp3"))) << errorText(server.out);
        QFile::remove(file("mcp.mp3"));
    }
}

// A tone at -6 dBFS with one sample that is not finite: normalize measures it as the
// statistics do (as silence), so the tone comes out at the level asked for, as sox and ffmpeg
// measure it, whichever command, output type or mode; never silence with success.
TEST_F(HostileInput, NormalizeMeasuresASampleThatIsNotFiniteAsSilence)
{
    if (!cv::test::haveTool("sox") || !cv::test::haveTool("ffmpeg"))
        GTEST_SKIP() << "sox or ffmpeg is not installed";
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float sample;
        QStringList args; // after IN and OUT
        QString out;
        double peakDb;    // for the peak mode; loudness targets are checked by ffmpeg
        double lufs = 0.0;
    };
    const Case cases[] = {
        {inf, {"normalize"}, "n.wav", -0.1},
        {inf, {"normalize"}, "n.flac", -0.1},
        {-inf, {"normalize", "--peak", "-3"}, "n.wav", -3.0},
        {std::numeric_limits<float>::quiet_NaN(), {"normalize"}, "n.wav", -0.1},
        {inf, {"apply", "--effect", "normalize"}, "n.wav", -0.1},
        {inf, {"normalize", "--lufs", "-20"}, "n.wav", 0.0, -20.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((QString::number(c.sample) + " " + c.args.join(' ') + " " + c.out).toStdString());
        std::vector<float> tone = toneSamples(48000);
        tone[24000] = c.sample;
        ASSERT_TRUE(cv::test::writeFloatWav(file("in.wav"), {tone}, 48000));
        QFile::remove(file(c.out));
        const ProgramRun run = runProgram(QStringList{c.args.front(), file("in.wav"), file(c.out)} + c.args.mid(1));
        ASSERT_EQ(run.exitCode, 0) << errorText(run.err);
        if (c.lufs != 0.0) {
            const cv::test::ReferenceLoudness measured = cv::test::ffmpegLoudness(file(c.out));
            ASSERT_TRUE(measured.ok);
            EXPECT_NEAR(measured.integratedLufs, c.lufs, 0.1);
            continue;
        }
        const auto stats = cv::test::soxStats(file(c.out));
        ASSERT_EQ(stats.count("Pk lev dB"), 1u);
        EXPECT_NEAR(stats.at("Pk lev dB").at(0), c.peakDb, 0.006);
        // A sine's RMS lies 3.01 dB under its peak: the tone is all there.
        EXPECT_NEAR(stats.at("RMS lev dB").at(0), c.peakDb - 3.01, 0.02);
    }
}

namespace {

// The session with every clip's length set to `length` and every medium's record given
// `media`'s keys, as an edited file holds them.
QJsonObject withEdits(QJsonObject session, qint64 length, const QJsonObject &media)
{
    const auto edit = [&session](const char *key, const QJsonObject &fields) {
        QJsonArray list = session.value(key).toArray();
        for (qsizetype i = 0; i < list.size(); ++i) {
            QJsonObject entry = list.at(i).toObject();
            for (auto it = fields.begin(); it != fields.end(); ++it)
                entry.insert(it.key(), it.value());
            list.replace(i, entry);
        }
        session.insert(key, list);
    };
    edit("clips", QJsonObject{{"length", length}});
    edit("media", media);
    return session;
}

} // namespace

// A session edited to give a clip of a one-second file a longer length (the fuzzing's seeds:
// 4,800,000 frames, and 2^31), and to make its medium's record say so too (its frames, a
// rate of 480 Hz, or a size and time the file no longer has): the loader holds the clip to
// the file as it is on disk and shortens it with a warning before anything renders, so the
// mixdown is the one second, one-shot and through MCP alike.
TEST_F(HostileInput, SessionClipLongerThanItsMediaIsShortenedOnLoad)
{
    ASSERT_TRUE(cv::test::writeFloatWav(file("one.wav"), {toneSamples(48000)}, 48000));
    const QJsonArray steps{
        QJsonObject{{"tool", "new_session"}, {"arguments", QJsonObject{{"sample_rate", 48000}, {"tracks", 1}}}},
        QJsonObject{{"tool", "clips"}, {"arguments", QJsonObject{{"action", "add"}, {"track", 1}, {"path", file("one.wav")}}}},
        QJsonObject{{"tool", "save"}, {"arguments", QJsonObject{{"path", file("song.cvaudio")}}}}};
    ASSERT_TRUE(putBytes(file("make.json"), QJsonDocument(steps).toJson()));
    const ProgramRun made = runProgram({"run", file("make.json")});
    ASSERT_EQ(made.exitCode, 0) << errorText(made.err);
    QFile saved(file("song.cvaudio"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QJsonObject session = QJsonDocument::fromJson(saved.readAll()).object();
    saved.close();

    const QString warning = "Clip \"one\" was longer than its media; it was shortened to fit.";
    struct Case {
        qint64 length;
        QJsonObject media;
    };
    const Case cases[] = {
        {4800000, {}},
        {qint64(1) << 31, {}},
        {4800000, {{"frames", 4800000}}},
        {4800000, {{"sampleRate", 480}}},
        {4800000, {{"frames", 4800000}, {"fileSize", 1}, {"modifiedMs", 1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((QString::number(c.length) + " " + QJsonDocument(c.media).toJson(QJsonDocument::Compact)).toStdString());
        const QJsonObject edited = withEdits(session, c.length, c.media);
        ASSERT_NE(edited, session);
        ASSERT_TRUE(putBytes(file("long.cvaudio"), QJsonDocument(edited).toJson()));
        QFile::remove(file("mix.wav"));
        const ProgramRun run = runProgram({"mixdown", file("long.cvaudio"), file("mix.wav")}, {},
                                          QProcessEnvironment::systemEnvironment(), 60000);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << errorText(run.err);
        EXPECT_TRUE(run.err.contains(warning.toUtf8())) << errorText(run.err) << errorText(run.out);
        // One second, in whatever sample type and channels the master gives: at most stereo
        // 32-bit float and its header.
        EXPECT_LT(QFileInfo(file("mix.wav")).size(), 48000 * 8 + 4096);
        EXPECT_GT(QFileInfo(file("mix.wav")).size(), 48000 * 2);
    }

    // An agent opening the last of them gets the warning and a mixdown of the one second.
    const auto quoted = [](const QString &path) {
        return QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    };
    const QByteArray calls =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"open_session","arguments":{"path":)"
        + quoted(file("long.cvaudio")) + R"(}}})" "\n"
        + R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"mixdown","arguments":{"path":)"
        + quoted(file("mcp.wav")) + R"(}}})" "\n";
    const ProgramRun server = runProgram({"mcp"}, calls, QProcessEnvironment::systemEnvironment(), 60000);
    ASSERT_TRUE(server.finished);
    QList<QJsonObject> answers;
    for (const QByteArray &line : server.out.split('\n')) {
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        if (answer.contains("result"))
            answers.append(QJsonDocument::fromJson(answer.value("result").toObject().value("content").toArray().at(0)
                                                       .toObject().value("text").toString().toUtf8())
                               .object());
    }
    ASSERT_EQ(answers.size(), 2) << errorText(server.out);
    EXPECT_EQ(answers[0].value("warnings").toArray(), QJsonArray{warning});
    EXPECT_EQ(answers[1].value("frames").toInteger(), 48000) << errorText(server.out);
}

// Files that merely have the name of a side file (one the program wrote on request, one of
// the user's own) stay through later writes and reads in their folder.
TEST_F(HostileInput, FilesNamedLikeSideFilesStay)
{
    ASSERT_TRUE(cv::test::writeFloatWav(file("in.wav"), {toneSamples(4800)}, 48000));
    ASSERT_TRUE(putBytes(file(".~12345678.copy.wav"), "the user's own"));
    const ProgramRun mine = runProgram({"convert", file("in.wav"), file(".~0badf00d.mine.wav")});
    ASSERT_EQ(mine.exitCode, 0) << errorText(mine.err);
    const QByteArray written = [&] {
        QFile f(file(".~0badf00d.mine.wav"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(written.isEmpty());
    for (const QStringList &args : {QStringList{"convert", file("in.wav"), file("out.wav")}, QStringList{"stats", file("in.wav")},
                                    QStringList{"convert", file("in.wav"), file("out.mp3")}}) {
        const ProgramRun run = runProgram(args);
        EXPECT_EQ(run.exitCode, 0) << errorText(run.err);
    }
    QFile copy(file(".~12345678.copy.wav"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "the user's own");
    QFile again(file(".~0badf00d.mine.wav"));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), written);
}

namespace {

// Runs the program with arguments given as bytes, as a shell passes them: QProcess would
// read a QString argument as UTF-8, so the child is made to start the program itself.
ProgramRun runWithByteArguments(const QList<QByteArray> &args, QProcessEnvironment env)
{
    const QByteArray program = QFile::encodeName(cv::test::programPath());
    std::vector<QByteArray> held{program};
    for (const QByteArray &arg : args)
        held.push_back(arg);
    if (!env.contains("WAVELARK_CLI_SETTINGS_DIR"))
        env.insert("WAVELARK_CLI_SETTINGS_DIR", QDir::temp().filePath("wl-hostile-settings"));
    std::vector<QByteArray> heldEnv;
    for (const QString &entry : env.toStringList())
        heldEnv.push_back(entry.toUtf8());
    auto argv = std::make_shared<std::vector<char *>>();
    auto envp = std::make_shared<std::vector<char *>>();
    for (QByteArray &arg : held)
        argv->push_back(arg.data());
    argv->push_back(nullptr);
    for (QByteArray &entry : heldEnv)
        envp->push_back(entry.data());
    envp->push_back(nullptr);
    return runProgram({}, {}, env, 60000, [argv, envp] {
        ::execve(argv->at(0), argv->data(), envp->data());
        ::_exit(127);
    });
}

// The locales a user may run in: C, C.UTF-8 and, where this system can make one, Latin-1.
QStringList localesToTest(const QString &folder, QString *locPath)
{
    QStringList locales{"C", "C.UTF-8"};
    QDir().mkpath(folder);
    QProcess make;
    make.start("localedef", {"-i", "en_US", "-f", "ISO-8859-1", folder + "/en_US.ISO-8859-1"});
    if (make.waitForFinished(60000) && make.exitStatus() == QProcess::NormalExit && make.exitCode() == 0) {
        locales.append("en_US.ISO-8859-1");
        *locPath = folder;
    }
    return locales;
}

} // namespace

// A file name that is not UTF-8 (Latin-1 "\xe9") beside its look-alike with U+FFFD: neither
// a command line nor a tool call reaches the look-alike; each is refused by name, in every
// locale, and nothing is written.
TEST_F(HostileInput, NamesThatAreNotUtf8AreRefusedNotReplaced)
{
    ASSERT_TRUE(cv::test::writeFloatWav(file("in.wav"), {toneSamples(4800)}, 48000));
    const QByteArray folder = QFile::encodeName(this->folder());
    const QString lookalike = file(QStringLiteral("keep\uFFFD.wav"));
    ASSERT_TRUE(putBytes(lookalike, "an unrelated file"));
    const QByteArray cafe = folder + "cafe\xe9.wav";
    {
        QFile in(file("in.wav"));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray wav = in.readAll();
        FILE *raw = std::fopen(cafe.constData(), "wb");
        ASSERT_NE(raw, nullptr);
        ASSERT_EQ(std::fwrite(wav.constData(), 1, size_t(wav.size()), raw), size_t(wav.size()));
        std::fclose(raw);
    }
    QString locPath;
    const QStringList locales = localesToTest(this->folder() + "locales", &locPath);
    if (locales.size() < 3)
        std::printf("note: no Latin-1 locale could be made here; C and C.UTF-8 were checked\n");
    const QString refusal = "The argument \"%1\" is not UTF-8 text. File names and texts are read as UTF-8 only: "
                            "rename the file, or give its name in UTF-8.\n";
    struct Case {
        QList<QByteArray> args;
        QString shown;
    };
    const Case cases[] = {
        {{"convert", QFile::encodeName(file("in.wav")), folder + "keep\xe9.wav"}, file("keep\\xe9.wav")},
        {{"info", cafe}, file("cafe\\xe9.wav")},
        {{"stats", "cafe\xe9.wav"}, "cafe\\xe9.wav"},
        {{"convert", cafe, folder + "out.wav"}, file("cafe\\xe9.wav")},
    };
    for (const QString &locale : locales) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LC_ALL", locale);
        if (!locPath.isEmpty())
            env.insert("LOCPATH", locPath);
        for (const Case &c : cases) {
            SCOPED_TRACE((locale + ": " + c.args.front()).toStdString());
            const ProgramRun run = runWithByteArguments(c.args, env);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.exitCode, 2);
            EXPECT_EQ(errorText(run.out), "");
            EXPECT_EQ(errorText(run.err), refusal.arg(c.shown).toStdString());
        }
    }
    QFile kept(lookalike);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "an unrelated file");
    EXPECT_FALSE(QFileInfo::exists(file("out.wav")));
    EXPECT_NE(::access((folder + "keep\xe9.wav").constData(), F_OK), 0);

    // A JSON escape of a lone surrogate is the same name in a run script or a tool call.
    const QByteArray script = R"([{"tool":"open_file","arguments":{"path":)"
        + QJsonDocument(QJsonArray{file("in.wav")}).toJson(QJsonDocument::Compact).mid(1).chopped(1)
        + R"(}},{"tool":"export_file","arguments":{"path":")" + folder + R"(keep\udce9.wav","overwrite":true}}])";
    ASSERT_TRUE(putBytes(file("lone.json"), script));
    const ProgramRun run = runProgram({"run", file("lone.json")});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_TRUE(run.err.contains(R"("path" of export_file holds an unpaired UTF-16 surrogate (an escape such as \udce9), )"
                                 "which is no character: file names and texts must be valid Unicode."))
        << errorText(run.err);
    ASSERT_TRUE(kept.seek(0));
    EXPECT_EQ(kept.readAll(), "an unrelated file");
    // The temporary folder's own removal lists names through Qt and would miss it.
    ::unlink(cafe.constData());
}

// A WAV whose container tag is damaged by one byte: a float WAV's samples would otherwise be
// taken for raw AMR and written out as 72 s of 8000 Hz noise. Every command that reads it
// refuses it with the words a 16-bit WAV with the same damage always had, and writes nothing.
TEST_F(HostileInput, DamagedContainerTagIsRefusedNotReadAsAnotherFormat)
{
    if (!cv::test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    struct Case {
        const char *name;
        const char *encoding;
        const char *bits;
        int offset; // of the byte set to 0x7F
    };
    const Case cases[] = {
        {"float-wave.wav", "floating-point", "32", 10}, {"float-riff.wav", "floating-point", "32", 2},
        {"int-wave.wav", "signed-integer", "16", 10},   {"int-riff.wav", "signed-integer", "16", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(c.name);
        int code = -1;
        cv::test::runTool("sox", {"-n", "-r", "48000", "-c", "2", "-e", c.encoding, "-b", c.bits, path, "synth", "0.3",
                                  "sine", "440"},
                          &code);
        ASSERT_EQ(code, 0);
        QByteArray bytes = cv::test::fileBytes(path);
        ASSERT_TRUE(bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WAVE");
        bytes[c.offset] = '\x7f';
        ASSERT_TRUE(putBytes(path, bytes));
        const std::string refusal = "Cannot read " + std::string(c.name)
                                    + ": it is damaged or not in an audio format this program knows (Invalid data "
                                      "found when processing input).\n";
        for (const QStringList &args : {QStringList{"info", path}, QStringList{"stats", path},
                                        QStringList{"convert", path, file("o.flac")},
                                        QStringList{"apply", path, file("o.flac"), "--effect", "amplify"}}) {
            SCOPED_TRACE(args.first().toStdString());
            const ProgramRun run = runProgram(args);
            EXPECT_EQ(run.exitCode, 4);
            EXPECT_EQ(errorText(run.err), refusal);
            EXPECT_FALSE(QFileInfo::exists(file("o.flac")));
        }
    }
}

// Paths that are not plain files, each with the one wording of its cause in every command
// (a session's medium among them): what is there instead (links that lead round in a loop
// among them), a file where a folder should be, a file of the system that cannot be
// read, and a name with a line break shown quoted as the "Wrote" line shows it.
TEST_F(HostileInput, EachCauseHasOneWordingInEveryCommand)
{
    ASSERT_TRUE(cv::test::writeFloatWav(file("in.wav"), {toneSamples(4800)}, 48000));
    const QString fifo = file("fifo.wav");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString newline = file("new\nline.wav");
    const QString quotedNewline = "\"" + folder() + "new\\nline.wav\"";
    ASSERT_TRUE(QFile::copy(file("in.wav"), file("two\nlines.wav")));
    const auto notAFile = [](const QString &path, const QString &what = "a pipe or a device") {
        return "Cannot open \"" + path + "\": it is " + what + ", not a file.";
    };
    const QString loop = file("loop1.wav");
    ASSERT_TRUE(QFile::link("loop2.wav", loop) && QFile::link("loop1.wav", file("loop2.wav")));
    const QString linkLoop = "a loop of symbolic links";
    const QJsonArray openLoop{QJsonObject{{"tool", "open_file"}, {"arguments", QJsonObject{{"path", loop}}}}};
    ASSERT_TRUE(putBytes(file("loop.json"), QJsonDocument(openLoop).toJson()));
    // Sessions whose one medium is something other than a file.
    const QJsonArray makeSession{
        QJsonObject{{"tool", "new_session"}, {"arguments", QJsonObject{{"sample_rate", 48000}, {"tracks", 1}}}},
        QJsonObject{{"tool", "clips"}, {"arguments", QJsonObject{{"action", "add"}, {"track", 1}, {"path", file("in.wav")}}}},
        QJsonObject{{"tool", "save"}, {"arguments", QJsonObject{{"path", file("song.cvaudio")}}}}};
    ASSERT_TRUE(putBytes(file("make.json"), QJsonDocument(makeSession).toJson()));
    ASSERT_EQ(runProgram({"run", file("make.json")}).exitCode, 0);
    QFile saved(file("song.cvaudio"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QJsonObject song = QJsonDocument::fromJson(saved.readAll()).object();
    const auto sessionOf = [&](const QString &name, const QString &medium) {
        QJsonObject edited = song;
        QJsonArray media = edited.value("media").toArray();
        QJsonObject entry = media.at(0).toObject();
        entry.insert("path", medium);
        entry.insert("relativePath", "");
        media.replace(0, entry);
        edited.insert("media", media);
        EXPECT_TRUE(putBytes(file(name), QJsonDocument(edited).toJson()));
        return file(name);
    };
    const auto mixedDown = [](const QString &cause) { return cause + "\nThe mixdown is incomplete: " + cause; };
    QDir(folder()).mkdir("folder.wav");
    const QJsonArray openFifo{QJsonObject{{"tool", "open_file"}, {"arguments", QJsonObject{{"path", fifo}}}}};
    ASSERT_TRUE(putBytes(file("fifo.json"), QJsonDocument(openFifo).toJson()));
    const QJsonArray openMissing{QJsonObject{{"tool", "open_file"}, {"arguments", QJsonObject{{"path", newline}}}}};
    ASSERT_TRUE(putBytes(file("missing.json"), QJsonDocument(openMissing).toJson()));
    struct Case {
        QStringList args;
        QString message; // the whole of standard error, or a part of it for a run script's step
        bool part = false;
    };
    const Case cases[] = {
        {{"info", fifo}, notAFile(fifo)},
        {{"stats", fifo}, notAFile(fifo)},
        {{"convert", fifo, file("o.wav")}, notAFile(fifo)},
        {{"info", "/dev/zero"}, notAFile("/dev/zero")},
        {{"loudness", "/dev/zero"}, notAFile("/dev/zero")},
        {{"run", file("fifo.json")}, notAFile(fifo), true},
        {{"info", loop}, notAFile(loop, linkLoop)},
        {{"convert", loop, file("o.wav")}, notAFile(loop, linkLoop)},
        {{"run", file("loop.json")}, notAFile(loop, linkLoop), true},
        {{"mixdown", sessionOf("fifo.cvaudio", fifo), file("o.wav")}, mixedDown(notAFile(fifo))},
        {{"mixdown", sessionOf("zero.cvaudio", "/dev/zero"), file("o.wav")}, mixedDown(notAFile("/dev/zero"))},
        {{"mixdown", sessionOf("folder.cvaudio", file("folder.wav")), file("o.wav")},
         mixedDown(notAFile(file("folder.wav"), "a folder"))},
        {{"mixdown", sessionOf("loop.cvaudio", loop), file("o.wav")}, mixedDown(notAFile(loop, linkLoop))},
        {{"info", "/proc/self/mem"}, "Cannot read mem: Input/output error"},
        {{"convert", file("in.wav"), file("in.wav/x.wav")}, "Cannot write into " + file("in.wav") + ": it is a file, not a folder."},
        {{"info", newline}, "There is no file at " + quotedNewline},
        {{"convert", newline, file("o.wav")}, "There is no file at " + quotedNewline},
        {{"run", file("missing.json")}, "There is no file at " + quotedNewline, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProgramRun run = runProgram(c.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 4);
        if (c.part)
            EXPECT_TRUE(run.err.contains(c.message.toUtf8())) << errorText(run.err);
        else
            EXPECT_EQ(errorText(run.err), (c.message + "\n").toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(file("o.wav")));

    // A file whose name holds a line break: info's heading quotes it as "Wrote" does.
    const ProgramRun info = runProgram({"info", file("two\nlines.wav")});
    EXPECT_EQ(info.exitCode, 0) << errorText(info.err);
    EXPECT_TRUE(info.out.startsWith(("\"" + folder() + "two\\nlines.wav\"\n").toUtf8())) << errorText(info.out);
    const ProgramRun wrote = runProgram({"convert", file("in.wav"), file("three\nlines.wav")});
    EXPECT_EQ(wrote.exitCode, 0) << errorText(wrote.err);
    EXPECT_TRUE(wrote.out.startsWith(("Wrote \"" + folder() + "three\\nlines.wav\" (").toUtf8())) << errorText(wrote.out);
}
