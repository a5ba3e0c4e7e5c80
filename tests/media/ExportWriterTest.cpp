#include "FfmpegFixtures.h"

#include "media/AudioReader.h"
#include "media/EncoderProbe.h"
#include "media/ExportWriter.h"
#include "media/NativeFile.h"
#include "media/PcmLayout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/PipeReader.h"
#include "support/Signals.h"

#include <cmath>
#include <limits>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cv;
using namespace cv::media;
using namespace cv::test;

namespace {

// Planar samples held in memory, for feeding the export writer.
class BufferSource final : public core::AudioSource
{
public:
    BufferSource(int rate, std::vector<std::vector<float>> channels)
        : m_rate(rate)
        , m_channels(std::move(channels))
    {
    }
    int sampleRate() const override { return m_rate; }
    int channelCount() const override { return int(m_channels.size()); }
    core::Frames frameCount() const override { return core::Frames(m_channels[0].size()); }
    QString errorString() const override { return {}; }
    bool read(core::Frames start, core::Frames frames, float *const *out) override
    {
        for (size_t c = 0; c < m_channels.size(); ++c)
            for (core::Frames j = 0; j < frames; ++j) {
                const core::Frames i = start + j;
                out[c][j] = i >= 0 && i < frameCount() ? m_channels[c][size_t(i)] : 0.0f;
            }
        return true;
    }

private:
    int m_rate;
    std::vector<std::vector<float>> m_channels;
};

// Two tones on a grid of `bits`-bit steps, so a lossless codec must give them back exactly.
std::vector<std::vector<float>> gridTones(int64_t frames, int bits, int rate)
{
    const double scale = std::ldexp(1.0, bits - 1);
    std::vector<std::vector<float>> out(2, std::vector<float>(size_t(frames)));
    for (int64_t j = 0; j < frames; ++j) {
        const double t = double(j) / rate;
        out[0][size_t(j)] = float(std::round(0.6 * std::sin(2 * M_PI * 440 * t) * scale) / scale);
        out[1][size_t(j)] = float(std::round(0.3 * std::sin(2 * M_PI * 1234.5 * t) * scale) / scale);
    }
    return out;
}

} // namespace

// Lossless exports decode, through our reader and through ffmpeg, to exactly the frames and
// samples written.
TEST(ExportWriter, LosslessExportsDecodeExactly)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    struct Case {
        const char *format;
        const char *codec;
        SampleType type;
        int bits; // grid of the test signal; 0 = any float
        const char *file;
    };
    const Case cases[] = {
        {"flac", "", SampleS16, 16, "a.flac"},   {"flac", "flac", SampleS24, 24, "b.flac"},
        {"m4a", "alac", SampleS16, 16, "c.m4a"}, {"m4a", "alac", SampleS24, 24, "d.m4a"},
        {"wv", "", SampleS16, 16, "e.wv"},       {"wv", "wavpack", SampleF32, 0, "f.wv"},
    };
    QTemporaryDir dir;
    const int rate = 44100;
    const int64_t frames = 100003; // not a multiple of any frame size
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        auto samples = gridTones(frames, c.bits ? c.bits : 24, rate);
        if (!c.bits)
            samples[0][77] = 0.123456789f; // off every integer grid
        BufferSource source(rate, samples);
        ExportSpec spec;
        spec.format = QString::fromLatin1(c.format);
        spec.codec = QString::fromLatin1(c.codec);
        spec.sampleFormat = c.type;
        spec.metadata.title = QStringLiteral("Title");
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        const WriteResult r = writeAudioFileNow(source, 0, frames, spec, path, {}, nullptr, false);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(r.frames, frames);
        EXPECT_EQ(r.fileSize, QFileInfo(path).size());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(QStringLiteral(".~")).size(), 0);

        QString error;
        auto reader = openSource(path, {}, &error);
        ASSERT_NE(reader, nullptr) << error.toStdString();
        ASSERT_EQ(reader->frameCount(), frames);
        EXPECT_EQ(reader->info().metadata.title, "Title");
        bool ok = false;
        const auto got = readRange(*reader, 0, frames, &ok);
        ASSERT_TRUE(ok);
        const auto reference = ffmpegDecode(path, 2);
        ASSERT_EQ(int64_t(reference[0].size()), frames);
        for (size_t ch = 0; ch < 2; ++ch)
            for (int64_t j = 0; j < frames; ++j) {
                ASSERT_EQ(got[ch][size_t(j)], samples[ch][size_t(j)]) << ch << " " << j;
                ASSERT_EQ(reference[ch][size_t(j)], samples[ch][size_t(j)]) << ch << " " << j;
            }
    }
}

