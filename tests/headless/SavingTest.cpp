#include "HeadlessTestSupport.h"

#include "headless/ToolSchema.h"
#include "media/EncoderProbe.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/ExportSettings.h"
#include "services/Preferences.h"
#include "support/ExternalTools.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace cv;
using namespace cv::headless;
using Access = HeadlessSessionTestAccess;

namespace {

class SavingTest : public test::HeadlessFixture
{
protected:
    // A new session "Song" whose one medium is the file; null when it could not be added.
    services::SessionItem *newSessionWith(const QString &path)
    {
        ok("new_session", "{\"name\": \"Song\"}");
        services::SessionItem *item = services().sessionItems().front();
        model::MediaRef media;
        if (!services::readMediaRef(path, &media, nullptr) || item->session()->addMedia(media) == 0)
            return nullptr;
        return item;
    }
    services::WaveItem *file(const char *handle)
    {
        QString error;
        services::WaveItem *item = Access::resolveFile(session(), {{"file", handle}}, &error);
        EXPECT_TRUE(item) << error.toStdString();
        return item;
    }
};

QString codecIds(const char *format)
{
    QStringList ids;
    for (const media::ExportFormat &entry : services::exportFormats()) {
        if (entry.id == QLatin1String(format)) {
            for (const media::ExportCodec &codec : entry.codecs)
                ids.append(codec.id);
        }
    }
    return joinList(ids);
}

} // namespace

// The export options over a base spec: what each sets, and the first error's message.
TEST_F(SavingTest, ExportOptions)
{
    media::ExportSpec base;
    base.format = "wav";
    base.codec = "pcm";
    base.sampleFormat = media::SampleS24;
    base.dither = 1;
    media::ExportSpec floatBase = base;
    floatBase.sampleFormat = media::SampleF32;
    media::ExportSpec noFormat = base;
    noFormat.format.clear();

    const auto range = [](const char *key, const char *bounds, const char *got) {
        return QStringLiteral("\"%1\" of the export options must be between %2 (got %3).").arg(key, bounds, got);
    };
    struct Case {
        const char *args;
        QString target;
        media::ExportSpec base;
        // What the finished spec holds, as "format codec rate channels type dither kbps level quality",
        // or the message.
        QString expected;
    };
    const Case cases[] = {
        {"{}", "", base, "wav pcm 0 0 4 1 0 -1 2"},
        {"{\"format\": \"WAV\"}", "", noFormat, "wav - 0 0 4 1 0 -1 2"},
        {"{\"format\": \"\"}", "/x/take.flac", base, "flac - 0 0 4 1 0 -1 2"},
        {"{\"sample_rate\": 44100, \"channel_count\": 1}", "", base, "wav pcm 44100 1 4 1 0 -1 2"},
        {"{\"float\": true}", "", base, "wav pcm 0 0 6 1 0 -1 2"},
        {"{\"float\": false}", "", floatBase, "wav pcm 0 0 5 1 0 -1 2"},
        {"{\"bits\": 8}", "", floatBase, "wav pcm 0 0 1 1 0 -1 2"},
        {"{\"bits\": 32, \"float\": true}", "", base, "wav pcm 0 0 6 1 0 -1 2"},
        {"{}", "", floatBase, "wav pcm 0 0 6 1 0 -1 2"},
        {"{\"bitrate\": 320}", "", base, "wav pcm 0 0 4 1 320000 -1 2"},
        {"{\"bitrate\": 128.9}", "", base, "wav pcm 0 0 4 1 128900 -1 2"},
        {"{\"dither\": \"Noise_Shaped\", \"compression\": 12, \"resample_quality\": \"BEST\"}", "", base,
         "wav pcm 0 0 4 2 0 12 3"},
        {"{\"bits\": 24, \"float\": true}", "", base, "\"float\" needs \"bits\": 32."},
        {"{\"bits\": 12}", "", base, "\"bits\" must be 8, 16, 24 or 32."},
        {"{\"bits\": 40}", "", base, "\"bits\" of the export options must be between 8 and 32 (got 40)."},
        {"{\"bitrate\": 4}", "", base, range("bitrate", "8 and 2000", "4")},
        {"{\"compression\": 13}", "", base, range("compression", "0 and 12", "13")},
        {"{\"dither\": \"loud\"}", "", base,
         "\"dither\" of the export options must be one of: none, triangular, noise_shaped."},
        {"{\"format\": 5, \"bits\": 12}", "", base, "\"format\" of the export options must be a string."},
        {"{\"codec\": \"mp3\"}", "", base, QStringLiteral("\"mp3\" is not a codec of wav. Codecs: %1.").arg(codecIds("wav"))},
        {"{}", "/some/folder/take.xyz", noFormat,
         QStringLiteral("No export format is known for \"take.xyz\". Give \"format\": one of %1.")
             .arg(joinList([] {
                 QStringList ids;
                 for (const media::ExportFormat &f : services::exportFormats())
                     ids.append(f.id);
                 return ids;
             }()))},
        {"{\"format\": \"nope\", \"bits\": 12}", "", base, QString()}, // checked below by its start
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + c.target.toStdString());
        media::ExportSpec spec;
        HeadlessSession::Result failure;
        const bool ok = Access::readExportSpec(session(), test::jsonObject(c.args), c.target, c.base, &spec, &failure);
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(failure.message.startsWith("\"nope\" is not a format this computer can write. Formats: wav, "))
                << failure.message.toStdString();
            continue;
        }
        const QString got = ok ? QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                                     .arg(spec.format, spec.codec.isEmpty() ? "-" : spec.codec)
                                     .arg(spec.sampleRate)
                                     .arg(spec.channels)
                                     .arg(spec.sampleFormat)
                                     .arg(spec.dither)
                                     .arg(spec.bitRate)
                                     .arg(spec.compressionLevel)
                                     .arg(spec.resampleQuality)
                               : failure.message;
        EXPECT_EQ(got.toStdString(), c.expected.toStdString());
        EXPECT_EQ(ok, failure.message.isEmpty());
    }
}

