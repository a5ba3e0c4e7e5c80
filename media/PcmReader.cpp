/*
 * Reads ranges of frames from a PCM file and delivers them as floats, one buffer per channel. open
 * takes the sample format from the header through readPcmLayout, openRaw takes it from the
 * caller's settings; both leave it in the same members and describe the file through fillFileInfo.
 * read then turns frame numbers into byte offsets from m_dataOffset and decodes piece by piece.
 * One of the two opens must have succeeded before read is called. Calls to read share m_bytes and
 * m_error, so they must not overlap on one reader.
 */
#include "media/PcmReader.h"

#include "media/SampleCoding.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace cv::media {

namespace {

QString pcmReaderText(const char *text)
{
    return QCoreApplication::translate("cv::media", text);
}

// Frames decoded per positioned read: large enough to amortise the call, small enough
// for the byte buffer to stay in cache.
constexpr int64_t kPieceFrames = 32768;

} // namespace

void statFile(const QString &path, AudioFileInfo &info)
{
    const QFileInfo fileInfo(path);
    info.path = path;
    // A missing file gets size 0 and a null date, which also clears values left in a reused info.
    info.fileSize = fileInfo.exists() ? fileInfo.size() : 0;
    info.modified = fileInfo.exists() ? fileInfo.lastModified() : QDateTime();
}

// Marks the info as valid without looking at layout.readable, so callers pass only layouts they
// have accepted.
void fillFileInfo(const QString &path, const PcmLayout &layout, AudioFileInfo &info)
{
    statFile(path, info);
    switch (layout.container) {
    case ContainerWav:
        info.format = QStringLiteral("wav");
        info.formatName = QStringLiteral("WAV");
        break;
    case ContainerRf64:
        info.format = QStringLiteral("rf64");
        info.formatName = QStringLiteral("RF64 (WAV above 4 GB)");
        break;
    case ContainerW64:
        info.format = QStringLiteral("w64");
        info.formatName = QStringLiteral("Sony Wave64");
        break;
    case ContainerAiff:
        info.format = QStringLiteral("aiff");
        info.formatName = QStringLiteral("AIFF");
        break;
    case ContainerAifc:
        info.format = QStringLiteral("aifc");
        info.formatName = QStringLiteral("AIFF-C");
        break;
    default:
        // No container: the format names are left for the caller, and openRaw sets its own.
        break;
    }
    info.codec = pcmCodecName(layout.sampleType, layout.bigEndian);
    info.sampleTypeName = sampleTypeName(layout.sampleType);
    info.frames = layout.frames;
    info.framesExact = true;
    info.lengthFromFileSize = layout.lengthFromFileSize;
    info.promisedFrames = layout.promisedFrames;
    info.sampleRate = layout.sampleRate;
    info.channels = layout.channels;
    info.layout = core::fromChannelCount(layout.channels);
    info.channelMask = layout.channelMask;
    info.sampleType = layout.sampleType;
    // Shows the meaningful bits, 24 for 24-bit samples in 32-bit slots, while the bit rate below
    // counts the stored width.
    info.bitsPerSample = layout.validBits >= 1 ? layout.validBits : bitsPerSample(layout.sampleType);
    info.bitRate = int64_t(layout.sampleRate) * (bitsPerSample(layout.sampleType) / 8 * layout.channels) * 8;
    info.lossy = isCompanded(layout.sampleType);
    info.directPcm = true;
    info.metadata = layout.metadata;
    info.broadcast = layout.broadcast;
    info.markers = layout.markers;
    info.valid = true;
}

// *opened tells a file that could not be opened from one that was opened but refused. The members
// describing the samples are set on success alone.
bool PcmReader::open(const QString &path, QString *error, PcmLayout *seen, bool *opened)
{
    if (opened)
        *opened = false;
    if (!m_file.open(path, error))
        return false;
    if (opened)
        *opened = true;
    PcmLayout layout;
    const bool recognised = readPcmLayout(m_file, layout);
    // Copied before the result is judged, so a caller can look at a refused layout too, for
    // instance its codingUnsupported.
    if (seen)
        *seen = layout;
    if (recognised && layout.readable) {
        m_sampleType = layout.sampleType;
        m_bigEndian = layout.bigEndian;
        m_channels = layout.channels;
        m_sampleRate = layout.sampleRate;
        m_validBits = layout.validBits;
        m_channelMask = layout.channelMask;
        m_dataOffset = layout.dataOffset;
        m_dataSize = layout.dataSize;
        m_frames = layout.frames;
        fillFileInfo(path, layout, m_info);
        return true;
    }
    if (error) {
        *error = !layout.error.isEmpty() ? layout.error
                                         : pcmReaderText("%1 is not a PCM audio file.").arg(QFileInfo(path).fileName());
    }
    // A refused file is not kept open.
    m_file.close();
    return false;
}

