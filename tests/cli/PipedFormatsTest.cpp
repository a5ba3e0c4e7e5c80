// What the commands write when their target's name does not say the format: a stream
// (standard output by its names, a pipe) or a file without the format's suffix. The bytes
// must be those of the same command writing a file named with the format's suffix, as
// ffprobe reads them; and a render checks its room where those bytes really go.

#include "CliTestSupport.h"

#include "support/ExternalTools.h"
#include "support/Signals.h"
#include "support/WavFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>

#include <sys/mount.h>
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

    // The program with its standard output sent to the file `out`.
    ProgramRun runIntoFile(const QStringList &args, const QString &out,
                           QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        env.insert("WAVELARK_CLI_SETTINGS_DIR", file("settings"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(out);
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

// A format named apart from the target's name gets what the name with its suffix gets: a
// 24-bit source stays 24-bit in WAV and FLAC, a session's float mix stays float in WAV and
// takes FLAC's 24 bits; and the bytes are those of that file.
TEST_F(PipedFormats, AFormatNamedApartFromTheNameWritesWhatItsSuffixWrites)
{
    if (!cv::test::haveTool("sox") || !cv::test::haveTool("ffprobe"))
        GTEST_SKIP() << "sox or ffprobe is not installed";
    const QString source = file("t24.wav");
    cv::test::runTool("sox",
                      {"-n", "-r", "48000", "-c", "2", "-b", "24", source, "synth", "1", "sine", "440", "gain", "-3"});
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

} // namespace

} // namespace piped_formats