// An export writes the range asked for, sample for sample what sox cuts from the same
// file; a range past the end is refused as select refuses it; the document stays as it was.
TEST_F(SavingTest, ExportRangesMatchSox)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const QString source = makeWav("take.wav", 2, 48000, 4800);
    ok("open_file", QJsonObject{{"path", source}});
    const quint64 revision = file("w1")->document()->revision();

    struct Case {
        QJsonValue range;
        const char *trim[2]; // sox trim start and length in samples; length null to the end
        qint64 frames;
    };
    const Case cases[] = {
        {QJsonArray{"10ms", "30ms"}, {"480s", "960s"}, 960},
        {QJsonArray{"0.05s", "end"}, {"2400s", nullptr}, 2400},
        {QJsonValue("all"), {"0s", nullptr}, 4800},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n);
        const QString ours = filePath(QStringLiteral("ours%1.wav").arg(n));
        const QString theirs = filePath(QStringLiteral("theirs%1.wav").arg(n++));
        const QJsonObject answer = ok("export_file", QJsonObject{{"path", ours}, {"range", c.range}});
        EXPECT_EQ(answer.value("frames").toInteger(), c.frames);
        EXPECT_EQ(answer.value("format").toString().toStdString(), "wav");
        EXPECT_EQ(answer.value("sample_rate").toInt(), 48000);
        EXPECT_EQ(answer.value("channel_count").toInt(), 2);
        EXPECT_DOUBLE_EQ(answer.value("duration_seconds").toDouble(), c.frames / 48000.0);
        EXPECT_EQ(answer.value("bytes").toInteger(), QFileInfo(ours).size());
        EXPECT_EQ(answer.value("path").toString(), QDir::toNativeSeparators(ours));
        QStringList args{source, theirs, "trim", c.trim[0]};
        if (c.trim[1])
            args.append(c.trim[1]);
        int code = -1;
        test::runTool("sox", args, &code);
        ASSERT_EQ(code, 0);
        const qint64 dataBytes = c.frames * 4;
        EXPECT_EQ(test::readFileBytes(ours).right(dataBytes), test::readFileBytes(theirs).right(dataBytes));
    }
    const QString past = filePath("past.wav");
    EXPECT_EQ(call("export_file", QJsonObject{{"path", past}, {"range", QJsonArray{"0.05s", "1s"}}}).message.toStdString(),
              "\"range\" reaches past the end of the file (4800 frames, 0.1 s).");
    EXPECT_FALSE(QFileInfo::exists(past));
    EXPECT_EQ(file("w1")->document()->revision(), revision);
    EXPECT_EQ(file("w1")->filePath(), source);

    // Replacing an existing file takes "overwrite".
    const QString target = filePath("ours0.wav");
    EXPECT_FALSE(call("export_file", QJsonObject{{"path", target}, {"range", QJsonArray{0, 100}}}).ok());
    const QJsonObject replaced =
        ok("export_file", QJsonObject{{"path", target}, {"range", QJsonArray{0, 100}}, {"overwrite", true}});
    EXPECT_EQ(replaced.value("frames").toInteger(), 100);
}