bool PcmReader::openRaw(const QString &path, const RawPcmFormat &format, QString *error)
{
    const int bits = bitsPerSample(format.sampleType);
    // Checked before the file is touched. Refusing channels below 1 and types without a width also
    // keeps bytesPerFrame above 0 for the division further down.
    if (format.channels < 1 || format.channels > 8 || format.sampleRate < kMinSampleRate
        || format.sampleRate > kMaxSampleRate || bits <= 0 || format.headerBytes < 0) {
        if (error)
            *error = pcmReaderText("The raw audio settings are not valid.");
        return false;
    }
    if (!m_file.open(path, error))
        return false;
    m_sampleType = format.sampleType;
    m_bigEndian = format.bigEndian;
    m_channels = format.channels;
    m_sampleRate = format.sampleRate;
    m_validBits = bits;
    m_channelMask = 0;
    m_dataOffset = format.headerBytes;
    const int64_t bytesPerFrame = int64_t(bits / 8) * format.channels;
    // A header longer than the file gives 0 frames, and a partial last frame is dropped: 1044
    // bytes with a 44-byte header in 16-bit stereo make 250 frames.
    m_frames = std::max<int64_t>(m_file.size() - format.headerBytes, 0) / bytesPerFrame;
    m_dataSize = m_frames * bytesPerFrame;

    PcmLayout layout;
    layout.sampleType = m_sampleType;
    layout.bigEndian = m_bigEndian;
    layout.channels = m_channels;
    layout.sampleRate = m_sampleRate;
    layout.validBits = m_validBits;
    layout.dataOffset = m_dataOffset;
    layout.dataSize = m_dataSize;
    layout.frames = m_frames;
    fillFileInfo(path, layout, m_info);
    // Has to follow fillFileInfo, which knows no container here and leaves both names unset.
    m_info.format = QStringLiteral("raw");
    m_info.formatName = pcmReaderText("Raw PCM");
    return true;
}

// Each channel buffer must have room for `frames` values. Frames before 0 or past the end of the
// audio come out as silence and are no error; false means that the file gave less than its layout
// promised.
bool PcmReader::read(core::Frames start, core::Frames frames, float *const *channels)
{
    if (frames <= 0)
        return true;
    // A request such as "from here to the maximum" may overflow the sum, so its end is capped.
    core::Frames requestEnd;
    if (__builtin_add_overflow(start, frames, &requestEnd))
        requestEnd = std::numeric_limits<core::Frames>::max();
    const int64_t end = std::min<int64_t>(requestEnd, m_frames);
    const int64_t first = std::max<int64_t>(start, 0);
    // Silences the whole request first; decoding then overwrites the part that exists. For start
    // -10 and 30 frames of a long file, first is 0 and end is 20.
    if (start < 0 || requestEnd > m_frames || first >= end) {
        for (int c = 0; c < m_channels; ++c)
            std::fill_n(channels[c], size_t(frames), 0.0f);
        if (first >= end)
            return true;
    }

    const int64_t bytesPerFrame = int64_t(bitsPerSample(m_sampleType) / 8) * m_channels;
    // The buffer only grows and is kept between calls, so steady reading does not allocate again.
    const size_t need = size_t(std::min<int64_t>(end - first, kPieceFrames) * bytesPerFrame);
    if (m_bytes.size() < need)
        m_bytes.resize(need);

    // Eight is the channel limit that both opens enforce.
    float *pointers[8];
    bool ok = true;
    for (int64_t f = first; f < end; f += kPieceFrames) {
        const int64_t n = std::min<int64_t>(kPieceFrames, end - f);
        const int64_t want = n * bytesPerFrame;
        const int64_t got = m_file.readAt(m_dataOffset + f * bytesPerFrame, m_bytes.data(), want);
        // A failed read counts as 0 frames, and a frame read in part is not decoded.
        const int64_t whole = got > 0 ? got / bytesPerFrame : 0;
        // Offsets are relative to the request: with start -10, file frame 0 lands at index 10.
        for (int c = 0; c < m_channels; ++c)
            pointers[c] = channels[c] + (f - start);
        decodeSamples(m_bytes.data(), m_sampleType, m_bigEndian, m_channels, whole, pointers);
        // The missing rest of the piece becomes silence, since m_bytes may still hold older data
        // there. The loop goes on, so later pieces that can be read are still delivered.
        if (got < want) {
            ok = false;
            m_error = pcmReaderText("Cannot read %1.").arg(QFileInfo(m_file.path()).fileName());
            for (int c = 0; c < m_channels; ++c)
                std::fill(pointers[c] + whole, pointers[c] + n, 0.0f);
        }
    }
    return ok;
}

} // namespace cv::media