// Requests that cannot be written are refused before anything touches the target.
TEST(ExportWriter, RefusesBadRequests)
{
    QTemporaryDir dir;
    BufferSource source(44100, gridTones(1000, 16, 44100));
    struct Case {
        const char *name;
        void (*change)(ExportSpec &);
        QString target;
        QString message;
    };
    const QString ok = dir.filePath(QStringLiteral("out.x"));
    const Case cases[] = {
        {"upper-case id", [](ExportSpec &s) { s.format = QStringLiteral("WAV"); }, ok, "Unknown file format \"WAV\"."},
        {"codec not in row", [](ExportSpec &s) { s.format = QStringLiteral("m4a"); s.codec = QStringLiteral("mp3"); }, ok,
         "MPEG-4 Audio files cannot hold mp3 audio."},
        {"flac float", [](ExportSpec &s) { s.format = QStringLiteral("flac"); s.sampleFormat = SampleF32; }, ok,
         "FLAC does not support 32-bit float."},
        {"aiff a-law", [](ExportSpec &s) { s.format = QStringLiteral("aiff"); s.sampleFormat = SampleALaw; }, ok,
         "AIFF does not support A-law."},
        {"nine channels", [](ExportSpec &s) { s.channels = 9; }, ok, "Files can have 1 to 8 channels."},
        {"rate too low", [](ExportSpec &s) { s.sampleRate = 7999; }, ok,
         "The sample rate must be between 8,000 and 192,000 Hz."},
        {"no folder", [](ExportSpec &) {}, dir.filePath(QStringLiteral("none/out.wav")),
         "The folder " + QDir::toNativeSeparators(dir.filePath(QStringLiteral("none"))) + " does not exist."},
        // Muxers that write other files than the one named are not offered.
        {"segmenter", [](ExportSpec &s) { s.format = QStringLiteral("segment"); s.codec = QStringLiteral("flac"); s.anyFfmpegFormat = true; }, ok,
         "The segment file format is not available."},
        {"null output", [](ExportSpec &s) { s.format = QStringLiteral("null"); s.codec = QStringLiteral("flac"); s.anyFfmpegFormat = true; }, ok,
         "The null file format is not available."},
        {"video encoder", [](ExportSpec &s) { s.format = QStringLiteral("matroska"); s.codec = QStringLiteral("mpeg4"); s.anyFfmpegFormat = true; }, ok,
         "The mpeg4 encoder is not available."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExportSpec spec;
        c.change(spec);
        const WriteResult r = writeAudioFileNow(source, 0, 1000, spec, c.target, {}, nullptr, false);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message.toStdString(), c.message.toStdString());
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }
}