// Encoders that pad (MP3's delay and padding, AC-3's whole blocks) leave a container that
// claims more or other frames than decoding gives back: the answer reports what a decoder
// gets, counted here by ffmpeg.
TEST_F(SavingTest, PaddedExportsReportTheFramesADecoderGetsBack)
{
    if (!test::haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    QStringList formats;
    for (const media::ExportFormat &format : services::exportFormats())
        formats.append(format.id);
    if (!formats.contains("mp3"))
        GTEST_SKIP() << "this FFmpeg cannot write MP3";
    ok("open_file", QJsonObject{{"path", makeWav("take.wav", 2, 48000, 48000)}});
    for (const char *format : {"mp3", "ac3"}) {
        if (!formats.contains(format))
            continue;
        SCOPED_TRACE(format);
        const QString target = filePath(QStringLiteral("take.%1").arg(format));
        const QJsonObject answer = ok("export_file", QJsonObject{{"path", target}});
        int code = -1;
        const QByteArray mono16 = test::runTool("ffmpeg", {"-v", "error", "-i", target, "-f", "s16le", "-ac", "1", "-"},
                                                &code);
        ASSERT_EQ(code, 0);
        const qint64 decoded = mono16.size() / 2;
        EXPECT_EQ(answer.value("frames").toInteger(), decoded);
        EXPECT_DOUBLE_EQ(answer.value("duration_seconds").toDouble(), decoded / 48000.0);
        EXPECT_EQ(answer.value("sample_rate").toInt(), 48000);
    }
}

// Save As binds the document to the new file; saving over a file that is not the item's
// own takes "overwrite"; "all" saves what has a file and names what has none.
TEST_F(SavingTest, SavingFiles)
{
    const QString source = makeWav("take.wav", 1, 48000, 4800);
    const QString other = makeWav("other.wav");
    ok("open_file", QJsonObject{{"path", source}});
    ok("new_file", "{\"name\": \"Sketch\"}");
    EXPECT_EQ(test::compact(ok("save", "{\"all\": true}")), "{\"saved\":[],\"untitled\":[]}");

    ASSERT_TRUE(file("w1")->document()->insertSilence(0, 100));
    ASSERT_TRUE(file("w2")->document()->insertSilence(0, 10));
    EXPECT_EQ(test::compact(ok("save", "{\"all\": true}")), "{\"saved\":[\"w1\"],\"untitled\":[\"w2\"]}");
    EXPECT_FALSE(file("w1")->isModified());
    EXPECT_EQ(media::probeFile(source).frames, 4900);

    const QString saved = filePath("sketch.wav");
    const QJsonObject answer = ok("save", QJsonObject{{"file", "w2"}, {"path", saved}, {"bits", 16}});
    EXPECT_EQ(answer.value("path").toString(), QDir::toNativeSeparators(saved));
    EXPECT_EQ(answer.value("name").toString().toStdString(), "sketch.wav");
    EXPECT_FALSE(answer.value("modified").toBool());
    EXPECT_EQ(answer.value("bits").toInt(), 16);
    const media::AudioFileInfo written = media::probeFile(saved);
    EXPECT_EQ(written.frames, 10);
    EXPECT_EQ(written.bitsPerSample, 16);

    const QByteArray before = test::readFileBytes(other);
    EXPECT_EQ(call("save", QJsonObject{{"file", "w2"}, {"path", other}}).message,
              QDir::toNativeSeparators(other) + " exists already: pass \"overwrite\": true to replace it.");
    EXPECT_EQ(test::readFileBytes(other), before);
    ok("save", QJsonObject{{"file", "w2"}, {"path", other}, {"overwrite", true}});
    EXPECT_EQ(media::probeFile(other).frames, 10);
    EXPECT_EQ(file("w2")->filePath(), other);
    // Its own file again needs no "overwrite".
    ok("save", QJsonObject{{"file", "w2"}, {"path", other}});
}

// A file decoded from A-law or mu-law is written again without loss of what it holds: WAV in
// its own codec (a save in place too, after an edit), FLAC as 16-bit PCM, the decoded samples
// of a convert bit for bit as ffmpeg decodes both files. The figures are against the 16-bit
// tone sox companded: its own signal-to-noise ratio is what every road must keep.
TEST_F(SavingTest, CompandedFilesKeepWhatTheyHold)
{
    if (!test::haveTool("sox") || !test::haveTool("ffmpeg") || !test::haveTool("ffprobe"))
        GTEST_SKIP() << "sox, ffmpeg or ffprobe is not installed";
    const auto decoded = [](const QString &path) {
        const QByteArray bytes = test::runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "f32le", "-"});
        std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
        return samples;
    };
    const auto codec = [](const QString &path) {
        return test::runTool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_fmt", "-of",
                                         "csv=p=0", path})
            .trimmed()
            .toStdString();
    };
    // 10 log10(signal / noise) of `got` against the tone times `gain`.
    const auto snrDb = [](const std::vector<float> &tone, const std::vector<float> &got, double gain) {
        double signal = 0.0;
        double noise = 0.0;
        for (size_t i = 0; i < tone.size() && i < got.size(); ++i) {
            signal += double(tone[i]) * tone[i] * gain * gain;
            noise += (double(got[i]) - gain * tone[i]) * (double(got[i]) - gain * tone[i]);
        }
        return got.size() == tone.size() && noise > 0.0 ? 10.0 * std::log10(signal / noise) : -1.0;
    };
    const QString tone = filePath("tone.wav");
    int code = -1;
    test::runTool("sox", {"-n", "-r", "8000", "-c", "1", "-b", "16", tone, "synth", "1", "sine", "997", "gain", "-40"},
                  &code);
    ASSERT_EQ(code, 0);
    const std::vector<float> toneSamples = decoded(tone);
    const double gain = std::pow(10.0, 0.1 / 20.0);

    struct Case {
        const char *name;
        const char *encoding; // sox's
        const char *codec;    // what ffprobe names in a WAV
    };
    const Case cases[] = {{"alaw", "a-law", "pcm_alaw,s16"}, {"mulaw", "u-law", "pcm_mulaw,s16"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString law = filePath(QStringLiteral("%1.wav").arg(QLatin1String(c.name)));
        test::runTool("sox", {tone, "-e", c.encoding, law}, &code);
        ASSERT_EQ(code, 0);
        const std::vector<float> lawSamples = decoded(law);
        const double own = snrDb(toneSamples, lawSamples, 1.0);
        EXPECT_GT(own, 25.0);

        const QJsonObject opened = ok("open_file", QJsonObject{{"path", law}});
        const QString handle = opened.value("handle").toString();
        EXPECT_EQ(opened.value("bits").toInt(), 16);
        const QString wav = filePath(QStringLiteral("%1-out.wav").arg(QLatin1String(c.name)));
        const QString flac = filePath(QStringLiteral("%1-out.flac").arg(QLatin1String(c.name)));
        ok("export_file", QJsonObject{{"file", handle}, {"path", wav}});
        ok("export_file", QJsonObject{{"file", handle}, {"path", flac}});
        EXPECT_EQ(codec(wav), c.codec);
        EXPECT_EQ(codec(flac), "flac,s16");
        EXPECT_EQ(decoded(wav), lawSamples);
        EXPECT_EQ(decoded(flac), lawSamples);
        // Unless the export asks for another sample type.
        const QString wide = filePath(QStringLiteral("%1-24.wav").arg(QLatin1String(c.name)));
        ok("export_file", QJsonObject{{"file", handle}, {"path", wide}, {"bits", 24}});
        EXPECT_EQ(codec(wide), "pcm_s24le,s32");
        EXPECT_EQ(decoded(wide), lawSamples);

        // A save in place after an edit keeps the file's codec and what its codec can hold.
        ok("edit", QJsonObject{{"file", handle}, {"op", "gain"}, {"gain_db", 0.1}});
        ok("save", QJsonObject{{"file", handle}});
        EXPECT_EQ(codec(law), c.codec);
        const double saved = snrDb(toneSamples, decoded(law), gain);
        EXPECT_GT(saved, own - 3.5) << "own " << own;
        std::printf("%s: own %.2f dB, WAV %.2f dB, FLAC %.2f dB, saved after +0.1 dB %.2f dB\n", c.name, own,
                    snrDb(toneSamples, decoded(wav), 1.0), snrDb(toneSamples, decoded(flac), 1.0), saved);
        ok("close", QJsonObject{{"file", handle}});
    }
}

