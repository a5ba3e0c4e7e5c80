// What the commands write when their target's name does not say the format: a stream
// (standard output by its names, a pipe, a socket) or a file without the format's suffix. The
// bytes must be those of the same command writing a file named with the format's suffix, as
// ffprobe reads them; a render checks its room where those bytes really go; and what the
// command reports is what it sent, whatever the stream ends in.

#include "CliTestSupport.h"

#include "support/ExternalTools.h"
#include "support/Signals.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

// Named, so that its helpers meet no others of the same name in a unity batch.
namespace piped_formats {

using cv::test::ProgramRun;
using cv::test::ffprobeSampleType;
using cv::test::fileBytes;
using cv::test::runProgram;

namespace {

// A name that leads to the program's standard output.
bool isStandardOutputName(const QString &path)
{
    return path.startsWith("/dev/") || path.startsWith("/proc/");
}

class PipedFormats : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString file(const QString &name) const { return m_dir.filePath(name); }

    // A second of stereo 48 kHz sine at -3 dBFS as a 24-bit WAV, made by sox.
    QString tone24(const QString &name)
    {
        cv::test::runTool("sox", {"-n", "-r", "48000", "-c", "2", "-b", "24", file(name), "synth", "1", "sine", "440",
                                  "gain", "-3"});
        return file(name);
    }

    // A stereo 48 kHz sine of `seconds` as a 32-bit float WAV.
    QString floatTone(const QString &name, double seconds)
    {
        const std::vector<float> tone = cv::test::sine(440.0, 48000, int64_t(seconds * 48000), -6.0);
        EXPECT_TRUE(cv::test::writeFloatWav(file(name), {tone, tone}, 48000));
        return file(name);
    }

    QString sessionOf(const QString &name, const QStringList &media)
    {
        std::string error;
        EXPECT_TRUE(cv::test::saveSessionOf(file(name), media, &error)) << error;
        return file(name);
    }

