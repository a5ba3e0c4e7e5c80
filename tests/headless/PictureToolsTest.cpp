// The picture tools as agents call them: pixel geometry of the waveform written out by
// hand, the spectrogram's frequency axis against a sine of known frequency, the PNG
// files decoded by ffprobe, and every refusal with its exact message.

#include "HeadlessTestSupport.h"

#include "dsp/ColorMap.h"
#include "dsp/SpectrogramRenderer.h"
#include "headless/PictureDrawing.h"
#include "headless/PngEncoding.h"
#include "model/Session.h"
#include "model/WaveSelection.h"
#include "services/JobQueue.h"
#include "services/Session.h"
#include "support/ExternalTools.h"
#include "support/Signals.h"
#include "support/WavFiles.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QJsonArray>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

using namespace cv;
using cv::test::jsonObject;

namespace {

class PictureTools : public test::HeadlessFixture
{
protected:
    // Opens a float WAV of these channels; its path.
    QString openFloat(const QString &name, const std::vector<std::vector<float>> &channels, int rate = 48000)
    {
        const QString path = filePath(name);
        EXPECT_TRUE(test::writeFloatWav(path, channels, rate));
        ok("open_file", QJsonObject{{QStringLiteral("path"), path}});
        return path;
    }
    headless::HeadlessSession::PictureResult picture(const char *tool, const QJsonObject &args)
    {
        return session().callPicture(QString::fromLatin1(tool), args);
    }
};

uint32_t pixel(const headless::Raster &image, int x, int y)
{
    return image.pixel(x, y) | 0xff000000u;
}

// The encoded picture read back by Qt's own PNG reader: every pixel the raster's, and
// marked 100 pixels per inch as the pictures always were.
void expectEncodedAs(const QByteArray &encoded, const headless::Raster &image)
{
    const QImage decoded = QImage::fromData(encoded, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(decoded.size(), QSize(image.width(), image.height()));
    EXPECT_EQ(decoded.dotsPerMeterX(), 3937);
    EXPECT_EQ(decoded.dotsPerMeterY(), 3937);
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            wrong += decoded.pixel(x, y) != pixel(image, x, y);
    }
    EXPECT_EQ(wrong, 0);
}

// The colour-table index a pixel of a spectrogram shows.
int mapIndex(const headless::Raster &image, int x, int y, int map)
{
    const uint32_t *table = dsp::colorMapTable(map);
    for (int i = 0; i < 256; ++i) {
        if (table[i] == pixel(image, x, y))
            return i;
    }
    return -1;
}

} // namespace

// Stereo at 400 rows: lanes 0..198 and 200..399, the gap row 199, centre rows 99 and
// 300 (lround of 99.0 and 299.5). The left channel holds 0.5 with one sample of 1.2 in
// column 10, the right channel -1.
TEST_F(PictureTools, WaveformLanesRowsAndColours)
{
    std::vector<float> left(4800, 0.5f);
    left[10 * 48 + 5] = 1.2f;
    openFloat(QStringLiteral("lanes.wav"), {left, std::vector<float>(4800, -1.0f)});
    const auto drawn = picture("render_waveform", jsonObject(R"({"width": 100, "height": 400})"));
    ASSERT_EQ(drawn.message, QString());
    const headless::Raster &image = drawn.image;
    ASSERT_EQ(image.width(), 100);
    ASSERT_EQ(image.height(), 400);

    // 0.5 lies at lround(99 - 0.5 x 99) = 50; -1 on the right lane's bottom row 399.
    struct Case {
        int x, y;
        uint32_t colour;
    };
    const Case cases[] = {
        {3, 199, headless::kWaveBackground}, {50, 199, headless::kWaveBackground},
        {3, 99, headless::kWaveCentreLine},  {3, 300, headless::kWaveCentreLine},
        {3, 50, headless::kWaveTrace},       {3, 49, headless::kWaveLane},       {3, 51, headless::kWaveLane},
        {3, 399, headless::kWaveTrace},      {3, 398, headless::kWaveLane},      {3, 200, headless::kWaveLane},
        // Column 10 goes beyond full scale: from the top row down to the row of 0.5.
        {10, 0, headless::kWaveOverFullScale}, {10, 50, headless::kWaveOverFullScale},
        {10, 51, headless::kWaveLane},
        // The next column joins to within one row of column 10's own span (0..50).
        {11, 50, headless::kWaveTrace},      {11, 49, headless::kWaveLane},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y);
        EXPECT_EQ(pixel(image, c.x, c.y), c.colour);
    }
    const QJsonObject expected = jsonObject(R"({"file": "w1", "range": [0, 4800], "range_seconds": [0, 0.1],
        "channel_count": 2, "frames_per_pixel": 48, "peak_db": 1.584, "size": [100, 400],
        "layout": "one lane per channel, top to bottom; each lane spans -1..+1 around its center line"})");
    EXPECT_EQ(test::compact(drawn.json), test::compact(expected));
    EXPECT_EQ(drawn.mimeType, QStringLiteral("image/png"));
    expectEncodedAs(drawn.encoded, image);
}

