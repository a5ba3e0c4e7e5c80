// The analysis tools as agents call them: the value rules written out by hand, answers of
// crafted files whose figures follow from their samples, the spectrum of a sine against
// its note, problem scans of planted faults, and every refusal with its exact message.
// The figures of real signals against sox and ffmpeg are checked through the console
// commands (tests/cli).

#include "HeadlessTestSupport.h"

#include "headless/AnalysisValues.h"
#include "model/WaveSelection.h"
#include "services/Preferences.h"
#include "support/ExternalTools.h"
#include "support/Signals.h"
#include "support/WavFiles.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <cmath>

using namespace cv;
using cv::test::jsonObject;

namespace {

class AnalysisTools : public test::HeadlessFixture
{
protected:
    QString openFloat(const QString &name, const std::vector<std::vector<float>> &channels, int rate = 48000)
    {
        const QString path = writeFloat(name, channels, rate);
        ok("open_file", QJsonObject{{QStringLiteral("path"), path}});
        return path;
    }
    QString writeFloat(const QString &name, const std::vector<std::vector<float>> &channels, int rate = 48000)
    {
        const QString path = filePath(name);
        EXPECT_TRUE(test::writeFloatWav(path, channels, rate));
        return path;
    }
    void select(model::FrameRange range)
    {
        model::WaveSelectionState state;
        state.range = range;
        services().waveItems().front()->selection()->setState(state);
    }
};

std::string text(const QJsonValue &value)
{
    return test::compact(QJsonObject{{"v", value}});
}

} // namespace