// A session is saved as a session file, under its own name or a new one, and with
// "copy_media" its media are copied beside it and the session relinked to the copies.
TEST_F(SavingTest, SavingSessions)
{
    const QString take = makeWav("take.wav");
    services::SessionItem *item = newSessionWith(take);
    ASSERT_TRUE(item);

    const QString path = filePath("Song.cvaudio");
    const QJsonObject saved = ok("save", QJsonObject{{"path", path}});
    EXPECT_EQ(saved.value("path").toString(), QDir::toNativeSeparators(path));
    EXPECT_FALSE(saved.value("modified").toBool());
    EXPECT_TRUE(QFileInfo(path).isFile());
    ok("save", "{\"session\": \"s1\"}");

    const QString copy = filePath("out/Copy.cvaudio");
    QDir().mkpath(QFileInfo(copy).absolutePath());
    const QJsonObject collected = ok("save", QJsonObject{{"path", copy}, {"copy_media", true}});
    const QJsonArray listed = collected.value("media").toArray();
    ASSERT_EQ(listed.size(), 1);
    const QString copied = QDir::fromNativeSeparators(listed.at(0).toString());
    EXPECT_EQ(copied, QDir(filePath("out/Copy_Media")).filePath("take.wav"));
    EXPECT_EQ(test::readFileBytes(copied), test::readFileBytes(take));
}