// Samples that are not finite or lie far beyond full scale (decoded from a damaged float
// file) reach every writer: each format writes them without a signal, a lossy encoder gets
// them made safe, and the float formats keep what they can store.
TEST(ExportWriter, HostileFloatSamplesThroughEveryWriter)
{
    QTemporaryDir dir;
    constexpr int kRate = 48000;
    constexpr int64_t kFrames = 4800;
    constexpr int64_t kAt = 1000;
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char *name;
        float value;
    } values[] = {{"NaN", std::numeric_limits<float>::quiet_NaN()}, {"+Inf", inf}, {"-Inf", -inf},
                  {"1e10", 1e10f}, {"1e15", -1e15f}, {"1e20", 1e20f}, {"1e30", 1e30f}};
    int encodedCases = 0;
    for (const FormatDef &row : formatTable()) {
        for (const CodecDef &codec : row.codecs) {
            // Every integer PCM type quantises through one path: 16-bit stands for them.
            QList<SampleType> types = codec.sampleTypes;
            if (row.kind != FormatKind::Encoded)
                types.removeIf([](SampleType t) { return t != SampleS16 && !isFloat(t); });
            if (types.isEmpty())
                types = {SampleS16};
            if (row.kind == FormatKind::Encoded
                && encoderSupport(row.id, codec.id, kRate, 2) != EncoderSupport::Works)
                continue;
            for (SampleType type : std::as_const(types)) {
                for (const auto &v : values) {
                    SCOPED_TRACE(QStringLiteral("%1 %2 %3 %4").arg(row.id, codec.id, sampleTypeName(type), QLatin1String(v.name)).toStdString());
                    std::vector<std::vector<float>> samples(2, std::vector<float>(size_t(kFrames)));
                    for (int64_t j = 0; j < kFrames; ++j)
                        samples[0][size_t(j)] = samples[1][size_t(j)] = float(0.5 * std::sin(2 * M_PI * 440 * j / kRate));
                    samples[0][size_t(kAt)] = v.value;
                    BufferSource source(kRate, samples);
                    ExportSpec spec;
                    spec.format = row.id;
                    spec.codec = codec.id;
                    spec.sampleFormat = type;
                    const QString target = dir.filePath(QStringLiteral("out.") + row.extensions.front());
                    const WriteResult written = writeAudioFile(source, 0, kFrames, spec, target);
                    ASSERT_TRUE(written.ok) << written.message.toStdString();
                    const bool keepsFloat = isFloat(type) && (row.kind != FormatKind::Encoded || !codec.lossy);
                    // Clipped where the value could not be kept: to full scale, or to a lossy
                    // encoder's bound.
                    EXPECT_EQ(written.clippedSamples, v.value == v.value && !keepsFloat ? 1 : 0);
                    if (row.kind == FormatKind::Encoded)
                        ++encodedCases;

                    QString error;
                    const std::unique_ptr<AudioReader> back = openSource(target, RateRequest{0, 2}, &error);
                    ASSERT_TRUE(back) << error.toStdString();
                    const int64_t frames = back->frameCount();
                    std::vector<std::vector<float>> read(2, std::vector<float>(size_t(frames)));
                    float *pointers[2] = {read[0].data(), read[1].data()};
                    ASSERT_TRUE(back->read(0, frames, pointers));
                    if (keepsFloat && frames == kFrames) {
                        // A float file holds the very value (NaN as NaN), and the other channel is untouched.
                        const float got = read[0][size_t(kAt)];
                        EXPECT_TRUE(v.value == v.value ? got == v.value : got != got) << got;
                        EXPECT_EQ(read[1][size_t(kAt)], samples[1][size_t(kAt)]);
                    } else {
                        // What an encoder or an integer format gives back is finite, and it carries
                        // the tone on in the channel that held no hostile sample.
                        double energy = 0.0;
                        for (int64_t j = 0; j < frames; ++j) {
                            ASSERT_TRUE(std::isfinite(read[0][size_t(j)]) && std::isfinite(read[1][size_t(j)])) << j;
                            energy += double(read[1][size_t(j)]) * read[1][size_t(j)];
                        }
                        EXPECT_NEAR(std::sqrt(energy / double(kFrames)), 0.5 / std::sqrt(2.0), 0.05);
                    }
                }
            }
        }
    }
    // MP3, the encoder that aborted the program, and AAC, which never returned, must be among them.
    EXPECT_TRUE(encoderSupport(QStringLiteral("mp3"), QStringLiteral("mp3"), kRate, 2) == EncoderSupport::Works);
    EXPECT_TRUE(encoderSupport(QStringLiteral("m4a"), QStringLiteral("aac"), kRate, 2) == EncoderSupport::Works);
    EXPECT_GT(encodedCases, 0);
}

// A cancelled export leaves the old target as it was and no side file behind; a free FFmpeg
// muxer and encoder that write one file work.
TEST(ExportWriter, CancelKeepsTargetAndFreeFormatWrites)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("keep.flac"));
    ASSERT_TRUE(writeBytes(target, "old"));
    BufferSource source(48000, gridTones(200000, 16, 48000));
    std::atomic<bool> cancel{false};
    ExportSpec spec;
    spec.format = QStringLiteral("flac");
    int calls = 0;
    const WriteResult r = writeAudioFileNow(
        source, 0, 200000, spec, target,
        [&](double) {
            if (++calls == 2)
                cancel = true;
        },
        &cancel, false);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.message, "Cancelled.");
    EXPECT_EQ(readBytes(target), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    ExportSpec free;
    free.format = QStringLiteral("au");
    free.codec = QStringLiteral("pcm_s16be");
    free.anyFfmpegFormat = true;
    const QString mka = dir.filePath(QStringLiteral("free.au"));
    const WriteResult w = writeAudioFileNow(source, 1000, 50000, free, mka, {}, nullptr, false);
    ASSERT_TRUE(w.ok) << w.message.toStdString();
    auto reader = openSource(mka, {});
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->frameCount(), 50000);
}