// Ten frames over 16 columns: frame u lands in column floor(16 u / 10), so columns 2, 5,
// 7, 10, 13 and 15 get no sample and stay lane background; a selection does not narrow
// the picture, and silence reads -144 dB.
TEST_F(PictureTools, WaveformOfFewFramesAndSilence)
{
    openFloat(QStringLiteral("short.wav"), {std::vector<float>(10, 0.0f)});
    services::WaveItem *item = services().waveItems().front();
    model::WaveSelectionState selected;
    selected.range = {2, 3};
    item->selection()->setState(selected);
    const auto drawn = picture("render_waveform", jsonObject(R"({"width": 16, "height": 16})"));
    ASSERT_EQ(drawn.message, QString());
    EXPECT_EQ(test::compact(QJsonObject{{"range", drawn.json.value("range")}}), R"({"range":[0,10]})");
    EXPECT_EQ(drawn.json.value("peak_db").toDouble(), -144.0);
    // Rows 0..15, centre lround(7.5) = 8; silence draws the trace on the centre row.
    for (int x = 0; x < 16; ++x) {
        SCOPED_TRACE(x);
        const bool empty = x == 2 || x == 5 || x == 7 || x == 10 || x == 13 || x == 15;
        EXPECT_EQ(pixel(drawn.image, x, 8), empty ? headless::kWaveCentreLine : headless::kWaveTrace);
        EXPECT_EQ(pixel(drawn.image, x, 3), headless::kWaveLane);
    }
}

