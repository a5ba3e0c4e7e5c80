/*
 * Collects samples of any append size into one planar chunk in memory and writes the chunk out
 * whenever it is full. open puts down a provisional header, append fills m_chunk, and finish
 * writes the last partial chunk and then replaces the header. m_held counts the frames waiting in
 * the chunk, and m_failed blocks further appends after a failed chunk write.
 */
#include "media/BlockFileWriter.h"

#include "media/AtomicWrite.h"
#include "media/BlockFile.h"
#include "media/NativeFile.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace cv::media {

namespace {

// Reads the file's current error, so it has to be called before discard closes and removes the
// file.
QString deviceFailure(const QFile &file)
{
    return QCoreApplication::translate("cv::media", "Cannot write %1: %2")
        .arg(QFileInfo(file.fileName()).fileName(), file.errorString());
}

} // namespace

BlockFileWriter::~BlockFileWriter()
{
    // finish closes the file on success, so only an unfinished one is still open here and gets
    // deleted.
    if (m_file.isOpen())
        discard();
}

bool BlockFileWriter::open(const QString &path, int channels, int sampleRate, QString *error)
{
    if (m_file.isOpen())
        discard();
    if (channels < 1 || channels > detail::kBlockMaxChannels) {
        if (error)
            *error = QCoreApplication::translate("cv::media", "Blocks have 1 to 8 channels.");
        return false;
    }
    m_channels = channels;
    m_sampleRate = sampleRate;
    m_framesWritten = 0;
    m_held = 0;
    m_failed = false;
    m_chunk.assign(static_cast<size_t>(channels) * detail::kBlockChunkFrames, 0.0f);

    if (!checkInPlaceTarget(path, error))
        return false;
    m_file.setFileName(path);
    const bool opened = openEmptied(m_file);
    // The provisional header reserves the first 64 bytes, so chunks can follow before the frame
    // count is known.
    if (!opened || !writeFully(m_file, detail::blockHeader(channels, sampleRate, 0, false))) {
        if (error)
            *error = deviceFailure(m_file);
        // Only a file that was really opened is removed; one that could not be opened is left
        // alone.
        if (opened)
            discard();
        return false;
    }
    return true;
}

bool BlockFileWriter::writeChunk()
{
    // The size is always that of a full chunk, 131072 bytes for 2 channels, however few frames are
    // held.
    const qint64 bytes = qint64(m_chunk.size() * sizeof(float));
    if (!writeFully(m_file, reinterpret_cast<const char *>(m_chunk.data()), bytes)) {
        m_failed = true;
        return false;
    }
    // Zeroing makes the padding of a later partial chunk silent instead of repeating old samples:
    // after 20000 frames, 3616 are held and 12768 stay zero.
    std::fill(m_chunk.begin(), m_chunk.end(), 0.0f);
    m_held = 0;
    return true;
}

bool BlockFileWriter::append(const float *const *channels, core::Frames frames)
{
    if (!m_file.isOpen() || m_failed)
        return false;
    core::Frames taken = 0;
    while (taken < frames) {
        // Takes no more than the chunk has room for. Of two appends of 10000 frames, the second is
        // split into 6384, which fill the chunk, and 3616.
        const core::Frames n = std::min(frames - taken, core::Frames(detail::kBlockChunkFrames) - m_held);
        for (int c = 0; c < m_channels; ++c)
            std::copy(channels[c] + taken, channels[c] + taken + n,
                      m_chunk.data() + size_t(c) * detail::kBlockChunkFrames + size_t(m_held));
        taken += n;
        m_held += n;
        m_framesWritten += n;
        // Writing as soon as the chunk is full leaves room for at least one frame on the next
        // turn, so the loop always advances.
        if (m_held == detail::kBlockChunkFrames && !writeChunk())
            return false;
    }
    return true;
}

bool BlockFileWriter::append(const core::AudioBuffer &buffer)
{
    if (buffer.channels != m_channels)
        return false;
    std::vector<const float *> pointers(static_cast<size_t>(m_channels));
    for (int c = 0; c < m_channels; ++c)
        pointers[size_t(c)] = buffer.channel(c);
    return append(pointers.data(), buffer.frames);
}

bool BlockFileWriter::finish(QString *error)
{
    if (!m_file.isOpen())
        return false;
    // With nothing held, no chunk is written, so a length that is an exact multiple of 16384 gains
    // no empty chunk.
    bool ok = !m_failed && (m_held == 0 || writeChunk());
    if (ok) {
        // The complete flag goes in only after all chunks were written. m_framesWritten leaves out
        // the padding, so readers learn the true length.
        ok = m_file.seek(0)
             && writeFully(m_file, detail::blockHeader(m_channels, m_sampleRate, m_framesWritten, true))
             && m_file.flush();
    }
    if (ok) {
        m_file.close();
        // close() returns nothing, so a failure in it can only be seen in the file's error state.
        ok = m_file.error() == QFileDevice::NoError;
        if (ok)
            return true;
    }
    if (error)
        *error = deviceFailure(m_file);
    discard();
    return false;
}

void BlockFileWriter::discard()
{
    if (m_file.isOpen())
        m_file.close();
    // The name is empty before the first open and after abandon; then there is nothing to delete.
    if (!m_file.fileName().isEmpty())
        m_file.remove();
    m_held = 0;
    m_failed = false;
}

void BlockFileWriter::abandon()
{
    if (m_file.isOpen())
        m_file.close();
    // Forgetting the name keeps a later discard from deleting the abandoned file.
    m_file.setFileName(QString());
    m_held = 0;
    m_failed = false;
}

} // namespace cv::media
