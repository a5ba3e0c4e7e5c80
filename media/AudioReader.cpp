#include "media/AudioReader.h"

#include "media/ByteIo.h"
#include "media/FfReader.h"
#include "media/FfStreamInfo.h"
#include "media/NativeFile.h"
#include "media/PcmLayout.h"
#include "media/PcmReader.h"
#include "media/ResamplingSource.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace cv::media {

namespace {

// Files that the PCM reader does not take go to FFmpeg. When FFmpeg cannot read them either,
// a container we recognised says best what is wrong with it, unless what we could not read is
// a coding FFmpeg knows: then FFmpeg's reason is the real one.
QString unreadableText(const QString &ffmpegError, const PcmLayout &layout, bool recognised)
{
    if (!recognised || layout.error.isEmpty())
        return ffmpegError;
    if (layout.codingUnsupported) {
        const bool aiff = layout.container == ContainerAiff || layout.container == ContainerAifc;
        const QByteArray &type = layout.compressionType;
        const uint32_t tag = aiff ? (type.size() == 4 ? bytes::le32(bytes::data(type)) : 0) : uint16_t(layout.formatTag);
        if (detail::decodesContainerTag(aiff ? "aiff" : layout.container == ContainerW64 ? "w64" : "wav", tag))
            return ffmpegError;
    }
    return layout.error;
}

// A reader presented at another rate. info() still describes the file: its rate and
// length are the file's, not the converted ones.
class ResampledReader final : public AudioReader
{
public:
    ResampledReader(std::unique_ptr<AudioReader> inner, const RateRequest &request)
        : m_inner(std::move(inner))
        , m_info(m_inner->info())
        , m_source(m_inner.get(), request.sampleRate, request.quality)
    {
    }

    int sampleRate() const override { return m_source.sampleRate(); }
    int channelCount() const override { return m_source.channelCount(); }
    core::Frames frameCount() const override { return m_source.frameCount(); }
    bool read(core::Frames start, core::Frames frames, float *const *channels) override
    {
        return m_source.read(start, frames, channels);
    }
    QString errorString() const override
    {
        // The converter's own refusal (rates out of range) when the file had nothing to say.
        const QString inner = m_inner->errorString();
        return inner.isEmpty() ? m_source.errorString() : inner;
    }
    const AudioFileInfo &info() const override { return m_info; }

private:
    // Declared before the converter, so the converter that borrows it goes first.
    std::unique_ptr<AudioReader> m_inner;
    AudioFileInfo m_info;
    ResamplingSource m_source;
};

std::unique_ptr<AudioReader> wrapForRate(std::unique_ptr<AudioReader> reader, const RateRequest &request)
{
    if (!reader || request.sampleRate < 1 || request.sampleRate == reader->sampleRate())
        return reader;
    return std::make_unique<ResampledReader>(std::move(reader), request);
}

} // namespace

namespace {

// FFmpeg's long names of the PCM codecs the files read here hold, so that describing a
// WAV or AIFF file does not load FFmpeg only to name its samples.
QString pcmCodecLongName(const QString &codec)
{
    static const std::pair<const char *, const char *> names[] = {
        {"pcm_u8", "PCM unsigned 8-bit"},
        {"pcm_s8", "PCM signed 8-bit"},
        {"pcm_s16le", "PCM signed 16-bit little-endian"},
        {"pcm_s16be", "PCM signed 16-bit big-endian"},
        {"pcm_s24le", "PCM signed 24-bit little-endian"},
        {"pcm_s24be", "PCM signed 24-bit big-endian"},
        {"pcm_s32le", "PCM signed 32-bit little-endian"},
        {"pcm_s32be", "PCM signed 32-bit big-endian"},
        {"pcm_f32le", "PCM 32-bit floating point little-endian"},
        {"pcm_f32be", "PCM 32-bit floating point big-endian"},
        {"pcm_f64le", "PCM 64-bit floating point little-endian"},
        {"pcm_f64be", "PCM 64-bit floating point big-endian"},
        {"pcm_alaw", "PCM A-law / G.711 A-law"},
        {"pcm_mulaw", "PCM mu-law / G.711 mu-law"},
    };
    for (const auto &[id, name] : names)
        if (codec == QLatin1String(id))
            return QString::fromLatin1(name);
    return QString();
}

} // namespace