// A 6 kHz sine on a 48 kHz file: on the linear axis of 512 rows its band is row
// 6000 / 24000 x 512 = 128 from the bottom; on the log axis from 20 Hz it is
// 512 x log(6000 / 20) / log(24000 / 20).
TEST_F(PictureTools, SpectrogramPutsASineOnItsRow)
{
    openFloat(QStringLiteral("tone.wav"), {test::sine(6000.0, 48000, 48000, -6.0)});
    struct Case {
        const char *args;
        double row;
        const char *description;
    };
    const double logRow = 512.0 * std::log(6000.0 / 20.0) / std::log(24000.0 / 20.0);
    const Case cases[] = {
        {R"({"width": 64})", 128.0,
         R"({"file":"w1","range":[0,48000],"range_seconds":[0,1],"channel":"mix","seconds_per_pixel":0.015625,)"
         R"("scale":"linear","bottom_hz":0,"top_hz":24000,"min_db":-110,"max_db":0,"color_map":"Spectral",)"
         R"("fft_size":2048,"layout":"x = time, left to right; y = frequency, bottom_hz at the bottom edge and top_hz at the top","size":[64,512]})"},
        {R"({"width": 64, "scale": "log", "color_map": "Heat", "channel": "mono"})", logRow,
         R"({"file":"w1","range":[0,48000],"range_seconds":[0,1],"channel":"Mono","seconds_per_pixel":0.015625,)"
         R"("scale":"log","bottom_hz":20,"top_hz":24000,"min_db":-110,"max_db":0,"color_map":"Heat",)"
         R"("fft_size":2048,"layout":"x = time, left to right; y = frequency, bottom_hz at the bottom edge and top_hz at the top","size":[64,512]})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const auto drawn = picture("render_spectrogram", jsonObject(c.args));
        ASSERT_EQ(drawn.message, QString());
        EXPECT_EQ(test::compact(drawn.json), test::compact(jsonObject(c.description)));
        const int map = drawn.json.value("color_map").toString() == "Heat" ? dsp::ColorMapHeat : dsp::ColorMapSpectral;
        // The loudest row of a middle column is the sine's: -6 dB of the 0 dB top colour.
        int loudest = -1;
        int loudestIndex = -1;
        for (int y = 0; y < 512; ++y) {
            const int index = mapIndex(drawn.image, 32, y, map);
            ASSERT_GE(index, 0) << "row " << y << " is not a colour of the map";
            if (index > loudestIndex) {
                loudestIndex = index;
                loudest = y;
            }
        }
        EXPECT_NEAR(511 - loudest, c.row, 1.0);
        EXPECT_NEAR(loudestIndex, headless::levelIndex(-6.0f, -110.0, 0.0), 3);
        EXPECT_EQ(mapIndex(drawn.image, 32, 20, map), 0) << "far from the sine the level is below -110 dB";
    }
}

TEST_F(PictureTools, LevelIndexRounding)
{
    struct Case {
        float db;
        int index;
    };
    // (L + 110) x 255 / 110, plus one half, truncated; clamped at both ends.
    const Case cases[] = {{-110.0f, 0}, {-200.0f, 0}, {0.0f, 255}, {5.0f, 255}, {-55.0f, 128}, {-109.8f, 0}, {-109.7f, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.db);
        EXPECT_EQ(headless::levelIndex(c.db, -110.0, 0.0), c.index);
    }
}

// The file is written where asked, replacing what was there, and holds a PNG of the
// asked size as ffprobe reads it.
TEST_F(PictureTools, OutputPathWritesThePng)
{
    openFloat(QStringLiteral("x.wav"), {test::sine(440.0, 48000, 4800, -3.0), test::sine(660.0, 48000, 4800, -3.0)});
    const QString target = filePath(QStringLiteral("out.PNG"));
    ASSERT_TRUE(test::writeFileBytes(target, "old"));
    struct Case {
        const char *tool;
        int width, height;
    };
    for (const Case &c : {Case{"render_waveform", 333, 77}, Case{"render_spectrogram", 17, 4096}}) {
        SCOPED_TRACE(c.tool);
        const auto drawn = picture(c.tool, {{"output_path", target}, {"width", c.width}, {"height", c.height}});
        ASSERT_EQ(drawn.message, QString());
        EXPECT_EQ(drawn.json.value("path").toString(), QDir::toNativeSeparators(target));
        EXPECT_EQ(test::readFileBytes(target), drawn.encoded);
        if (!test::haveTool("ffprobe"))
            GTEST_SKIP() << "ffprobe is not installed";
        int code = -1;
        const QByteArray probed = test::runTool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height",
                                                            "-of", "csv=p=0", target}, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(probed.trimmed().toStdString(), QStringLiteral("png,%1,%2").arg(c.width).arg(c.height).toStdString());
    }
}