// Saved in place with the undo-preserve limit at 0 MB: the file takes the edit, the
// history is cleared and the answer says so.
TEST_F(SavingTest, AFileLargerThanTheUndoLimitIsSavedInPlace)
{
    if (!test::haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    services().preferences()->setUndoPreserveLimitMb(0);
    const QString path = filePath("big2.wav");
    int code = -1;
    test::runTool("sox", {"-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "1", "sine", "440", "vol", "0.5"},
                  &code);
    ASSERT_EQ(code, 0);
    ok("open_file", QJsonObject{{"path", path}});
    ok("edit", R"({"op": "gain", "gain_db": -6})");
    const QJsonObject saved = ok("save");
    EXPECT_EQ(saved.value("notice").toString().toStdString(),
              "The undo history was cleared: the previous version of the file was too large to keep.");
    EXPECT_FALSE(saved.value("can_undo").toBool());
    EXPECT_FALSE(saved.value("modified").toBool());
    // Half scale less 6 dB, as sox measures the file.
    QByteArray stats;
    test::runTool("sox", {path, "-n", "stats"}, &code, &stats);
    const QByteArray peak = stats.mid(stats.indexOf("Pk lev dB") + 9).trimmed().split(' ').first();
    EXPECT_NEAR(peak.toDouble(), -12.04, 0.02) << stats.toStdString();
}

// An export to a format that holds no markers says so in the words a save uses; the file
// then has none. A format that holds them, or a range without any, says nothing.
TEST_F(SavingTest, AnExportWithoutItsMarkersSaysSo)
{
    ok("open_file", QJsonObject{{"path", makeWav("take.wav", 2, 48000, 4800)}});
    ok("markers", R"({"action": "add", "name": "a", "start": 100})");
    ok("markers", R"({"action": "add", "name": "b", "start": 200, "end": 400})");
    struct Case {
        const char *name;
        const char *range;
        const char *notice; // empty: none
    };
    model::WaveDocument *document = file("w1")->document();
    const int history = document->historyIndex();
    const Case cases[] = {
        {"m.flac", nullptr, "FLAC files cannot hold markers: the markers were not saved."},
        {"m.w64", nullptr, "Wave64 files cannot hold markers: the markers were not saved."},
        {"part.flac", "[1000, 2000]", ""},
        {"m.wav", nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject args{{"path", filePath(c.name)}};
        if (c.range)
            args.insert("range", QJsonDocument::fromJson(c.range).array());
        const QJsonObject answer = ok("export_file", args);
        EXPECT_EQ(answer.value("notice").toString().toStdString(), c.notice);
        EXPECT_EQ(answer.contains("notice"), *c.notice != 0);
    }
    EXPECT_EQ(document->historyIndex(), history);
    EXPECT_EQ(document->data()->markers.size(), 2);
    if (!test::haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed: the FLAC file's chapters were not read";
    int code = -1;
    const QByteArray chapters = test::runTool(
        "ffprobe", {"-v", "error", "-show_chapters", "-of", "json", filePath("m.flac")}, &code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(QJsonDocument::fromJson(chapters).object().value("chapters").toArray().isEmpty()) << chapters.toStdString();
}

// A session saved with its media that cannot be written where it is asked to go leaves the
// disk and the session as they were: no copy of a medium, no media folder, no step. A file
// of a newer version, or a link another user planted in a shared folder, is refused before
// anything is copied; a link into a folder that is not there fails the write once the media
// are copied, and the copies go again.
TEST_F(SavingTest, ARefusedSaveWithMediaLeavesNothing)
{
    const QString take = makeWav("take.wav");
    services::SessionItem *item = newSessionWith(take);
    ASSERT_TRUE(item);
    ok("save", QJsonObject{{"path", filePath("Song.cvaudio")}});

    // A folder anyone may write in, as /tmp is.
    const QString shared = filePath("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QByteArray newer = R"({"format": "cvaudio", "version": 99})";
    ASSERT_TRUE(test::writeFileBytes(shared + "/Newer.cvaudio", newer));
    ASSERT_TRUE(QFile::link(filePath("gone/Gone.cvaudio"), shared + "/Gone.cvaudio"));
    struct Case {
        const char *name;
        const char *message;
    };
    std::vector<Case> cases = {
        {"Newer", "The file was saved by a newer version of Wavelark and cannot be overwritten."},
        {"Gone", "The session could not be saved: Cannot write Gone.cvaudio: No such file or directory"},
    };
    // Only root can give a link away to another user.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_TRUE(test::writeFileBytes(filePath("theirs.txt"), "theirs"));
        ASSERT_TRUE(QFile::link(filePath("theirs.txt"), shared + "/S7.cvaudio"));
        ASSERT_EQ(::lchown(QFile::encodeName(shared + "/S7.cvaudio").constData(), 4242, 4242), 0);
        cases.push_back({"S7", "The session could not be saved: Cannot write S7.cvaudio: it is a link that another "
                               "user put in a shared folder."});
    }
    const QStringList disk = filesOnDisk();
    const QStringList history = item->session()->historyTexts();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QStringLiteral("%1/%2.cvaudio").arg(shared, c.name);
        const Result refused = call("save", QJsonObject{{"path", path}, {"copy_media", true}, {"overwrite", true}});
        EXPECT_FALSE(refused.ok());
        EXPECT_EQ(refused.message.toStdString(), c.message);
        EXPECT_EQ(filesOnDisk(), disk);
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("%1/%2_Media").arg(shared, c.name)));
        EXPECT_EQ(item->session()->historyTexts(), history);
        EXPECT_EQ(item->session()->data()->media.front().path, take);
        EXPECT_EQ(item->filePath(), filePath("Song.cvaudio"));
        EXPECT_FALSE(item->isModified());
    }
    EXPECT_EQ(test::readFileBytes(shared + "/Newer.cvaudio"), newer);
    if (!root)
        GTEST_SKIP() << "the planted link was not tried: only root can make a link that belongs to someone else";
}

// Closing: a modified item only with "discard"; its handle then finds nothing.
TEST_F(SavingTest, Closing)
{
    EXPECT_EQ(test::compact(ok("close", "{\"all\": true}")), "{\"closed\":[]}");
    EXPECT_EQ(call("close").message.toStdString(), "Nothing is open.");
    ok("open_file", QJsonObject{{"path", makeWav("a.wav")}});
    ok("new_session");
    ASSERT_TRUE(file("w1")->document()->insertSilence(0, 10));
    EXPECT_EQ(test::compact(ok("close", "{\"file\": \"w1\", \"discard\": true}")), "{\"closed\":[\"w1\"]}");
    EXPECT_EQ(call("save", "{\"file\": \"w1\"}").message.toStdString(),
              "There is no open audio file \"w1\" (list_open shows what is open).");
    ok("new_file");
    EXPECT_EQ(test::compact(ok("close", "{\"all\": true}")), "{\"closed\":[\"s1\",\"w2\"]}");
    EXPECT_TRUE(services().items().isEmpty());
}

// A format nobody writes is refused from what is known without a test encode: in a fresh
// process its refusal measures no encoder, where it once waited seconds for the probe of every
// one. (The MCP client test prints how soon the refusal comes.)
TEST(ExportRefusalDeathTest, AnUnknownFormatIsRefusedBeforeAnyEncoderIsMeasured)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int code = 2;
            {
                HeadlessSession session;
                if (session.call("new_file", test::jsonObject(R"({"name": "Blank", "sample_rate": 48000, "channel_count": 1})"))
                        .ok()
                    && session.call("generate", test::jsonObject(R"({"kind": "silence", "duration": 480})")).ok()) {
                    const HeadlessSession::Result refused =
                        session.call("export_file", QJsonObject{{"path", "/nowhere/a.xyz"}});
                    std::fprintf(stderr, "%s\n", qPrintable(refused.message));
                    std::fflush(stderr);
                    code = media::encoderProbeFilesWritten() == 0 ? 0 : 3;
                }
                // The session ends as the console's does: the folders it made in the test's home go,
                // and so does its record of them in the system's temporary folder, which the exit
                // below would leave behind, naming folders the test's end removes.
            }
            std::_Exit(code);
        },
        testing::ExitedWithCode(0), "^No export format is known for \"a\\.xyz\"\\. Give \"format\": one of wav, ");
}

