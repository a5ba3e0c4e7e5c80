/*
 * Holds the fixed table of writable formats and the rounding of a requested bit rate to one that
 * MP3 or AC-3 can write. The table is put together on first use and the same list is handed out by
 * reference afterwards. Writers look a row up by its id and take its first codec when none is
 * named, so the order of codecs inside a row decides a default. The rounding uses its own rate
 * lists, not those of the table.
 */
#include "media/ExportSpec.h"

#include <array>
#include <cstdlib>

namespace cv::media {

namespace {

QList<FormatDef> buildTable()
{
    // One definition serves the wav, rf64 and w64 rows, so a sample type added here is offered by
    // all three.
    const CodecDef wavPcm{QStringLiteral("pcm"), QStringLiteral("PCM"), {}, false,
                          {SampleS16, SampleS24, SampleS32, SampleF32, SampleF64, SampleU8, SampleALaw, SampleMuLaw},
                          {}, 0};
    // Has no A-law or mu-law, so an AIFF export asking for either is refused by the sample type
    // check in writeAudioFileNow().
    const CodecDef aiffPcm{QStringLiteral("pcm"), QStringLiteral("PCM"), {}, false,
                           {SampleS16, SampleS24, SampleS32, SampleF32, SampleF64, SampleU8}, {}, 0};
    const CodecDef flac{QStringLiteral("flac"), QStringLiteral("FLAC"), "flac", false, {SampleS16, SampleS24}, {}, 0};
    // A lossy codec lists bit rates and leaves the sample types empty; the writer checks sample
    // types only for codecs that are not lossy.
    const CodecDef aac{QStringLiteral("aac"), QStringLiteral("AAC"), "aac", true, {},
                       {64000, 96000, 128000, 160000, 192000, 256000, 320000}, 192000};
    const CodecDef alac{QStringLiteral("alac"), QStringLiteral("Apple Lossless"), "alac", false,
                        {SampleS16, SampleS24}, {}, 0};
    // The MP3 encoder present in FFmpeg builds on this platform.
    const CodecDef mp3{QStringLiteral("mp3"), QStringLiteral("MP3"), "libmp3lame", true, {},
                       {96000, 128000, 160000, 192000, 256000, 320000}, 192000};
    const CodecDef wavpack{QStringLiteral("wavpack"), QStringLiteral("WavPack"), "wavpack", false,
                           {SampleS16, SampleS24, SampleF32}, {}, 0};
    const CodecDef ac3{QStringLiteral("ac3"), QStringLiteral("AC-3"), "ac3", true, {},
                       {96000, 128000, 192000, 256000, 384000, 448000, 640000}, 192000};

    auto row = [](const char *id, const char *label, QStringList extensions, FormatKind kind, QByteArray muxer,
                  QList<CodecDef> codecs, bool metadata, bool markers, bool bext) {
        FormatDef f;
        f.id = QString::fromLatin1(id);
        f.label = QString::fromLatin1(label);
        f.extensions = std::move(extensions);
        f.kind = kind;
        f.muxer = std::move(muxer);
        f.codecs = std::move(codecs);
        f.supportsMetadata = metadata;
        f.supportsMarkers = markers;
        f.supportsBroadcastInfo = bext;
        return f;
    };
    using L = QStringList;
    // The muxer is empty for the kinds written without FFmpeg. In the m4a row AAC stands before
    // ALAC, so an m4a export that names no codec is lossy.
    return {
        row("wav", "WAV", L{"wav"}, FormatKind::Wav, {}, {wavPcm}, true, true, true),
        row("rf64", "RF64 (WAV above 4 GB)", L{"rf64", "wav"}, FormatKind::Rf64, {}, {wavPcm}, true, true, true),
        row("w64", "Wave64", L{"w64"}, FormatKind::Wave64, {}, {wavPcm}, false, false, false),
        row("aiff", "AIFF", L{"aiff", "aif"}, FormatKind::Aiff, {}, {aiffPcm}, true, true, false),
        row("flac", "FLAC", L{"flac"}, FormatKind::Encoded, "flac", {flac}, true, false, false),
        row("m4a", "MPEG-4 Audio", L{"m4a"}, FormatKind::Encoded, "ipod", {aac, alac}, true, false, false),
        row("mp3", "MP3", L{"mp3"}, FormatKind::Encoded, "mp3", {mp3}, true, false, false),
        row("wv", "WavPack", L{"wv"}, FormatKind::Encoded, "wv", {wavpack}, true, false, false),
        row("ac3", "Dolby Digital (AC-3)", L{"ac3"}, FormatKind::Encoded, "ac3", {ac3}, false, false, false),
    };
}

} // namespace

int32_t writtenBitRate(const QString &codec, int sampleRate, int32_t bitRate)
{
    // The MPEG audio bit-rate tables in kbit/s: MPEG-1 Layer III from 32 kHz, MPEG-2 from 16 kHz,
    // MPEG-2.5 below; AC-3's table, which its encoder halves for each halving of the rate.
    static const std::array<int32_t, 14> mpeg1{32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const std::array<int32_t, 14> mpeg2{8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const std::array<int32_t, 8> mpeg25{8, 16, 24, 32, 40, 48, 56, 64};
    static const std::array<int32_t, 19> ac3{32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                             192, 224, 256, 320, 384, 448, 512, 576, 640};
    const auto nearest = [bitRate](const auto &table, int shift) {
        int32_t best = 0;
        for (const int32_t kbps : table) {
            // All AC-3 entries divide by 4, so the shift loses nothing: 640 becomes 320 at shift 1
            // and 160 at shift 2.
            const int32_t rate = (kbps >> shift) * 1000;
            // The strict comparison keeps the earlier, lower rate on a tie: 144000 lies 16000 from
            // both 128000 and 160000 and gives 128000. The 64-bit difference cannot overflow for
            // an extreme request.
            if (best == 0 || std::abs(int64_t(rate) - bitRate) < std::abs(int64_t(best) - bitRate))
                best = rate;
        }
        return best;
    };
    // The sample rate caps the result: 192000 asked for at 12000 Hz comes back as 64000.
    if (codec == QLatin1String("mp3"))
        return sampleRate >= 32000 ? nearest(mpeg1, 0) : sampleRate >= 16000 ? nearest(mpeg2, 0) : nearest(mpeg25, 0);
    if (codec == QLatin1String("ac3"))
        return nearest(ac3, sampleRate >= 32000 ? 0 : sampleRate >= 16000 ? 1 : 2);
    return bitRate;
}

const QList<FormatDef> &formatTable()
{
    // A function-local static: built once, also when several threads ask first.
    static const QList<FormatDef> table = buildTable();
    // Rows never move, so a caller may keep a pointer to one, as writeAudioFileNow() does.
    return table;
}

} // namespace cv::media