// A picture larger than a reply can carry is never inlined: without "output_path" it is
// refused with a way out, with it the file is written and the answer says where.
TEST_F(PictureTools, OversizedPictureGoesOnlyToAFile)
{
    // White noise leaves a spectrogram that PNG cannot shrink much: three seconds at
    // 4000 x 2000 with short windows come to about 7 MB, above the 6 MB a reply carries.
    // One of 4096 x 2048 has more pixels' bytes (25 MB) than any such PNG could shrink
    // below the limit, and is refused before it is drawn.
    openFloat(QStringLiteral("noise.wav"), {test::whiteNoise(144000, -6.0, 7)});
    const auto tooMany = picture("render_spectrogram", QJsonObject{{"width", 4096}, {"height", 2048}, {"fft_size", 512}});
    EXPECT_EQ(tooMany.message.toStdString(),
              "A 4096 x 2048 spectrogram is more than a reply can carry (6 MB): pass \"output_path\" to write it to a "
              "file, or ask for a smaller \"width\" or \"height\".");
    const QJsonObject big{{"width", 4000}, {"height", 2000}, {"fft_size", 512}};
    const auto refused = picture("render_spectrogram", big);
    EXPECT_TRUE(refused.image.isNull());
    EXPECT_TRUE(refused.message.startsWith("The picture is ")) << refused.message.toStdString();
    EXPECT_TRUE(refused.message.endsWith(" MB, more than a reply can carry (6 MB): pass \"output_path\" to write it to "
                                         "a file, or ask for a smaller \"width\" or \"height\"."))
        << refused.message.toStdString();

    const QString target = filePath(QStringLiteral("big.png"));
    QJsonObject toFile = big;
    toFile.insert("output_path", target);
    const auto written = picture("render_spectrogram", toFile);
    ASSERT_EQ(written.message, QString());
    EXPECT_TRUE(written.encoded.isEmpty()) << "not carried in the reply";
    EXPECT_EQ(written.json.value("path").toString(), QDir::toNativeSeparators(target));
    EXPECT_GT(QFileInfo(target).size(), 6'000'000);
    const QString megabytes = QString::number(double(QFileInfo(target).size()) / 1e6, 'f', 1);
    EXPECT_EQ(written.json.value("note").toString(),
              "The picture is " + megabytes + " MB, more than a reply can carry: it is only in the file at \"path\".");
    EXPECT_EQ(refused.message.mid(15, megabytes.size()), megabytes) << "the same picture both times";
    if (test::haveTool("ffprobe")) {
        int code = -1;
        const QByteArray probed = test::runTool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height",
                                                            "-of", "csv=p=0", target}, &code);
        EXPECT_EQ(probed.trimmed().toStdString(), "png,4000,2000");
    }

    // A picture within the limit is carried as before, with or without a file.
    const auto small = picture("render_spectrogram", {{"width", 400}, {"height", 200}});
    ASSERT_EQ(small.message, QString());
    EXPECT_FALSE(small.encoded.isEmpty());
    EXPECT_FALSE(small.json.contains("note"));

    // One refused for its size before it is drawn is only in its file with "output_path",
    // however small its PNG comes out (silence shrinks to almost nothing).
    ok("new_file", "{\"sample_rate\": 8000, \"channel_count\": 1}");
    ok("generate", "{\"kind\": \"silence\", \"duration\": 800}");
    const QJsonObject wide{{"width", 8192}, {"height", 1024}};
    EXPECT_TRUE(picture("render_spectrogram", wide).message.startsWith("A 8192 x 1024 spectrogram is more than a reply"));
    const QString quiet = filePath(QStringLiteral("quiet.png"));
    QJsonObject quietToFile = wide;
    quietToFile.insert("output_path", quiet);
    const auto onlyInFile = picture("render_spectrogram", quietToFile);
    ASSERT_EQ(onlyInFile.message, QString());
    EXPECT_TRUE(onlyInFile.encoded.isEmpty()) << "not carried in the reply";
    EXPECT_EQ(onlyInFile.json.value("path").toString(), QDir::toNativeSeparators(quiet));
    EXPECT_EQ(onlyInFile.json.value("note").toString(),
              "A 8192 x 1024 spectrogram is more than a reply can carry: it is only in the file at \"path\".");
    EXPECT_LT(QFileInfo(quiet).size(), 6'000'000);
    EXPECT_EQ(QImage(quiet).size(), QSize(8192, 1024));
}