// A lossless codec named beside a lossy default (ALAC in .m4a, whose first codec is AAC) gets
// the sample type of the codec written: 16-bit sources stay s16p, 24-bit and float sources
// become 24 bits in s32p, by every tool that writes audio; the samples come back as ffmpeg
// decodes the source, exactly for integer sources, within the 24-bit step for float ones.
TEST_F(SavingTest, ANamedLosslessCodecKeepsTheResolution)
{
    if (!test::haveTool("sox") || !test::haveTool("ffmpeg") || !test::haveTool("ffprobe"))
        GTEST_SKIP() << "sox, ffmpeg or ffprobe is not installed";
    const auto decoded = [](const QString &path) {
        const QByteArray bytes = test::runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "s32le", "-"});
        std::vector<int32_t> samples(size_t(bytes.size()) / sizeof(int32_t));
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(int32_t));
        return samples;
    };
    const auto decodedFloat = [](const QString &path) {
        const QByteArray bytes = test::runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "f32le", "-"});
        std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
        std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
        return samples;
    };
    const auto stream = [](const QString &path) {
        return test::runTool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_fmt,bits_per_raw_sample",
                                         "-of", "csv=p=0", path})
            .trimmed()
            .toStdString();
    };
    struct Source {
        const char *name;
        QStringList soxType; // the encoding sox writes
        std::string expected;
        int bits; // of the document saved to it
    };
    const Source sources[] = {{"s16", {"-b", "16"}, "alac,s16p,16", 16},
                              {"s24", {"-b", "24"}, "alac,s32p,24", 24},
                              {"f32", {"-e", "floating-point", "-b", "32"}, "alac,s32p,24", 24}};
    const char *tools[] = {"export_file", "save", "batch_process"};
    for (const Source &source : sources) {
        const QString in = filePath(QStringLiteral("%1.wav").arg(QLatin1String(source.name)));
        int code = -1;
        test::runTool("sox", QStringList{"-n", "-r", "48000", "-c", "2"} + source.soxType
                                 + QStringList{in, "synth", "0.2", "sine", "997", "sine", "1503", "gain", "-3"},
                      &code);
        ASSERT_EQ(code, 0);
        for (const char *tool : tools) {
            SCOPED_TRACE(std::string(source.name) + " " + tool);
            const QString stem = QStringLiteral("%1-%2").arg(QLatin1String(source.name), QLatin1String(tool));
            QString out = filePath(stem + ".m4a");
            const QJsonObject codec{{"format", "m4a"}, {"codec", "alac"}};
            if (QLatin1String(tool) == QLatin1String("batch_process")) {
                const QString folder = filePath(stem);
                QDir().mkpath(folder);
                QJsonObject args = codec;
                args.insert("files", in);
                args.insert("folder", folder);
                ok("batch_process", args);
                out = QDir(folder).filePath(QStringLiteral("%1.m4a").arg(QLatin1String(source.name)));
            } else {
                const QString handle = ok("open_file", QJsonObject{{"path", in}}).value("handle").toString();
                QJsonObject args = codec;
                args.insert("file", handle);
                args.insert("path", out);
                const QJsonObject written = ok(tool, args);
                if (QLatin1String(tool) == QLatin1String("save")) {
                    EXPECT_EQ(written.value("bits").toInt(), source.bits);
                }
                ok("close", QJsonObject{{"file", handle}, {"discard", true}});
            }
            EXPECT_EQ(stream(out), source.expected);
            if (source.soxType.contains("floating-point")) {
                const std::vector<float> want = decodedFloat(in);
                const std::vector<float> got = decodedFloat(out);
                ASSERT_EQ(got.size(), want.size());
                double largest = 0.0;
                for (size_t i = 0; i < got.size(); ++i)
                    largest = std::max(largest, std::abs(double(got[i]) - double(want[i])));
                // Rounded to 24 bits with triangular dither: at most two steps of 2^-23.
                EXPECT_LE(largest, 2.0 / 8388608.0);
            } else {
                const std::vector<int32_t> want = decoded(in);
                EXPECT_FALSE(want.empty());
                EXPECT_TRUE(decoded(out) == want);
            }
        }
    }
}
