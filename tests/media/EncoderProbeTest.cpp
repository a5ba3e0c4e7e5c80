#include "support/Signals.h"

#include "dsp/MemorySource.h"
#include "media/EncoderProbe.h"
#include "media/ExportWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace cv;
using namespace cv::media;

namespace {

const char *supportName(EncoderSupport s)
{
    switch (s) {
    case EncoderSupport::Works:
        return "works";
    case EncoderSupport::Unavailable:
        return "unavailable";
    case EncoderSupport::RateRefused:
        return "rate refused";
    case EncoderSupport::ChannelsRefused:
        return "channels refused";
    case EncoderSupport::Untried:
        return "untried";
    }
    return "?";
}

// What the full list says about one export.
EncoderSupport listedSupport(const QList<ExportFormat> &formats, const QString &format, const QString &codec, int rate,
                             int channels)
{
    for (const ExportFormat &f : formats)
        for (const ExportCodec &c : f.codecs)
            if (f.id == format && c.id == codec && !c.encoder.isEmpty()) {
                if (!c.sampleRates.isEmpty() && !c.sampleRates.contains(rate))
                    return EncoderSupport::RateRefused;
                return c.channelCounts.contains(channels) ? EncoderSupport::Works : EncoderSupport::ChannelsRefused;
            }
    return EncoderSupport::Unavailable;
}

// A folder shared by a death test and its child. The child runs the test body again from
// the start, so the parent's folder reaches it through the environment.
class SharedFolder
{
public:
    explicit SharedFolder(const char *variable)
        : m_variable(variable)
    {
        if (qEnvironmentVariableIsSet(variable)) {
            m_path = qEnvironmentVariable(variable);
            return;
        }
        m_dir.emplace();
        m_path = m_dir->path();
        qputenv(variable, QFile::encodeName(m_path));
    }
    ~SharedFolder()
    {
        if (m_dir)
            qunsetenv(m_variable);
    }
    SharedFolder(const SharedFolder &) = delete;
    SharedFolder &operator=(const SharedFolder &) = delete;

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + QLatin1Char('/') + name; }

private:
    const char *m_variable;
    std::optional<QTemporaryDir> m_dir;
    QString m_path;
};

QStringList probeEntries(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("cvau-probe-*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
}

// In a child process: probe files go to FOLDER from now on.
void useTempFolder(const QString &folder)
{
    qputenv("TMPDIR", QFile::encodeName(folder));
}

bool waitForProbeFolder(const QString &folder)
{
    QElapsedTimer timer;
    timer.start();
    while (probeEntries(folder).isEmpty()) {
        if (timer.elapsed() > 30000)
            return false;
        QThread::usleep(200);
    }
    return true;
}

// This program serves as the probe's helper, as the desktop program does, when started with
// WL_PROBE_TEST_HELPER set: once everything is set up, before any test runs, and to its
// end. The test framework's own lines go nowhere, so standard output carries the answer
// alone; the asking process's id comes last on the command line.
class ProbeHelperEnvironment final : public testing::Environment
{
public:
    explicit ProbeHelperEnvironment(int answerFd)
        : m_answerFd(answerFd)
    {
    }
    void SetUp() override
    {
        QFile commandLine(QStringLiteral("/proc/self/cmdline"));
        if (!commandLine.open(QIODevice::ReadOnly))
            std::exit(10);
        QList<QByteArray> arguments = commandLine.readAll().split('\0');
        while (!arguments.isEmpty() && arguments.last().isEmpty())
            arguments.removeLast();
        std::fflush(stdout);
        ::dup2(m_answerFd, STDOUT_FILENO);
        std::exit(serveEncoderProbe(arguments.value(arguments.size() - 1).toLongLong()));
    }

private:
    int m_answerFd;
};

const bool probeHelperRegistered = [] {
    if (!qEnvironmentVariableIsSet("WL_PROBE_TEST_HELPER"))
        return false;
    const int answer = ::dup(STDOUT_FILENO);
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (answer < 0 || nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0)
        std::_Exit(11);
    ::close(nowhere);
    testing::AddGlobalTestEnvironment(new ProbeHelperEnvironment(answer));
    return true;
}();

bool ffmpegLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libavcodec");
}