// Every refusal, in the order of the checks, and nothing on disk after any of them.
TEST_F(PictureTools, RefusalsWithTheirMessages)
{
    openFloat(QStringLiteral("st.wav"), {std::vector<float>(480, 0.1f), std::vector<float>(480, 0.2f)});
    const QString jpg = filePath(QStringLiteral("p.jpg"));
    struct Case {
        const char *tool;
        QJsonObject args;
        const char *message;
    };
    const Case cases[] = {
        {"render_waveform", jsonObject(R"({"width": 8193})"),
         R"("width" of render_waveform must be between 16 and 8192 (got 8193).)"},
        {"render_waveform", jsonObject(R"({"height": 15})"),
         R"("height" of render_waveform must be between 16 and 8192 (got 15).)"},
        {"render_waveform", jsonObject(R"({"channel": 1})"),
         "Unknown key \"channel\" in render_waveform. Accepted keys: file, range, width, height, output_path."},
        {"render_waveform", jsonObject(R"({"range": [100, 100]})"), R"("range" is empty.)"},
        {"render_waveform", jsonObject(R"({"file": "w9"})"),
         R"(There is no open audio file "w9" (list_open shows what is open).)"},
        {"render_waveform", {{"output_path", jpg}}, R"("output_path" must be a .png file.)"},
        {"render_spectrogram", jsonObject(R"({"height": 4097})"),
         R"("height" of render_spectrogram must be between 16 and 4096 (got 4097).)"},
        {"render_spectrogram", jsonObject(R"({"fft_size": 3000})"), R"("fft_size" must be a power of two from 64 to 65536.)"},
        {"render_spectrogram", jsonObject(R"({"fft_size": 32})"),
         R"("fft_size" of render_spectrogram must be between 64 and 65536 (got 32).)"},
        {"render_spectrogram", jsonObject(R"({"min_db": -20, "max_db": -20})"), R"("max_db" must be above "min_db".)"},
        {"render_spectrogram", jsonObject(R"({"min_hz": 5000, "max_hz": 4000})"), R"("max_hz" must be above "min_hz".)"},
        {"render_spectrogram", jsonObject(R"({"max_hz": 30000})"),
         R"("max_hz" of render_spectrogram must be between 0 and 24000 (got 30000).)"},
        {"render_spectrogram", jsonObject(R"({"color_map": "jet"})"),
         R"("color_map" of render_spectrogram must be one of: spectral, greyscale, viridis, heat.)"},
        {"render_spectrogram", jsonObject(R"({"channel": 3})"), R"("channel" must be a number 1..2 or one of: L, R.)"},
        {"render_spectrogram", jsonObject(R"({"min_hz": 24000, "scale": "log"})"), "These spectrogram settings cannot be used."},
        {"render_spectrogram", {{"output_path", jpg}}, R"("output_path" must be a .png file.)"},
        {"render_spectrogram", {{"output_path", 5}}, R"("output_path" of the picture must be a string.)"},
        {"list_open", QJsonObject(), R"("list_open" does not make a picture.)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool + std::string(" ") + test::compact(c.args));
        const auto drawn = picture(c.tool, c.args);
        EXPECT_EQ(drawn.message, QString::fromUtf8(c.message));
        EXPECT_TRUE(drawn.image.isNull());
        EXPECT_TRUE(drawn.encoded.isEmpty());
        // Through the ordinary tool call the same refusal is a failed result.
        if (QString::fromLatin1(c.tool).startsWith("render_")) {
            EXPECT_EQ(call(c.tool, c.args).message, QString::fromUtf8(c.message));
        }
    }
    EXPECT_EQ(filesOnDisk(), QStringList{filePath(QStringLiteral("st.wav"))});
}

// A picture never lands on what the session reads, however its path reaches it (a link, a
// second hard link, the path itself): the document's own file, a file open in another tab, a
// medium of an open session; a folder that is not there is said as the audio writers say it.
// The file reached keeps its bytes, and the document its audio.
TEST_F(PictureTools, PicturesNeverLandOnWhatTheSessionReads)
{
    const QString own = openFloat(QStringLiteral("own.wav"), {std::vector<float>(480, 0.1f)});
    const QString other = openFloat(QStringLiteral("other.wav"), {std::vector<float>(480, 0.2f)});
    const QString medium = filePath(QStringLiteral("take.wav"));
    ASSERT_TRUE(test::writeFloatWav(medium, {std::vector<float>(480, 0.3f)}, 48000));
    ok("new_session", R"({"name": "Song"})");
    model::MediaRef media;
    ASSERT_TRUE(services::readMediaRef(medium, &media, nullptr));
    ASSERT_NE(services().sessionItems().front()->session()->addMedia(media), 0);

    const auto linkTo = [this](const QString &target, const char *name) {
        const QString link = filePath(QLatin1String(name));
        EXPECT_TRUE(QFile::link(target, link));
        return link;
    };
    const QString hardLink = filePath(QStringLiteral("hard.png"));
    ASSERT_EQ(::link(own.toLocal8Bit().constData(), hardLink.toLocal8Bit().constData()), 0);
    const QString mediumLink = linkTo(medium, "take.png");
    const QString ownFile = "That is the file the document is open from: the picture must go to another file.";
    struct Case {
        QString path;
        QString message;
    };
    const Case cases[] = {
        {linkTo(own, "own.png"), ownFile},
        {hardLink, ownFile},
        {linkTo(other, "other.png"), R"("other.wav" is open in another tab. Close it first, or choose another name.)"},
        {mediumLink, mediumLink + " is a media file of the session Song: choose another name."},
        {filePath("none/p.png"), "The folder " + filePath("none") + " does not exist."},
    };
    const QByteArray ownBytes = test::readFileBytes(own);
    const QByteArray otherBytes = test::readFileBytes(other);
    const QByteArray mediumBytes = test::readFileBytes(medium);
    for (const char *tool : {"render_waveform", "render_spectrogram"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(tool) + " " + c.path.toStdString());
            const QJsonObject args{{"file", "w1"}, {"output_path", c.path}};
            const auto drawn = picture(tool, args);
            EXPECT_EQ(drawn.message, c.message);
            EXPECT_TRUE(drawn.image.isNull());
            EXPECT_EQ(call(tool, args).message, c.message);
        }
    }
    EXPECT_EQ(test::readFileBytes(own), ownBytes);
    EXPECT_EQ(test::readFileBytes(other), otherBytes);
    EXPECT_EQ(test::readFileBytes(medium), mediumBytes);
    EXPECT_FALSE(QFileInfo::exists(filePath("none")));
    for (const char *handle : {"w1", "w2"})
        ok("statistics", QJsonObject{{"file", handle}});
}