QString endsEarlyNotice(const AudioFileInfo &info)
{
    if (info.promisedFrames <= info.frames || info.sampleRate < 1)
        return QString();
    const auto seconds = [&](core::Frames frames) {
        return QString::number(double(frames) / info.sampleRate, 'f', 3);
    };
    return QCoreApplication::translate("cv::media",
                                       "%1 ends early: its header promises %2 s (%3 frames), the audio stops at %4 s "
                                       "(%5 frames).")
        .arg(QFileInfo(info.path).fileName(), seconds(info.promisedFrames), QString::number(info.promisedFrames),
             seconds(info.frames), QString::number(info.frames));
}

QString codecLongName(const QString &codec)
{
    if (codec.isEmpty())
        return codec;
    QString name = pcmCodecLongName(codec);
    if (name.isEmpty())
        name = detail::codecLongName(codec);
    return name.isEmpty() ? codec : name;
}

QString pcmCodecName(SampleType type, bool bigEndian)
{
    switch (type) {
    case SampleU8:
        return QStringLiteral("pcm_u8");
    case SampleS8:
        return QStringLiteral("pcm_s8");
    case SampleS16:
        return bigEndian ? QStringLiteral("pcm_s16be") : QStringLiteral("pcm_s16le");
    case SampleS24:
        return bigEndian ? QStringLiteral("pcm_s24be") : QStringLiteral("pcm_s24le");
    case SampleS32:
        return bigEndian ? QStringLiteral("pcm_s32be") : QStringLiteral("pcm_s32le");
    case SampleF32:
        return bigEndian ? QStringLiteral("pcm_f32be") : QStringLiteral("pcm_f32le");
    case SampleF64:
        return bigEndian ? QStringLiteral("pcm_f64be") : QStringLiteral("pcm_f64le");
    case SampleALaw:
        return QStringLiteral("pcm_alaw");
    case SampleMuLaw:
        return QStringLiteral("pcm_mulaw");
    default:
        return QString();
    }
}

std::unique_ptr<AudioReader> openSource(const QString &path, const RateRequest &request, QString *error)
{
    if (const QString problem = inputPathError(path); !problem.isEmpty()) {
        if (error)
            *error = problem;
        return nullptr;
    }
    // One open of the file reads it as PCM or finds it is none: on a slow disk each open of
    // a medium costs as much as its reading.
    PcmLayout layout;
    bool opened = false;
    auto pcmReader = std::make_unique<PcmReader>();
    QString pcmError;
    if (pcmReader->open(path, &pcmError, &layout, &opened))
        return wrapForRate(std::move(pcmReader), request);
    const bool recognised = opened && layout.container != ContainerNone;
    QString ffmpegError;
    std::unique_ptr<AudioReader> reader = detail::openFfReader(path, &ffmpegError);
    if (!reader) {
        if (error)
            *error = unreadableText(ffmpegError, layout, recognised);
        return nullptr;
    }
    return wrapForRate(std::move(reader), request);
}

AudioFileInfo probeFile(const QString &path)
{
    AudioFileInfo info;
    statFile(path, info);
    if (const QString problem = inputPathError(path); !problem.isEmpty()) {
        info.error = problem;
        return info;
    }
    NativeFile file;
    QString openError;
    if (!file.open(path, &openError)) {
        info.error = openError;
        return info;
    }
    PcmLayout layout;
    const bool recognised = readPcmLayout(file, layout);
    file.close();
    if (recognised && layout.readable) {
        fillFileInfo(path, layout, info);
        return info;
    }
    detail::probeWithFfmpeg(path, info);
    if (info.valid) {
        if (layout.container == ContainerWav || layout.container == ContainerRf64) {
            if (!layout.markers.isEmpty())
                info.markers = layout.markers;
            if (layout.broadcast.present)
                info.broadcast = layout.broadcast;
        }
        return info;
    }
    info.error = unreadableText(info.error, layout, recognised);
    return info;
}

std::unique_ptr<AudioReader> openRawSource(const QString &path, const RawPcmFormat &format,
                                           const RateRequest &request, QString *error)
{
    auto reader = std::make_unique<PcmReader>();
    if (!reader->openRaw(path, format, error))
        return nullptr;
    return wrapForRate(std::move(reader), request);
}

} // namespace cv::media