// Everything the list and the export questions say, one line per codec.
std::string describedFormats()
{
    QStringList lines;
    for (const ExportFormat &f : exportFormats()) {
        QStringList head{f.id, f.label, f.extensions.join(','), QString::number(f.supportsMetadata),
                         QString::number(f.supportsMarkers), QString::number(f.supportsBroadcastInfo)};
        lines << head.join(' ');
        for (const ExportCodec &c : f.codecs) {
            const auto ints = [](const QList<int32_t> &v) {
                QStringList out;
                for (int32_t n : v)
                    out << QString::number(n);
                return out.join(',');
            };
            lines << QStringLiteral("  %1 %2 %3 lossy %4 types %5 rates %6 counts %7 bits %8 default %9 exact %10 delay %11")
                         .arg(c.id, c.label, c.encoder)
                         .arg(c.lossy)
                         .arg(ints(c.sampleTypes), ints(c.sampleRates), ints(c.channelCounts), ints(c.bitRates))
                         .arg(c.defaultBitRate)
                         .arg(c.exactLength)
                         .arg(c.encoderDelay);
        }
    }
    for (const FormatDef &row : formatTable())
        for (const CodecDef &codec : row.codecs)
            for (int rate : {8000, 22050, 44100, 48000, 50000, 96000, 192000})
                for (int channels : {1, 2, 6, 8})
                    lines << QStringLiteral("%1/%2 %3 %4: %5")
                                 .arg(row.id, codec.id)
                                 .arg(rate)
                                 .arg(channels)
                                 .arg(QString::fromLatin1(supportName(encoderSupport(row.id, codec.id, rate, channels))));
    for (int rate : {8000, 22050, 44100, 48000})
        lines << QStringLiteral("mp3 delay %1: %2").arg(rate).arg(mp3Delay(rate));
    return lines.join('\n').toStdString();
}

WriteResult exportTone(const QString &format, const QString &path)
{
    const std::vector<float> tone = test::sine(1000.0, 48000, 48000, -6.0);
    dsp::MemorySource source({tone.data(), tone.data()}, 48000, 48000);
    ExportSpec spec;
    spec.format = format;
    return writeAudioFile(source, 0, 48000, spec, path);
}

} // namespace