// A picture of a long file is a job: it is cancelled when it outlives the time limit, stops
// where the cancel found it instead of drawing the rest, and the session answers again.
TEST_F(PictureTools, LongPictureIsACancellableJob)
{
    openFloat(QStringLiteral("long.wav"), {test::whiteNoise(48000 * 120, -20.0, 7)});
    session().setJobTimeoutMs(50);
    double drawnPart = 0.0;
    std::vector<bool> cancelled;
    services::JobQueue *jobs = services().jobQueue();
    QObject context;
    QObject::connect(jobs, &services::JobQueue::jobProgress, &context,
                     [&](int, double fraction, const QString &) { drawnPart = std::max(drawnPart, fraction); });
    QObject::connect(jobs, &services::JobQueue::jobFinished, &context,
                     [&](int, const services::JobResult &result) { cancelled.push_back(result.cancelled); });
    QElapsedTimer timer;
    timer.start();
    const auto drawn = picture("render_spectrogram", jsonObject(R"({"width": 4096, "height": 1024, "fft_size": 65536})"));
    std::printf("a picture cancelled at its time limit of 50 ms answered after %lld ms, %.0f %% drawn\n",
                timer.elapsed(), drawnPart * 100.0);
    EXPECT_EQ(drawn.message, QStringLiteral("The operation did not end within the time limit and was cancelled."));
    EXPECT_TRUE(drawn.image.isNull());
    EXPECT_EQ(cancelled, std::vector<bool>{true});
    EXPECT_LT(drawnPart, 1.0);
    QObject::disconnect(jobs, nullptr, &context, nullptr);
    session().setJobTimeoutMs(-1);
    EXPECT_EQ(picture("render_waveform", jsonObject(R"({"width": 64, "height": 32})")).message, QString());
}

namespace {

// A steady level on every channel, counting the frames asked of it: the work of a drawing
// that reads is in the frames it takes.
class CountingSource : public core::AudioSource
{
public:
    CountingSource(int channels, core::Frames frames) : m_channels(channels), m_frames(frames) {}
    int sampleRate() const override { return 48000; }
    int channelCount() const override { return m_channels; }
    core::Frames frameCount() const override { return m_frames; }
    bool read(core::Frames, core::Frames frames, float *const *channels) override
    {
        for (int c = 0; c < m_channels; ++c)
            std::fill_n(channels[c], frames, 0.25f);
        read_ += frames;
        return true;
    }
    QString errorString() const override { return {}; }
    core::Frames read_ = 0;

private:
    int m_channels;
    core::Frames m_frames;
};

dsp::SpectrogramSettings bandsOf(int fftSize, int bands)
{
    dsp::SpectrogramSettings settings;
    settings.fftSize = fftSize;
    settings.bands = bands;
    return settings;
}

} // namespace