    // A run script that opens `source` and exports it with "format" `format` to ${out}.
    QString exportScript(const QString &source, const char *format)
    {
        QFile script(file(QStringLiteral("export-%1.json").arg(format)));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral(R"([{"tool": "open_file", "arguments": {"path": "%1"}},
            {"tool": "export_file", "arguments": {"path": "${out}", "format": "%2", "overwrite": true}}])")
                         .arg(source, QLatin1String(format))
                         .toUtf8());
        return script.fileName();
    }

    // The program with its standard output sent to the file `out`, replacing or, with
    // `append`, after what it holds (a shell's > and >>).
    ProgramRun runIntoFile(const QStringList &args, const QString &out,
                           QProcessEnvironment env = QProcessEnvironment::systemEnvironment(), bool append = false)
    {
        env.insert("WAVELARK_CLI_SETTINGS_DIR", file("settings"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(out, append ? QIODevice::Append : QIODevice::Truncate);
        process.start(cv::test::programPath(), args);
        ProgramRun run;
        run.finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
        if (!run.finished) {
            process.kill();
            process.waitForFinished();
        }
        run.err = process.readAllStandardError();
        run.exitCode = run.finished ? process.exitCode() : -1;
        return run;
    }

private:
    QTemporaryDir m_dir;
};

// The program with its standard output on one end of a socket pair made here, as Node's
// child_process.spawn and Python's socket.socketpair() hand it to a child; `out` gets all
// that came out of the other end.
ProgramRun runIntoSocket(const QStringList &args, QByteArray *out)
{
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return {};
    std::thread reader([fd = ends[0], out] {
        std::vector<char> buffer(size_t(1) << 16);
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            out->append(buffer.data(), n);
        ::close(fd);
    });
    const int child = ends[1];
    ProgramRun run = runProgram(args, {}, QProcessEnvironment::systemEnvironment(), 120000,
                                [child] { ::dup2(child, STDOUT_FILENO); });
    // The reader meets the end once no process holds this end any more.
    ::close(child);
    reader.join();
    return run;
}

// What a parent hands over as the program's standard output.
enum class Channel { Pipe, StreamSocket };

// The program with its standard output on a pipe or a stream socket pair that this process
// set non-blocking before handing it over, as an event loop does with the descriptors it
// reads, with a buffer of a few kilobytes read a few kilobytes at a time with a pause after
// each, so that the program's writes meet a full buffer again and again. `out` gets all that came through; `stillNonBlocking`
// whether the descriptor kept the flag (it is this process's as much as the program's).
ProgramRun runIntoNonBlockingReader(const QStringList &args, Channel channel, QByteArray *out,
                                    bool *stillNonBlocking, const QByteArray &input = {})
{
    int ends[2] = {-1, -1};
    const int made = channel == Channel::Pipe ? ::pipe2(ends, O_CLOEXEC)
                                              : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    if (made != 0)
        return {};
    const int child = ends[1];
    ::fcntl(child, F_SETFL, ::fcntl(child, F_GETFL) | O_NONBLOCK);
    const int small = 8192;
    if (channel == Channel::Pipe)
        ::fcntl(child, F_SETPIPE_SZ, small);
    else
        ::setsockopt(child, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::thread reader([fd = ends[0], out] {
        std::vector<char> buffer(4096);
        for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
            out->append(buffer.data(), n);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::close(fd);
    });
    ProgramRun run = runProgram(args, input, QProcessEnvironment::systemEnvironment(), 120000,
                                [child] { ::dup2(child, STDOUT_FILENO); });
    *stillNonBlocking = (::fcntl(child, F_GETFL) & O_NONBLOCK) != 0;
    ::close(child);
    reader.join();
    return run;
}

// A format named apart from the target's name gets what the name with its suffix gets: a
// 24-bit source stays 24-bit in WAV and FLAC, a session's float mix stays float in WAV and
// takes FLAC's 24 bits; and the bytes are those of that file.
TEST_F(PipedFormats, AFormatNamedApartFromTheNameWritesWhatItsSuffixWrites)
{
    if (!cv::test::haveTool("sox") || !cv::test::haveTool("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe is not installed";
    const QString source = tone24("t24.wav");
    ASSERT_EQ(ffprobeSampleType(source), "pcm_s24le 24");
    const QString song = sessionOf("song.cvaudio", {floatTone("tone.wav", 1.0)});
    ASSERT_TRUE(QDir().mkpath(file("named")));

    struct Case {
        const char *name;
        QStringList args;    // "OUT" stands for the target
        QString target;      // a name of standard output, or a file whose name says no format
        QString named;       // the file the same command writes with the format's suffix
        const char *written; // codec and bits
    };
    const Case cases[] = {
        {"convert to WAV into /dev/stdout", {"convert", source, "OUT", "--format", "wav"}, "/dev/stdout", "out.wav",
         "pcm_s24le 24"},
        {"convert to FLAC into /dev/fd/1", {"convert", source, "OUT", "--format", "flac"}, "/dev/fd/1", "out.flac",
         "flac 24"},
        {"convert to a name without a suffix", {"convert", source, "OUT", "--format", "wav"}, file("noext"), "out.wav",
         "pcm_s24le 24"},
        {"convert to a suffix no format has", {"convert", source, "OUT", "--format", "flac"}, file("out.flac.x"),
         "out.flac", "flac 24"},
        {"apply into /proc/self/fd/1", {"apply", source, "OUT", "--effect", "invert", "--format", "wav"},
         "/proc/self/fd/1", "out.wav", "pcm_s24le 24"},
        {"mixdown into /dev/stdout", {"mixdown", song, "OUT", "--format", "wav"}, "/dev/stdout", "mix.wav",
         "pcm_f32le 32"},
        {"mixdown to a name without a suffix", {"mixdown", song, "OUT", "--format", "flac"}, file("mixed"), "mix.flac",
         "flac 24"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString named = file("named/" + c.named);
        QStringList toNamed = c.args;
        QStringList toTarget = c.args;
        toNamed.replaceInStrings("OUT", named);
        toTarget.replaceInStrings("OUT", c.target);

        const ProgramRun reference = runProgram(toNamed);
        ASSERT_EQ(reference.exitCode, 0) << reference.err.toStdString();
        EXPECT_EQ(ffprobeSampleType(named), c.written);
        const ProgramRun run = runProgram(toTarget);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const bool stream = isStandardOutputName(c.target);
        const QByteArray written = stream ? run.out : fileBytes(c.target);
        const QByteArray expected = fileBytes(named);
        ASSERT_GT(expected.size(), 1000);
        EXPECT_TRUE(written == expected) << written.size() << " bytes against " << expected.size() << " in "
                                         << c.named.toStdString();
        if (!stream) {
            EXPECT_EQ(ffprobeSampleType(c.target), c.written);
        }
    }
}

// An agent's export_file with "format" and a path without a suffix writes what the path
// with the suffix gets.
TEST_F(PipedFormats, AnAgentsExportWithAFormatAndNoSuffixWritesWhatTheSuffixWrites)
{
    if (!cv::test::haveTool("sox") || !cv::test::haveTool("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe is not installed";
    const QString source = file("t24.wav");
    cv::test::runTool("sox", {"-n", "-r", "44100", "-c", "1", "-b", "24", source, "synth", "1", "sine", "1000"});
    const QByteArray input = cv::test::mcpInput({{"open_file", {{"path", source}}},
                                                 {"export_file", {{"path", file("exported")}, {"format", "flac"}}},
                                                 {"export_file", {{"path", file("exported.flac")}}}});
    const ProgramRun run = runProgram({"mcp"}, input);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out.count("\"isError\":true"), 0) << run.out.toStdString();
    EXPECT_EQ(ffprobeSampleType(file("exported.flac")), "flac 24");
    EXPECT_EQ(ffprobeSampleType(file("exported")), "flac 24");
    EXPECT_TRUE(fileBytes(file("exported")) == fileBytes(file("exported.flac")));
}

// A mixdown into standard output, by /dev/fd/1 or /proc/self/fd/1, into a pipe or a file,
// is what it writes into a file; its room is checked in the temporary folder where it is
// staged, and on the disk of the file standard output was sent to, never in /dev/fd.
TEST_F(PipedFormats, AMixdownIntoStandardOutputNeedsRoomWhereItsBytesGo)
{
    // 10 s of stereo float: 3,840,000 bytes of samples, 4 MB rounded up.
    const QString song = sessionOf("song.cvaudio", {floatTone("tone.wav", 10.0)});
    const ProgramRun reference = runProgram({"mixdown", song, file("mix.wav")});
    ASSERT_EQ(reference.exitCode, 0) << reference.err.toStdString();
    const QByteArray expected = fileBytes(file("mix.wav"));
    ASSERT_EQ(expected.size(), 3840094);

    struct Case {
        const char *target;
        bool intoFile; // standard output sent to a file, else a pipe
    };
    for (const Case &c : {Case{"/dev/fd/1", false}, Case{"/proc/self/fd/1", false}, Case{"/dev/fd/1", true},
                          Case{"/dev/stdout", true}}) {
        SCOPED_TRACE(std::string(c.target) + (c.intoFile ? " into a file" : " into a pipe"));
        const QStringList args{"mixdown", song, c.target, "--format", "wav"};
        const QString out = file("stdout.wav");
        QFile::remove(out);
        const ProgramRun run = c.intoFile ? runIntoFile(args, out) : runProgram(args);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE((c.intoFile ? fileBytes(out) : run.out) == expected);
        const QByteArray wrote = QByteArray("Wrote ") + c.target + " (48000 Hz, 2 channel(s), 10.000 s, 3840094 bytes)";
        EXPECT_TRUE(run.err.startsWith(wrote)) << run.err.toStdString();
    }

    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small disk needs root";
    const QString small = file("small");
    ASSERT_TRUE(QDir().mkpath(small));
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "this system lets no tmpfs be mounted";
    const std::shared_ptr<void> unmount(nullptr, [&](void *) { ::umount(QFile::encodeName(small).constData()); });
    const QByteArray refused = ("There is not enough free space for this render: it needs 4 MB in " + small
                                + ", where 1 MB are free.\n")
                                   .toUtf8();

    // Staged in a temporary folder on the small disk, bound for a pipe.
    QProcessEnvironment smallTemp = QProcessEnvironment::systemEnvironment();
    smallTemp.insert("TMPDIR", small);
    const ProgramRun staged = runProgram({"mixdown", song, "/dev/fd/1", "--format", "wav"}, {}, smallTemp);
    EXPECT_EQ(staged.exitCode, 4);
    EXPECT_EQ(staged.err.toStdString(), refused.toStdString());
    EXPECT_EQ(staged.out.size(), 0);

    // Standard output sent to a file on the small disk.
    const QString landing = small + "/mix.wav";
    const ProgramRun landed = runIntoFile({"mixdown", song, "/dev/fd/1", "--format", "wav"}, landing);
    EXPECT_EQ(landed.exitCode, 4);
    EXPECT_EQ(landed.err.toStdString(), refused.toStdString());
    EXPECT_EQ(QFileInfo(landing).size(), 0);
    EXPECT_EQ(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"mix.wav"});
}

// The spectrogram goes into standard output by any name that leads there, as the PNG it
// writes into a file; a name that is no .png file is refused in the command's own words.
TEST_F(PipedFormats, ASpectrogramGoesIntoStandardOutputByAnyName)
{
    const QString source = floatTone("tone.wav", 1.0);
    const ProgramRun reference = runProgram({"spectrogram", source, file("s.png")});
    ASSERT_EQ(reference.exitCode, 0) << reference.err.toStdString();
    const QByteArray expected = fileBytes(file("s.png"));
    ASSERT_TRUE(expected.startsWith("\x89PNG"));

    struct Case {
        const char *target;
        bool intoFile;
    };
    for (const Case &c : {Case{"/dev/stdout", false}, Case{"/dev/fd/1", false}, Case{"/proc/self/fd/1", false},
                          Case{"/dev/stdout", true}}) {
        SCOPED_TRACE(std::string(c.target) + (c.intoFile ? " into a file" : " into a pipe"));
        const QString out = file("stdout.png");
        QFile::remove(out);
        const ProgramRun run = c.intoFile ? runIntoFile({"spectrogram", source, c.target}, out)
                                          : runProgram({"spectrogram", source, c.target});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE((c.intoFile ? fileBytes(out) : run.out) == expected);
        const QByteArray wrote = QByteArray(reference.out).replace(file("s.png").toUtf8(), c.target);
        EXPECT_EQ(run.err.toStdString(), wrote.toStdString());
    }

    for (const QString &name : {file("s.jpg"), file("picture")}) {
        SCOPED_TRACE(name.toStdString());
        const ProgramRun run = runProgram({"spectrogram", source, name});
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_EQ(run.out.toStdString(), "");
        EXPECT_EQ(run.err.toStdString(), (name + " is not a .png file: the spectrogram goes to a .png file, a pipe or "
                                         "standard output.\n")
                                     .toStdString());
        EXPECT_FALSE(QFileInfo::exists(name));
    }
}

// Standard output that is a socket takes a file by each name that leads there, as a pipe does:
// every writer and the picture send the bytes they write into a file of the format's suffix,
// and say "Wrote" on standard error. The commands that print text print the same into it.
TEST_F(PipedFormats, StandardOutputThatIsASocketTakesWhatAPipeTakes)
{
    if (!cv::test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const QString source = tone24("t24.wav");
    const QString song = sessionOf("song.cvaudio", {floatTone("tone.wav", 1.0)});
    const QString script = exportScript(source, "flac");
    ASSERT_TRUE(QDir().mkpath(file("named")));

    struct Case {
        const char *name;
        QStringList args; // "OUT" stands for the target
        QString named;    // the file the same command writes with the format's suffix
    };
    const Case cases[] = {
        {"convert", {"convert", source, "OUT", "--format", "flac"}, "out.flac"},
        {"apply", {"apply", source, "OUT", "--effect", "invert", "--format", "wav"}, "out.wav"},
        {"normalize", {"normalize", source, "OUT", "--format", "wav"}, "out.wav"},
        {"mixdown", {"mixdown", song, "OUT", "--format", "wav"}, "mix.wav"},
        {"run with export_file", {"run", script, "--set", "out=OUT"}, "out.flac"},
        {"spectrogram", {"spectrogram", source, "OUT"}, "s.png"},
    };
    for (const Case &c : cases) {
        const QString named = file("named/" + c.named);
        QStringList toNamed = c.args;
        toNamed.replaceInStrings("OUT", named);
        QFile::remove(named);
        const ProgramRun reference = runProgram(toNamed);
        ASSERT_EQ(reference.exitCode, 0) << c.name << ": " << reference.err.toStdString();
        const QByteArray expected = fileBytes(named);
        ASSERT_GT(expected.size(), 1000) << c.name;
        for (const char *stream : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
            SCOPED_TRACE(std::string(c.name) + " into " + stream);
            QStringList toStream = c.args;
            toStream.replaceInStrings("OUT", stream);
            QByteArray received;
            const ProgramRun run = runIntoSocket(toStream, &received);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            EXPECT_TRUE(received == expected) << received.size() << " bytes through the socket, " << expected.size()
                                              << " in " << c.named.toStdString();
            EXPECT_EQ(run.err.toStdString(), QByteArray(reference.out).replace(named.toUtf8(), stream).toStdString());
        }
    }

    for (const QStringList &args : {QStringList{"stats", source}, QStringList{"loudness", source},
                                    QStringList{"info", source, "--json"}, QStringList{"help"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const ProgramRun piped = runProgram(args);
        QByteArray received;
        const ProgramRun run = runIntoSocket(args, &received);
        EXPECT_EQ(run.exitCode, piped.exitCode);
        ASSERT_GT(piped.out.size(), 100);
        EXPECT_EQ(received.toStdString(), piped.out.toStdString());
        EXPECT_EQ(run.err.toStdString(), "");
    }
}

// A file written into standard output that was sent to a file holding something already
// (a shell's >>) is reported as what was written: the rate, channels and length ffprobe reads
// in the appended part alone, and that part's size, whatever came before it.
TEST_F(PipedFormats, AStreamAppendedToAFileReportsWhatWasWritten)
{
    if (!cv::test::haveTool("sox") || !cv::test::haveTool("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe is not installed";
    const QString source = tone24("t24.wav");
    // Two seconds of mono 44.1 kHz: a file of other facts to append after.
    const QString other = file("other.wav");
    cv::test::runTool("sox", {"-n", "-r", "44100", "-c", "1", "-b", "16", other, "synth", "2", "sine", "1000"});
    const QString song = sessionOf("song.cvaudio", {floatTone("tone.wav", 0.5)});
    const QString script = exportScript(other, "wav");

    struct Case {
        const char *name;
        QStringList args;
        QByteArray before; // what the file holds before the command's output
        bool json;         // the run's report line of export_file, else the "Wrote" line
    };
    const Case cases[] = {
        {"FLAC after a header", {"convert", source, "/dev/stdout", "--format", "flac"}, "HEADER", false},
        {"WAV after a WAV of other facts", {"convert", source, "/dev/stdout", "--format", "wav"}, fileBytes(other),
         false},
        {"WAV after a WAV of the same facts", {"convert", source, "/dev/fd/1", "--format", "wav"}, fileBytes(source),
         false},
        {"mixdown after a header", {"mixdown", song, "/dev/stdout", "--format", "wav"}, "HEADER", false},
        {"run's export_file after a WAV", {"run", script, "--set", "out=/dev/stdout"}, fileBytes(source), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.before.size(), 0);
        const QString landing = file("landing.bin");
        {
            QFile written(landing);
            ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(written.write(c.before), c.before.size());
        }
        const ProgramRun run = runIntoFile(c.args, landing, QProcessEnvironment::systemEnvironment(), true);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const QByteArray all = fileBytes(landing);
        ASSERT_TRUE(all.startsWith(c.before));
        const QByteArray part = all.mid(c.before.size());
        const QString partPath = file("part");
        {
            QFile written(partPath);
            ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(written.write(part), part.size());
        }
        const QJsonObject probed = cv::test::ffprobeAudio(partPath);
        const int rate = probed.value("sample_rate").toString().toInt();
        const int channels = probed.value("channels").toInt();
        const qint64 frames = probed.value("duration_ts").toVariant().toLongLong();
        ASSERT_GT(rate, 0) << "ffprobe reads no audio in the appended part";
        ASSERT_GT(frames, 0);

        if (c.json) {
            const QList<QByteArray> lines = run.err.split('\n');
            ASSERT_GE(lines.size(), 2) << run.err.toStdString();
            const QJsonObject result = QJsonDocument::fromJson(lines.at(1)).object().value("result").toObject();
            EXPECT_EQ(result.value("sample_rate").toInt(), rate);
            EXPECT_EQ(result.value("channel_count").toInt(), channels);
            EXPECT_EQ(result.value("frames").toVariant().toLongLong(), frames);
            EXPECT_EQ(result.value("bytes").toVariant().toLongLong(), part.size());
        } else {
            const QString wrote = QStringLiteral("Wrote %1 (%2 Hz, %3 channel(s), %4 s, %5 bytes)\n")
                                      .arg(c.args.at(2))
                                      .arg(rate)
                                      .arg(channels)
                                      .arg(double(frames) / rate, 0, 'f', 3)
                                      .arg(part.size());
            EXPECT_EQ(run.err.toStdString(), wrote.toStdString());
        }
    }
}

// A parent that reads the program's standard output through a non-blocking pipe or socket,
// slower than the program writes, gets what a blocking one gets: every writer waits until the
// reader takes more, the bytes are those of the same command into a file, and the text and
// protocol lines of the commands that print are those of a plain pipe. The descriptor's flags
// stay the parent's.
TEST_F(PipedFormats, AReaderThatMadeStandardOutputNonBlockingGetsEverything)
{
    if (!cv::test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    // Three seconds of 24-bit stereo noise: 864 kB of samples that FLAC and PNG keep large.
    const QString source = file("noise.wav");
    cv::test::runTool("sox", {"-n", "-r", "48000", "-c", "2", "-b", "24", source, "synth", "3", "whitenoise", "gain",
                              "-6"});
    const QString script = exportScript(source, "flac");
    ASSERT_TRUE(QDir().mkpath(file("named")));

    struct Case {
        const char *name;
        QStringList args; // "<out>" stands for the target
        QString named;    // the file the same command writes with the format's suffix; empty: text
    };
    const Case cases[] = {
        {"convert to WAV", {"convert", source, "<out>", "--format", "wav"}, "out.wav"},
        {"convert to FLAC", {"convert", source, "<out>", "--format", "flac"}, "out.flac"},
        {"convert to MP3", {"convert", source, "<out>", "--format", "mp3"}, "out.mp3"},
        {"convert to M4A", {"convert", source, "<out>", "--format", "m4a"}, "out.m4a"},
        {"spectrogram", {"spectrogram", source, "<out>"}, "s.png"},
        {"run with export_file", {"run", script, "--set", "out=<out>"}, "out.flac"},
        {"help spec", {"help", "spec"}, ""},
        {"mcp tools/list", {"mcp"}, ""},
    };
    const QByteArray mcpInput = cv::test::mcpInput({}) + R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" + "\n";
    for (const Case &c : cases) {
        const QString named = c.named.isEmpty() ? QString() : file("named/" + c.named);
        QStringList toNamed = c.args;
        toNamed.replaceInStrings("<out>", named);
        if (!named.isEmpty())
            QFile::remove(named);
        const QByteArray input = c.args.first() == "mcp" ? mcpInput : QByteArray();
        const ProgramRun reference = runProgram(toNamed, input);
        ASSERT_EQ(reference.exitCode, 0) << c.name << ": " << reference.err.toStdString();
        const QByteArray expected = named.isEmpty() ? reference.out : fileBytes(named);
        // Many times the buffer: the program meets a full one.
        ASSERT_GT(expected.size(), 50000) << c.name;
        for (const Channel channel : {Channel::Pipe, Channel::StreamSocket}) {
            SCOPED_TRACE(std::string(c.name) + (channel == Channel::Pipe ? " into a pipe" : " into a socket"));
            QStringList toStream = c.args;
            toStream.replaceInStrings("<out>", "/dev/stdout");
            QByteArray received;
            bool nonBlocking = false;
            const ProgramRun run = runIntoNonBlockingReader(toStream, channel, &received, &nonBlocking, input);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
            EXPECT_TRUE(received == expected) << received.size() << " bytes came through, " << expected.size()
                                              << " expected";
            EXPECT_TRUE(nonBlocking);
            if (!named.isEmpty()) {
                EXPECT_EQ(run.err.toStdString(),
                          QByteArray(reference.out).replace(named.toUtf8(), "/dev/stdout").toStdString());
            }
        }
    }
}

// "-" as a target is standard output for every writer, as /dev/stdout is: the same bytes, the
// same lines on standard error, the same refusal without a format, and no file named "-" made
// in the folder the command runs in or beside a script. A file of that name is "./-".
TEST_F(PipedFormats, ADashAsTargetIsStandardOutput)
{
    if (!cv::test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const QString source = tone24("t24.wav");
    const QString song = sessionOf("song.cvaudio", {floatTone("tone.wav", 1.0)});
    const QString exportRun = exportScript(source, "flac");
    QFile pictureScript(file("picture.json"));
    ASSERT_TRUE(pictureScript.open(QIODevice::WriteOnly));
    pictureScript.write(QStringLiteral(R"([{"tool": "open_file", "arguments": {"path": "%1"}},
        {"tool": "render_waveform", "arguments": {"output_path": "${out}"}}])")
                            .arg(source)
                            .toUtf8());
    pictureScript.close();
    const QString work = file("work");
    ASSERT_TRUE(QDir().mkpath(work));
    const auto inWork = [work] { (void)!::chdir(QFile::encodeName(work).constData()); };

    struct Case {
        const char *name;
        QStringList args; // "<out>" stands for the target
        int exitCode;
    };
    const Case cases[] = {
        {"convert", {"convert", source, "<out>", "--format", "flac"}, 0},
        {"convert without a format", {"convert", source, "<out>"}, 4},
        {"apply", {"apply", source, "<out>", "--effect", "invert", "--format", "wav"}, 0},
        {"normalize", {"normalize", source, "<out>", "--format", "wav"}, 0},
        {"mixdown", {"mixdown", song, "<out>", "--format", "wav"}, 0},
        {"spectrogram", {"spectrogram", source, "<out>"}, 0},
        {"run with export_file", {"run", exportRun, "--set", "out=<out>"}, 0},
        {"run with render_waveform", {"run", pictureScript.fileName(), "--set", "out=<out>"}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList toStdout = c.args;
        QStringList toDash = c.args;
        toStdout.replaceInStrings("<out>", "/dev/stdout");
        toDash.replaceInStrings("<out>", "-");
        const ProgramRun reference = runProgram(toStdout, {}, QProcessEnvironment::systemEnvironment(), 120000, inWork);
        ASSERT_EQ(reference.exitCode, c.exitCode) << reference.err.toStdString();
        const ProgramRun run = runProgram(toDash, {}, QProcessEnvironment::systemEnvironment(), 120000, inWork);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        if (c.exitCode == 0) {
            ASSERT_GT(reference.out.size(), 1000);
        }
        EXPECT_TRUE(run.out == reference.out) << run.out.size() << " bytes against " << reference.out.size();
        EXPECT_EQ(run.err.toStdString(), reference.err.toStdString());
        EXPECT_FALSE(QFileInfo::exists(work + "/-"));
        EXPECT_FALSE(QFileInfo::exists(file("-")));
    }

    const ProgramRun reference = runProgram({"convert", source, file("out.wav")});
    ASSERT_EQ(reference.exitCode, 0) << reference.err.toStdString();
    const ProgramRun named = runProgram({"convert", source, "./-", "--format", "wav"}, {},
                                        QProcessEnvironment::systemEnvironment(), 120000, inWork);
    ASSERT_EQ(named.exitCode, 0) << named.err.toStdString();
    EXPECT_EQ(named.out.toStdString(), QByteArray(reference.out).replace(file("out.wav").toUtf8(), (work + "/-").toUtf8()).toStdString());
    EXPECT_TRUE(fileBytes(work + "/-") == fileBytes(file("out.wav")));
}

// Standard output on a socket that is no stream (a datagram or sequenced-packet socket pair)
// would cut the file into messages that a reader takes only as far as its buffer reaches: every
// writer refuses it before anything is sent, saying why, and the reader gets nothing.
TEST_F(PipedFormats, StandardOutputOnASocketOfMessagesIsRefused)
{
    const QString source = floatTone("tone.wav", 0.1);
    const QString song = sessionOf("song.cvaudio", {source});
    struct Socket {
        int type;
        const char *words;
    };
    const Socket sockets[] = {{SOCK_DGRAM, "a datagram socket"}, {SOCK_SEQPACKET, "a sequenced-packet socket"}};
    const QStringList commands[] = {{"convert", source, "/dev/stdout", "--format", "wav"},
                                    {"mixdown", song, "/dev/fd/1", "--format", "flac"},
                                    {"spectrogram", source, "/dev/stdout"}};
    for (const Socket &socket : sockets) {
        for (const QStringList &args : commands) {
            SCOPED_TRACE(args.first().toStdString() + " into " + socket.words);
            int ends[2] = {-1, -1};
            ASSERT_EQ(::socketpair(AF_UNIX, socket.type | SOCK_CLOEXEC, 0, ends), 0);
            const int child = ends[1];
            const ProgramRun run = runProgram(args, {}, QProcessEnvironment::systemEnvironment(), 120000,
                                              [child] { ::dup2(child, STDOUT_FILENO); });
            ::close(child);
            char buffer[65536];
            const ssize_t got = ::recv(ends[0], buffer, sizeof buffer, MSG_DONTWAIT);
            ::close(ends[0]);
            EXPECT_EQ(run.exitCode, 4);
            EXPECT_EQ(run.err.toStdString(), "Cannot write " + args.at(2).toStdString() + ": it is "
                                                 + std::string(socket.words) + ", not a stream.\n");
            EXPECT_LE(got, 0) << got << " bytes were sent";
        }
    }
}

} // namespace

} // namespace piped_formats