// An export's own question gets the answer the full list gives, and the limits of the
// formats themselves: MPEG audio stops at 48 kHz and two channels, AC-3 at 5.1 and its
// three rates, AAC's rate table at 96 kHz.
TEST(EncoderProbe, OneFormatsAnswerAgreesWithTheList)
{
    struct Case {
        const char *format;
        const char *codec;
        int rate;
        int channels;
        EncoderSupport expected;
    };
    const Case cases[] = {
        {"flac", "flac", 48000, 2, EncoderSupport::Works},
        {"flac", "flac", 44100, 8, EncoderSupport::Works},
        {"flac", "flac", 50000, 1, EncoderSupport::Works},
        {"mp3", "mp3", 44100, 2, EncoderSupport::Works},
        {"mp3", "mp3", 96000, 2, EncoderSupport::RateRefused},
        {"mp3", "mp3", 48000, 6, EncoderSupport::ChannelsRefused},
        {"ac3", "ac3", 48000, 6, EncoderSupport::Works},
        {"ac3", "ac3", 48000, 7, EncoderSupport::ChannelsRefused},
        {"ac3", "ac3", 22050, 2, EncoderSupport::RateRefused},
        {"m4a", "aac", 96000, 2, EncoderSupport::Works},
        {"m4a", "aac", 176400, 2, EncoderSupport::RateRefused},
        {"wav", "pcm", 48000, 2, EncoderSupport::Unavailable},
        {"flac", "nope", 48000, 2, EncoderSupport::Unavailable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1/%2 %3 Hz %4 ch").arg(c.format, c.codec).arg(c.rate).arg(c.channels).toStdString());
        EXPECT_STREQ(supportName(encoderSupport(c.format, c.codec, c.rate, c.channels)), supportName(c.expected));
    }
    const QList<ExportFormat> formats = exportFormats();
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1/%2 %3 Hz %4 ch").arg(c.format, c.codec).arg(c.rate).arg(c.channels).toStdString());
        EXPECT_STREQ(supportName(listedSupport(formats, c.format, c.codec, c.rate, c.channels)), supportName(c.expected));
    }
    // Each format alone offers the codecs the list offers, with their bit rates.
    for (const FormatDef &row : formatTable()) {
        SCOPED_TRACE(row.id.toStdString());
        QStringList alone, listed;
        const auto entry = [](const auto &c) {
            QStringList rates;
            for (int32_t b : c.bitRates)
                rates << QString::number(b);
            return QStringLiteral("%1 %2 [%3]").arg(c.id).arg(c.defaultBitRate).arg(rates.join(' '));
        };
        const ExportFormat one = exportFormatAlone(row.id);
        if (!one.codecs.isEmpty()) {
            EXPECT_EQ(one.id, row.id);
        }
        for (const ExportCodec &c : one.codecs)
            alone << entry(c);
        for (const ExportFormat &f : formats)
            for (const ExportCodec &c : f.codecs)
                if (f.id == row.id)
                    listed << entry(c);
        EXPECT_EQ(alone.join(", ").toStdString(), listed.join(", ").toStdString());
    }
}

// A fresh process writing WAV probes nothing; one writing FLAC at the base rate measures
// one FLAC verification and no other format (CVAU_MEDIA_KEEP keeps verification files, so
// the folder shows every verification that ran).
TEST(EncoderProbeDeathTest, ExportProbesOnlyItsOwnFormat)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SharedFolder dir("WL_PROBE_TEST_OWN_FORMAT");
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    EXPECT_EXIT(
        {
            useTempFolder(tmp);
            qputenv("CVAU_MEDIA_KEEP", "1");
            if (!exportTone(QStringLiteral("wav"), dir.filePath(QStringLiteral("a.wav"))).ok)
                std::_Exit(2);
            if (!probeEntries(tmp).isEmpty())
                std::_Exit(3);
            if (!exportTone(QStringLiteral("flac"), dir.filePath(QStringLiteral("a.flac"))).ok)
                std::_Exit(4);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    QStringList files;
    for (const QString &folder : probeEntries(tmp))
        files += QDir(tmp + QLatin1Char('/') + folder).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    EXPECT_TRUE(files.first().endsWith(QStringLiteral(".flac")));
}

// A test encode the temporary folder keeps from being made says nothing of the encoder: the
// answers are "not tried", with the reason naming the folder, and nothing of them is
// remembered, so that the same process finds the format once the folder takes files. In a
// fresh process each, as the findings last the process's life.
TEST(EncoderProbeDeathTest, AFolderThatTakesNoFileLeavesTheFormatUntried)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        const char *temp;  // under the test's folder
        long sizeLimit;    // bytes a file of the process may hold, 0: no limit
        const char *message;
    };
    const Case cases[] = {
        {"a folder that is not there", "missing", 0, "Cannot create a temporary folder in %1: No such file or directory."},
        {"a file in place of the folder", "file", 0, "Cannot create a temporary folder in %1: Not a directory."},
        {"a quota that takes no file", "tmp", 1000, "Cannot write in the temporary folder %1: File too large."},
    };
    const SharedFolder dir("WL_PROBE_TEST_UNTRIED");
    const QString good = dir.filePath(QStringLiteral("good"));
    ASSERT_TRUE(QDir().mkpath(good) && QDir().mkpath(dir.filePath(QStringLiteral("tmp"))));
    QFile placeholder(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(placeholder.open(QIODevice::WriteOnly));
    placeholder.close();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = dir.filePath(QString::fromUtf8(c.temp));
        const std::string expected = QString::fromUtf8(c.message).arg(folder).toStdString();
        const auto untriedThenFound = [&] {
            useTempFolder(folder);
            // The hard limit stays, so that the soft one can be lifted again.
            rlimit limit{};
            if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
                std::_Exit(9);
            const rlim_t unlimited = limit.rlim_cur;
            if (c.sizeLimit > 0) {
                std::signal(SIGXFSZ, SIG_IGN);
                limit.rlim_cur = rlim_t(c.sizeLimit);
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    std::_Exit(9);
            }
            QString alone;
            QString support;
            const bool noCodec = exportFormatAlone(QStringLiteral("flac"), &alone).codecs.isEmpty();
            const EncoderSupport answer = encoderSupport("flac", "flac", 48000, 2, &support);
            std::fprintf(stderr, "%d %s|%s|%s\n", noCodec ? 1 : 0, supportName(answer), qPrintable(alone),
                         qPrintable(support));
            if (!noCodec || answer != EncoderSupport::Untried || alone.toStdString() != expected
                || support.toStdString() != expected)
                std::_Exit(2);
            limit.rlim_cur = unlimited;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                std::_Exit(9);
            useTempFolder(good);
            if (exportFormatAlone(QStringLiteral("flac")).codecs.isEmpty()
                || encoderSupport("flac", "flac", 48000, 2) != EncoderSupport::Works)
                std::_Exit(3);
            std::exit(0);
        };
        EXPECT_EXIT(untriedThenFound(), testing::ExitedWithCode(0), "");
    }
}