TEST(AnalysisValues, LevelRules)
{
    struct Case {
        double level;
        const char *db;   // dbValue
        const char *lufs; // lufsValue
    };
    const Case cases[] = {
        {-6.02059991, R"({"v":-6.021})", R"({"v":-6.02})"},
        {-0.004, R"({"v":-0.004})", R"({"v":0})"},
        {-150.0, R"({"v":-144})", R"({"v":-150})"},
        {-199.0, R"({"v":-144})", R"({"v":null})"},
        {-198.996, R"({"v":-144})", R"({"v":-199})"},
        {-200.0, R"({"v":-144})", R"({"v":null})"},
        {-INFINITY, R"({"v":-144})", R"({"v":null})"},
        {NAN, R"({"v":-144})", R"({"v":null})"},
        {INFINITY, R"({"v":-144})", R"({"v":null})"},
        {0.0005, R"({"v":0.001})", R"({"v":0})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(text(headless::dbValue(c.level)), c.db);
        EXPECT_EQ(text(headless::lufsValue(c.level)), c.lufs);
    }
}

TEST(AnalysisValues, ChannelArgument)
{
    struct Case {
        const char *args;
        int channels;
        bool ok;
        int channel;
    };
    const Case cases[] = {
        {"{}", 2, true, -1},           {R"({"channel": 1})", 2, true, 0},  {R"({"channel": 2.9})", 2, true, 1},
        {R"({"channel": "r"})", 2, true, 1}, {R"({"channel": "MONO"})", 1, true, 0}, {R"({"channel": "LFE"})", 6, true, 3},
        {R"({"channel": 0})", 2, false, -1}, {R"({"channel": 3})", 2, false, -1}, {R"({"channel": true})", 2, false, -1},
        {R"({"channel": 1e30})", 2, false, -1}, {R"({"channel": "C"})", 2, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        int channel = 99;
        QString error;
        EXPECT_EQ(headless::readChannelArg(jsonObject(c.args), core::fromChannelCount(c.channels), &channel, &error), c.ok);
        if (c.ok)
            EXPECT_EQ(channel, c.channel);
        else
            EXPECT_EQ(error.toStdString(), "\"channel\" must be a number 1..2 or one of: L, R.");
    }
}

// A DC of 0.0012345 of full scale on the left and digital silence on the right: the DC
// reads 0.123 %, the silent channel's levels the -144 floor, and a loudness that the
// K-filter takes to nothing reads null while the range stays a number.
TEST_F(AnalysisTools, StatisticsOfCraftedChannels)
{
    std::vector<float> left(4800, 0.0012345f);
    left[1234] = 0.5f;
    openFloat(QStringLiteral("dc.wav"), {left, std::vector<float>(4800, 0.0f)});
    const QJsonObject answer = ok("statistics");
    EXPECT_EQ(text(answer.value("file")), R"({"v":"w1"})");
    EXPECT_EQ(text(answer.value("range")), R"({"v":[0,4800]})");
    EXPECT_EQ(answer.value("duration_seconds").toDouble(), 0.1);
    EXPECT_EQ(text(answer.value("integrated_lufs")), R"({"v":null})");
    EXPECT_TRUE(answer.value("loudness_range_lu").isDouble());
    const QJsonArray channels = answer.value("channels").toArray();
    ASSERT_EQ(channels.size(), 2);
    const QJsonObject l = channels.at(0).toObject();
    const QJsonObject r = channels.at(1).toObject();
    EXPECT_EQ(l.value("channel").toString(), "L");
    EXPECT_EQ(r.value("channel").toString(), "R");
    EXPECT_EQ(l.keys().size(), 15);
    EXPECT_EQ(l.value("peak_db").toDouble(), std::round(20.0 * std::log10(0.5) * 1000.0) / 1000.0);
    EXPECT_EQ(l.value("peak_position").toDouble(), 1234.0);
    EXPECT_EQ(l.value("peak_position_seconds").toDouble(), 1234.0 / 48000.0);
    EXPECT_EQ(l.value("max_sample").toDouble(), 0.5);
    EXPECT_EQ(l.value("min_sample").toDouble(), double(0.0012345f));
    // (4799 x 0.0012345 + 0.5) / 4800 of full scale, in percent with three decimals.
    EXPECT_EQ(l.value("dc_offset_percent").toDouble(),
              std::round((4799.0 * double(0.0012345f) + 0.5) / 4800.0 * 100000.0) / 1000.0);
    for (const char *key : {"peak_db", "true_peak_db", "rms_db", "rms_min_db", "rms_max_db"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(r.value(key).toDouble(), -144.0);
    }
    EXPECT_EQ(r.value("dc_offset_percent").toDouble(), 0.0);
    EXPECT_FALSE(answer.value("total").toObject().contains("channel"));
    EXPECT_TRUE(answer.value("text").toString().startsWith("Channel L\n"));
    // The console draws no waveform: the file got no overview, and none was built on disk.
    QString error;
    services::WaveItem *item = headless::HeadlessSessionTestAccess::resolveFile(session(), QJsonObject{}, &error);
    ASSERT_TRUE(item) << error.toStdString();
    EXPECT_EQ(item->peakView(), nullptr);
    QCoreApplication::processEvents();
    const QDir peaks(QDir(services().preferences()->effectiveCacheFolder()).filePath(QStringLiteral("Peaks")));
    EXPECT_TRUE(peaks.entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty()) << peaks.path().toStdString();
}

// Without "range" the selection is measured, and an empty selection stands for the file.
TEST_F(AnalysisTools, MeasuresTheSelectionOrTheWholeFile)
{
    openFloat(QStringLiteral("mono.wav"), {test::sine(1000.0, 48000, 48000, -6.0)});
    EXPECT_EQ(text(ok("loudness").value("range")), R"({"v":[0,48000]})");
    select({4800, 9600});
    EXPECT_EQ(text(ok("loudness").value("range")), R"({"v":[4800,14400]})");
    const QJsonObject stats = ok("statistics", R"({"range": "all", "rms_window_ms": 10000})");
    EXPECT_EQ(text(stats.value("range")), R"({"v":[0,48000]})");
    EXPECT_EQ(stats.value("channels").toArray().at(0).toObject().value("channel").toString(), "Mono");
    EXPECT_EQ(text(ok("diagnostics").value("range")), R"({"v":[4800,14400]})");
    EXPECT_EQ(text(ok("spectrum", R"({"range": [0, 100]})").value("frames_averaged")), R"({"v":1})");
}

TEST_F(AnalysisTools, LoudnessOfSilenceIsNull)
{
    openFloat(QStringLiteral("silent.wav"), {std::vector<float>(96000, 0.0f), std::vector<float>(96000, 0.0f)});
    const QJsonObject answer = ok("loudness");
    EXPECT_EQ(answer.keys(), QStringList({"duration_seconds", "file", "integrated_lufs", "loudness_range_lu",
                                          "momentary_max_lufs", "range", "sample_peak_db", "short_term_max_lufs",
                                          "true_peak_db"}));
    for (const char *key : {"integrated_lufs", "true_peak_db", "sample_peak_db", "short_term_max_lufs", "momentary_max_lufs"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(answer.value(key).isNull());
    }
    EXPECT_EQ(text(answer.value("loudness_range_lu")), R"({"v":0})");
    EXPECT_DOUBLE_EQ(answer.value("duration_seconds").toDouble(), 2.0);
}

// A full-scale 1 kHz sine: its peak at 0 dB, the note B5 (987.77 Hz) 21.3 cents below it,
// and no second peak inside its lobe.
TEST_F(AnalysisTools, SpectrumOfASine)
{
    openFloat(QStringLiteral("sine.wav"), {test::sine(1000.0, 48000, 48000)});
    const QJsonObject answer = ok("spectrum", R"({"peaks": 3, "bands": 3, "max_hz": 20000})");
    EXPECT_EQ(answer.value("fft_size").toInt(), 4096);
    EXPECT_DOUBLE_EQ(answer.value("bin_hz").toDouble(), 48000.0 / 4096.0);
    EXPECT_EQ(answer.value("frames_averaged").toDouble(), double((48000 - 4096) / 2048 + 1));
    const QJsonArray peaks = answer.value("peaks").toArray();
    ASSERT_GE(peaks.size(), 1);
    const QJsonObject first = peaks.at(0).toObject();
    EXPECT_NEAR(first.value("hz").toDouble(), 1000.0, 1.0);
    EXPECT_NEAR(first.value("db").toDouble(), 0.0, 0.1);
    EXPECT_EQ(first.value("note").toString(), "B5");
    EXPECT_NEAR(first.value("cents").toDouble(), 1200.0 * std::log2(1000.0 / 987.7666), 0.2);
    for (qsizetype i = 1; i < peaks.size(); ++i)
        EXPECT_GT(std::abs(peaks.at(i).toObject().value("hz").toDouble() - 1000.0), 4 * 48000.0 / 4096.0);
    // Three logarithmic bands from 20 Hz to 20 kHz: decades; the sine lies in the middle one.
    const QJsonArray bands = answer.value("bands").toArray();
    ASSERT_EQ(bands.size(), 3);
    const double edges[] = {20, 200, 2000, 20000};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(bands.at(i).toObject().value("from_hz").toDouble(), edges[i], 0.05);
        EXPECT_NEAR(bands.at(i).toObject().value("to_hz").toDouble(), edges[i + 1], 0.05);
    }
    // A band shows its loudest bin: the sine lies a third of a bin off one, which the
    // window's scalloping lowers by less than 0.83 dB.
    EXPECT_NEAR(bands.at(1).toObject().value("db").toDouble(), 0.0, 0.83);
    EXPECT_LT(bands.at(0).toObject().value("db").toDouble(), -60.0);
}

TEST_F(AnalysisTools, SpectrumOfSilenceHasNoPeaks)
{
    openFloat(QStringLiteral("quiet.wav"), {std::vector<float>(8192, 0.0f)});
    EXPECT_EQ(text(ok("spectrum").value("peaks")), R"({"v":[]})");
}

// Planted faults of a stereo file: 250 clipped runs in the right channel, a silence of
// half a second in both.
TEST_F(AnalysisTools, DiagnosticsListsFindingsPerKind)
{
    const int frames = 96000;
    std::vector<float> left = test::sine(440.0, 48000, frames, -12.0);
    std::vector<float> right = test::sine(440.0, 48000, frames, -12.0);
    for (int n = 0; n < 250; ++n)
        std::fill_n(right.begin() + 200 + n * 100, 6, 1.0f);
    std::fill(left.begin() + 48000, left.begin() + 72000, 0.0f);
    std::fill(right.begin() + 48000, right.begin() + 72000, 0.0f);
    openFloat(QStringLiteral("faults.wav"), {left, right});

    const QJsonObject answer = ok("diagnostics", R"({"limit": 1, "kinds": ["clipping", "silence", "clipping"]})");
    EXPECT_EQ(answer.keys(), QStringList({"clipping", "file", "findings", "range", "silence"}));
    const QJsonObject clipping = answer.value("clipping").toObject();
    EXPECT_EQ(clipping.value("count").toDouble(), 250.0);
    ASSERT_EQ(clipping.value("findings").toArray().size(), 1);
    const QJsonObject clip = clipping.value("findings").toArray().at(0).toObject();
    EXPECT_EQ(clip.value("type").toString(), "clipping");
    EXPECT_EQ(clip.value("channel").toString(), "R");
    EXPECT_EQ(clip.value("start").toDouble(), 200.0);
    EXPECT_EQ(clip.value("start_seconds").toDouble(), 200.0 / 48000.0);
    const QJsonArray silences = answer.value("silence").toObject().value("findings").toArray();
    ASSERT_EQ(silences.size(), 1);
    const QJsonObject silence = silences.at(0).toObject();
    EXPECT_EQ(silence.value("type").toString(), "silence");
    EXPECT_FALSE(silence.contains("channel"));
    EXPECT_NEAR(silence.value("start").toDouble(), 48000.0, 480.0);
    EXPECT_NEAR(silence.value("duration_seconds").toDouble(), 0.5, 0.01);
    EXPECT_EQ(answer.value("findings").toDouble(), 251.0);

    EXPECT_EQ(ok("diagnostics").keys(), QStringList({"clicks", "clipping", "file", "findings", "range", "silence"}));
}

TEST_F(AnalysisTools, PhaseScanOfAMonoFileFindsNothing)
{
    openFloat(QStringLiteral("m.wav"), {test::sine(440.0, 48000, 48000, -6.0)});
    const QJsonObject answer = ok("diagnostics", R"({"kinds": "phase"})");
    EXPECT_EQ(text(answer.value("phase")), R"({"v":{"count":0,"findings":[]}})");
}

// The right channel inverted from 0.4 s to 1 s: in 200 ms windows that is windows 2 to 4,
// frames 19200 to 48000, one finding whose correlation is -1 (a sine against its own
// negative), of full severity; the windows around it are in phase.
TEST_F(AnalysisTools, PhaseScanFindsTheStretchThatCancels)
{
    const std::vector<float> left = test::sine(440.0, 48000, 96000, -6.0);
    std::vector<float> right = left;
    for (size_t i = 19200; i < 48000; ++i)
        right[i] = -right[i];
    openFloat(QStringLiteral("p.wav"), {left, right});
    const QJsonObject answer = ok("diagnostics", R"({"kinds": "phase"})");
    EXPECT_EQ(text(answer.value("phase")),
              R"({"v":{"count":1,"findings":[{"duration_seconds":0.6,"end":48000,"severity":1,"start":19200,)"
              R"("start_seconds":0.4,"type":"phase","value":-1}]}})");
    EXPECT_EQ(answer.value("findings").toDouble(), 1.0);
}

// Every refusal of the four tools, in the order of their checks.
TEST_F(AnalysisTools, RefusalsWithTheirMessages)
{
    EXPECT_EQ(call("statistics").message, "No audio file is open: use open_file or new_file first.");
    openFloat(QStringLiteral("r.wav"), {std::vector<float>(4800, 0.25f), std::vector<float>(4800, 0.25f)});
    const QString kinds = R"("kinds" takes: clipping, clicks, silence, dc_offset, phase, dropouts.)";
    struct Case {
        const char *tool;
        const char *args;
        QString message;
    };
    const Case cases[] = {
        {"statistics", R"({"file": "w2", "rms_window_ms": 50})",
         R"(There is no open audio file "w2" (list_open shows what is open).)"},
        {"statistics", R"({"rms_window_ms": 0.5})", R"("rms_window_ms" of statistics must be between 1 and 10000 (got 0.5).)"},
        {"statistics", R"({"rms_window_ms": "50"})", R"("rms_window_ms" of statistics must be a number.)"},
        {"statistics", R"({"range": ["1s", "0s"]})",
         R"("range": the range ends before it starts.)"},
        {"statistics", R"({"range": [5, 5]})", R"("range" is empty.)"},
        {"loudness", R"({"range": ["50ms", 2400]})", R"("range" is empty.)"},
        {"spectrum", R"({"range": [0, 0]})", R"("range" is empty.)"},
        {"spectrum", R"({"channel": 3})", R"("channel" must be a number 1..2 or one of: L, R.)"},
        {"spectrum", R"({"fft_size": 1000})", R"("fft_size" must be a power of two from 64 to 65536.)"},
        {"spectrum", R"({"fft_size": 32})", R"("fft_size" of spectrum must be between 64 and 65536 (got 32).)"},
        {"spectrum", R"({"peaks": 51})", R"("peaks" of spectrum must be between 1 and 50 (got 51).)"},
        {"spectrum", R"({"min_hz": 5000, "max_hz": 5000})", R"("max_hz" must be above "min_hz".)"},
        {"spectrum", R"({"max_hz": 24001})", R"("max_hz" of spectrum must be between 0 and 24000 (got 24001).)"},
        {"spectrum", R"({"bands": 10, "max_hz": 15})", R"("bands" needs "max_hz" above 20 Hz.)"},
        {"diagnostics", R"({"kinds": ["Clipping"]})", kinds},
        {"diagnostics", R"({"kinds": []})", kinds},
        // Null is no list: refused as the schema refuses it, as for every key.
        {"diagnostics", R"({"kinds": null})", R"("kinds" takes: clipping, clicks, silence, dc_offset, phase, dropouts.)"},
        {"diagnostics", R"({"kinds": [3]})", R"("kinds" takes: clipping, clicks, silence, dc_offset, phase, dropouts.)"},
        {"diagnostics", R"({"threshold_db": 1})", R"("threshold_db" of diagnostics must be between -144 and 0 (got 1).)"},
        {"diagnostics", R"({"limit": 0.5})", R"("limit" of diagnostics must be a whole number.)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool + std::string(" ") + c.args);
        EXPECT_EQ(call(c.tool, c.args).message, c.message);
    }

    // A file without audio: the rms window is judged first, then the length.
    ok("new_file", R"({"name": "empty"})");
    const Case empty[] = {
        {"statistics", R"({"rms_window_ms": 0.5})", R"("rms_window_ms" of statistics must be between 1 and 10000 (got 0.5).)"},
        {"statistics", "{}", "There is no audio to measure."},
        {"loudness", "{}", "There is no audio to measure."},
        {"diagnostics", R"({"kinds": "bogus"})", "There is no audio to scan."},
        {"spectrum", R"({"fft_size": 64})", "There is no audio to analyze."},
        // A value out of its range is refused before the audio is looked at.
        {"spectrum", R"({"fft_size": 3})", R"("fft_size" of spectrum must be between 64 and 65536 (got 3).)"},
    };
    for (const Case &c : empty) {
        SCOPED_TRACE(c.tool + std::string(" ") + c.args);
        EXPECT_EQ(call(c.tool, c.args).message, c.message);
    }
}