// Each phase of a drawing looks at its cancel after a bounded amount of work, however large
// the picture: a block of audio read, kPixelsPerLook pixels painted (the picture's memory is
// first touched then, which took seconds for one of 8192 x 8192 on a loaded machine), a
// column of long FFTs. The work is counted in frames taken from the source between two
// looks, and in looks that come before the first frame is read (the spectrogram's memory)
// or after the last (the waveform's painting). A look answered "stop" ends the drawing there.
TEST_F(PictureTools, EveryPhaseOfADrawingLooksAtTheCancelOften)
{
    using DrawFn = std::function<bool(core::AudioSource &, const core::ProgressFn &, QString *)>;
    const auto waveform = [](int width, int height) -> DrawFn {
        return [=](core::AudioSource &source, const core::ProgressFn &progress, QString *error) {
            headless::WaveformDrawing drawing;
            return headless::drawWaveform(source, {0, source.frameCount()}, width, height, progress, &drawing, error);
        };
    };
    const auto spectrogram = [](int width, int fftSize, int bands) -> DrawFn {
        return [=](core::AudioSource &source, const core::ProgressFn &progress, QString *error) {
            const dsp::SpectrogramRenderer renderer(48000, bandsOf(fftSize, bands));
            headless::Raster image;
            const headless::LevelColours colours{-110.0, 0.0, dsp::colorMapTable(dsp::ColorMapSpectral)};
            return headless::drawSpectrogram(source, 0, renderer, {0, source.frameCount()}, width, colours, progress,
                                             &image, error);
        };
    };
    constexpr core::Frames kBlock = headless::kWaveformBlockFrames;
    // 2048 x 2048 pixels are 16 looks' worth of painting.
    const int paintLooks = int(2048 * 2048 / headless::kPixelsPerLook);
    struct Case {
        const char *phase;
        int channels;
        core::Frames frames;
        DrawFn draw;
        core::Frames widest; // the most frames read between two looks
        int before;          // the fewest looks before the first frame is read
        int after;           // and after the last
        size_t stopAt;       // a look of the phase, answered "stop"
    };
    const Case cases[] = {
        {"waveform: reading", 2, 40 * kBlock + 7, waveform(16, 16), kBlock, 0, 1, 20},
        {"waveform: painting", 2, 16, waveform(2048, 2048), kBlock, 0, paintLooks, 10},
        {"spectrogram: touching the picture", 1, 4096, spectrogram(2048, 64, 2048), kBlock, paintLooks, 1, 8},
        // Sixteen columns of four FFTs of 65536 frames, each read through blocks of 65536:
        // at least a look for every second column.
        {"spectrogram: long FFTs", 1, 16 * 4 * 65536, spectrogram(16, 65536, 16), 2 * 4 * 65536, 1, 1, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phase);
        CountingSource source(c.channels, c.frames);
        std::vector<core::Frames> readAtLook;
        QString error;
        ASSERT_TRUE(c.draw(source, [&](double) { readAtLook.push_back(source.read_); return true; }, &error))
            << error.toStdString();
        ASSERT_FALSE(readAtLook.empty());
        core::Frames widest = readAtLook.front();
        for (size_t i = 1; i < readAtLook.size(); ++i)
            widest = std::max(widest, readAtLook[i] - readAtLook[i - 1]);
        widest = std::max(widest, source.read_ - readAtLook.back());
        EXPECT_LE(widest, c.widest);
        EXPECT_GE(std::count(readAtLook.begin(), readAtLook.end(), 0), c.before);
        EXPECT_GE(std::count(readAtLook.begin(), readAtLook.end(), source.read_), c.after);

        CountingSource again(c.channels, c.frames);
        size_t looks = 0;
        EXPECT_FALSE(c.draw(again, [&](double) { return ++looks < c.stopAt; }, &error));
        EXPECT_EQ(error, QString());
        EXPECT_EQ(looks, c.stopAt) << "no look after the one that stopped it";
    }

    // The encoder looks before every row.
    headless::WaveformDrawing drawn;
    CountingSource source(1, 100);
    ASSERT_TRUE(headless::drawWaveform(source, {0, 100}, 300, 64, {}, &drawn, nullptr));
    int rows = 0;
    QByteArray encoded;
    ASSERT_TRUE(headless::encodePng(drawn.image, &encoded, [&rows](double) {
        ++rows;
        return true;
    }));
    EXPECT_GE(rows, 64);
}