// What an answer that must not wait for the probe tells of the formats, in a fresh
// process: nothing measured for it, and on this computer's FFmpeg the same formats,
// codecs, channel limits and bit rates as the measured list that follows.
TEST(EncoderProbeDeathTest, DeclaredFormatsProbeNothingAndAgreeWithTheList)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto described = [](const QList<ExportFormat> &formats) {
        QStringList lines;
        for (const ExportFormat &f : formats)
            for (const ExportCodec &c : f.codecs) {
                QStringList rates;
                for (int32_t b : c.bitRates)
                    rates << QString::number(b);
                lines << QStringLiteral("%1/%2 lossy %3 max %4 [%5]")
                             .arg(f.id, c.id)
                             .arg(c.lossy)
                             .arg(c.channelCounts.isEmpty() ? 0 : c.channelCounts.last())
                             .arg(rates.join(' '));
            }
        return lines.join('\n').toStdString();
    };
    EXPECT_EXIT(
        {
            const std::string declared = described(exportFormatsDeclared());
            if (encoderProbeFilesWritten() != 0)
                std::_Exit(3);
            const std::string measured = described(exportFormats());
            if (encoderProbeFilesWritten() == 0)
                std::_Exit(4);
            std::fprintf(stderr, "%s", declared == measured ? "same" : ("declared:\n" + declared + "\nmeasured:\n" + measured).c_str());
            std::exit(0);
        },
        testing::ExitedWithCode(0), "^same$");
}

// A probe cut short by the end of the process leaves no folder behind: on exit the stop
// routine waits for it, and a killed process's folder is removed by the next process that
// probes.
TEST(EncoderProbeDeathTest, NoFilesOutliveTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        bool killed;
    };
    for (const Case c : {Case{"exit", false}, Case{"killed", true}}) {
        SCOPED_TRACE(c.name);
        const SharedFolder dir(c.killed ? "WL_PROBE_TEST_KILLED" : "WL_PROBE_TEST_EXIT");
        const QString tmp = dir.path();
        const auto endWhileProbing = [&] {
            useTempFolder(tmp);
            // A job thread asking for the list, which no start-up routine knows about,
            // or the start-up probe.
            if (c.killed)
                startEncoderProbe();
            else
                std::thread([] { exportFormats(); }).detach();
            if (!waitForProbeFolder(tmp))
                std::_Exit(2);
            if (c.killed)
                std::raise(SIGKILL);
            std::exit(0);
        };
        if (c.killed) {
            EXPECT_EXIT(endWhileProbing(), testing::KilledBySignal(SIGKILL), "");
            EXPECT_FALSE(probeEntries(tmp).isEmpty()) << "the killed process had a folder to leave behind";
            EXPECT_EXIT(
                {
                    useTempFolder(tmp);
                    std::exit(encoderSupport("flac", "flac", 48000, 2) == EncoderSupport::Works ? 0 : 1);
                },
                testing::ExitedWithCode(0), "");
        } else {
            EXPECT_EXIT(endWhileProbing(), testing::ExitedWithCode(0), "");
        }
        EXPECT_TRUE(probeEntries(tmp).isEmpty()) << probeEntries(tmp).join(' ').toStdString();
    }
}

