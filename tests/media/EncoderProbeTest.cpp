#include "support/Signals.h"

#include "dsp/MemorySource.h"
#include "media/EncoderProbe.h"
#include "media/ExportWriter.h"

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