// Targets that are not plain files: a link stays a link and the file it leads to gets the
// export, a named pipe receives the file's bytes, a folder is refused; a file that merely has
// a side file's name is left alone.
TEST(ExportWriter, TargetsThatAreNotPlainFiles)
{
    QTemporaryDir dir;
    BufferSource source(44100, gridTones(5000, 16, 44100));
    ExportSpec spec;
    const QString plain = dir.filePath(QStringLiteral("plain.wav"));
    ASSERT_TRUE(writeAudioFileNow(source, 0, 5000, spec, plain, {}, nullptr, false).ok);
    const QByteArray expected = readBytes(plain);

    const QString lookalike = dir.filePath(QStringLiteral(".~deadbeef.plain.wav"));
    ASSERT_TRUE(writeBytes(lookalike, "the user's"));
    ASSERT_TRUE(writeBytes(dir.filePath(QStringLiteral("real.wav")), "old"));
    ASSERT_TRUE(QFile::link(QStringLiteral("real.wav"), dir.filePath(QStringLiteral("link.wav"))));
    WriteResult r = writeAudioFileNow(source, 0, 5000, spec, dir.filePath(QStringLiteral("link.wav")), {}, nullptr, false);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("link.wav"))).isSymLink());
    EXPECT_EQ(readBytes(dir.filePath(QStringLiteral("real.wav"))), expected);
    EXPECT_EQ(readBytes(lookalike), "the user's");

    const QString fifo = dir.filePath(QStringLiteral("pipe.wav"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    {
        test::PipeReader reader(fifo);
        r = writeAudioFileNow(source, 0, 5000, spec, fifo, {}, nullptr, false);
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(reader.take(10000), expected);
    }
    EXPECT_TRUE(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    // Nobody reads: refused before a sample is rendered, not left waiting for a reader.
    {
        test::PipeReader late(fifo, 15000);
        r = writeAudioFileNow(source, 0, 5000, spec, fifo, {}, nullptr, false);
        late.cancel();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "Cannot write pipe.wav: no program is reading from this pipe.");
        EXPECT_FALSE(late.opened());
    }

    QDir(dir.path()).mkdir(QStringLiteral("folder.wav"));
    r = writeAudioFileNow(source, 0, 5000, spec, dir.filePath(QStringLiteral("folder.wav")), {}, nullptr, false);
    EXPECT_EQ(r.message, "Cannot write folder.wav: it is a folder, not a file.");
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("folder.wav"))).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".~*")}, QDir::AllEntries | QDir::Hidden),
              QStringList{QFileInfo(lookalike).fileName()});
}

// A source's chunks are carried into the written WAV only when they were read whole: one cut
// short by the end of the file, or a list whose type or sub-chunks do not fit it, would make
// the new file one that other programs refuse (ffmpeg: "too short LIST tag").
TEST(ExportWriter, OnlyWholeChunksOfTheSourceAreCarried)
{
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    QTemporaryDir dir;
    BufferSource source(48000, gridTones(4800, 16, 48000));
    const QByteArray info = "INFO" + riffChunk("ICMT", QByteArray("hi\0", 3));
    struct Case {
        const char *name;
        QByteArray trailer;
        QList<QByteArray> carried;
    };
    const Case cases[] = {
        {"a list whose size leaves no room for its type", riffChunk("LIST", "INF"), {"iXML"}},
        {"a sub-chunk running past its list", riffChunk("LIST", "INFO" + QByteArray("ICMT") + le32(100) + "abcd"), {"iXML"}},
        {"stray bytes after the sub-chunks", riffChunk("LIST", info + "zz"), {"iXML"}},
        {"a chunk cut short by the end of the file", riffChunk("note", "0123456789", 1000, false), {"iXML"}},
        {"a whole list", riffChunk("LIST", info), {"iXML", "LIST"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString from = dir.filePath(QStringLiteral("from.wav"));
        ASSERT_TRUE(writeBytes(from, riffFile(riffChunk("fmt ", fmtBody(1, 2, 48000, 16)) + riffChunk("iXML", "<a/>")
                                              + riffChunk("data", QByteArray(4 * 4800, '\0')) + c.trailer)));
        ExportSpec spec;
        spec.chunkSource = from;
        const QString to = dir.filePath(QStringLiteral("to.wav"));
        const WriteResult written = writeAudioFileNow(source, 0, 4800, spec, to, {}, nullptr, false);
        ASSERT_TRUE(written.ok) << written.message.toStdString();

        NativeFile file;
        ASSERT_TRUE(file.open(to));
        PcmLayout layout;
        ASSERT_TRUE(readPcmLayout(file, layout));
        QList<QByteArray> ids;
        for (const ChunkRecord &chunk : layout.chunks)
            if (!isStructuralChunk(chunk.id))
                ids.append(chunk.id);
        EXPECT_EQ(ids, c.carried);
        int code = -1;
        QByteArray err;
        runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), to}, &code, &err);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(err.toStdString(), "");
    }
}