// The probe measured by a helper process gives this process the same list and the same
// answers as measuring here, without loading FFmpeg or writing a file here; a helper that
// fails, says something unusable or hangs leaves this process to measure everything itself.
TEST(EncoderProbeDeathTest, HelperFindingsGiveTheSameAnswers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SharedFolder dir("WL_PROBE_TEST_HELPER_FOLDER");
    const QString reference = dir.filePath(QStringLiteral("reference.txt"));
    // The body runs again in each child, which must not measure anything before its case.
    if (!QFile::exists(reference)) {
        QFile out(reference);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(describedFormats()));
    }
    const QString self = QCoreApplication::applicationFilePath().isEmpty()
        ? QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))
        : QCoreApplication::applicationFilePath();
    struct Case {
        const char *name;
        QString program;
        QStringList arguments;
        bool measuredHere;
        int deadlineMs = 60000;
    };
    const Case cases[] = {
        {"helper", QStringLiteral("/usr/bin/env"), {QStringLiteral("WL_PROBE_TEST_HELPER=1"), self}, false},
        {"helper fails", QStringLiteral("/bin/false"), {}, true},
        {"no such helper", dir.filePath(QStringLiteral("missing")), {}, true},
        {"helper leaves codecs out", QStringLiteral("/bin/sh"),
         {QStringLiteral("-c"), QStringLiteral("printf '%s' '{\"codecs\":{\"flac/flac\":{}},\"mp3Delays\":{}}'")}, true},
        {"helper says nonsense", QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo '{\"codecs\":'")},
         true},
        {"helper hangs", QStringLiteral("/bin/sleep"), {QStringLiteral("600")}, true, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                startEncoderProbe(c.program, c.arguments, c.deadlineMs);
                QFile in(reference);
                if (!in.open(QIODevice::ReadOnly))
                    std::_Exit(2);
                const std::string expected = in.readAll().toStdString();
                const std::string got = describedFormats();
                if (ffmpegLoaded() != c.measuredHere)
                    std::_Exit(3);
                if ((encoderProbeFilesWritten() > 0) != c.measuredHere)
                    std::_Exit(4);
                std::fprintf(stderr, "%s", got == expected ? "same" : ("expected:\n" + expected + "\ngot:\n" + got).c_str());
                std::exit(0);
            },
            testing::ExitedWithCode(0), "^same$");
    }
}

// A probe stopped while its helper measures (the program ends) ends the helper and leaves
// no probe folder behind.
TEST(EncoderProbeDeathTest, StoppedHelperLeavesNoFiles)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const SharedFolder dir("WL_PROBE_TEST_STOPPED_HELPER");
    const QString tmp = dir.path();
    EXPECT_EXIT(
        {
            useTempFolder(tmp);
            startEncoderProbe(QStringLiteral("/usr/bin/env"),
                              {QStringLiteral("WL_PROBE_TEST_HELPER=1"), QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))});
            if (!waitForProbeFolder(tmp))
                std::_Exit(2);
            stopEncoderProbe();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(probeEntries(tmp).isEmpty()) << probeEntries(tmp).join(' ').toStdString();
}