// Failures name the file the user gave, never the hidden side file, and keep the system's
// reason: a disk that fills up partway says so, whichever writer was at work.
TEST(ExportWriter, WriteFailuresNameTheFileAndKeepTheReason)
{
    QTemporaryDir dir;
    const int rate = 48000;
    BufferSource source(rate, {test::whiteNoise(2 * rate, -6.0, 1), test::whiteNoise(2 * rate, -6.0, 2)});
    struct Case {
        const char *format;
        QString path;
        QString message;
    };
    // Without write permission (root has it everywhere but in /sys).
    QString locked = dir.filePath(QStringLiteral("locked"));
    QDir(dir.path()).mkdir(QStringLiteral("locked"));
    ::chmod(QFile::encodeName(locked).constData(), 0555);
    if (::geteuid() == 0)
        locked = QStringLiteral("/sys");
    const Case refused[] = {
        {"wav", locked + "/in.wav", "Cannot write in.wav: Permission denied"},
        {"flac", locked + "/in.flac", "Cannot write in.flac: Permission denied"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.path.toStdString());
        ExportSpec spec;
        spec.format = QString::fromLatin1(c.format);
        EXPECT_EQ(writeAudioFileNow(source, 0, 2 * rate, spec, c.path, {}, nullptr, false).message, c.message);
    }

    // A limit on the file size stops writes partway with the system's reason, as a full disk
    // does: short writes first, then a failing one, whether the writer or its thread meets it
    // (ten seconds are written a piece at a time on the writer's thread).
    const Case partway[] = {
        {"wav", dir.filePath(QStringLiteral("out.wav")), "Cannot write out.wav: File too large"},
        {"aiff", dir.filePath(QStringLiteral("out.aif")), "Cannot write out.aif: File too large"},
        {"flac", dir.filePath(QStringLiteral("out.flac")), "Cannot write out.flac: File too large"},
    };
    std::vector<QString> messages;
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    BufferSource longer(rate, {test::whiteNoise(10 * rate, -6.0, 3), test::whiteNoise(10 * rate, -6.0, 4)});
    for (const Case &c : partway) {
        ExportSpec spec;
        spec.format = QString::fromLatin1(c.format);
        messages.push_back(writeAudioFileNow(longer, 0, 10 * rate, spec, c.path, {}, nullptr, false).message);
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);
    for (size_t i = 0; i < std::size(partway); ++i) {
        SCOPED_TRACE(partway[i].format);
        EXPECT_EQ(messages[i], partway[i].message);
        EXPECT_FALSE(QFileInfo::exists(partway[i].path));
    }
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral(".~*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

// The probed list holds every row that works with this FFmpeg, and an MP3 export through it
// decodes to the written length.
TEST(EncoderProbe, ListsWorkingFormatsAndMp3IsExact)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const QList<ExportFormat> formats = exportFormats();
    QStringList ids;
    for (const ExportFormat &f : formats) {
        QStringList codecs;
        for (const ExportCodec &c : f.codecs) {
            codecs << c.id;
            EXPECT_FALSE(c.channelCounts.isEmpty()) << c.id.toStdString();
            if (!c.lossy)
                EXPECT_TRUE(c.exactLength) << c.id.toStdString();
            else
                EXPECT_FALSE(c.bitRates.isEmpty()) << c.id.toStdString();
        }
        ids << f.id + "(" + codecs.join(',') + ")";
    }
    std::printf("exportFormats: %s\n", qPrintable(ids.join(' ')));
    for (const char *expected : {"wav(pcm)", "rf64(pcm)", "w64(pcm)", "aiff(pcm)", "flac(flac)", "m4a(aac,alac)", "mp3(mp3)",
                                 "wv(wavpack)", "ac3(ac3)"})
        EXPECT_TRUE(ids.contains(QString::fromLatin1(expected))) << expected;
    EXPECT_EQ(formatForExtension("WAV"), "wav");
    EXPECT_EQ(formatForExtension("aif"), "aiff");
    EXPECT_EQ(formatForExtension("rf64"), "rf64");
    EXPECT_EQ(formatForExtension("ogg"), "");

    QTemporaryDir dir;
    const int64_t frames = 44100 * 3 + 17;
    BufferSource source(44100, gridTones(frames, 16, 44100));
    ExportSpec spec;
    spec.format = QStringLiteral("mp3");
    const QString path = dir.filePath(QStringLiteral("out.mp3"));
    const WriteResult r = writeAudioFile(source, 0, frames, spec, path);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    if (mp3Delay(44100) >= 0) {
        EXPECT_EQ(int64_t(ffmpegDecode(path, 2)[0].size()), frames);
        auto reader = openSource(path, {});
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->frameCount(), frames);
    }
}
