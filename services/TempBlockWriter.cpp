/*
 * Streams rendered audio into a temporary file and turns that file into a block of the store. The
 * constructor opens the file, write() feeds the same samples to the file and to the peak
 * accumulator, and finish() closes the file, completes the peaks and has the store adopt it. An
 * open writer on which finish() was not called gives its file up in the destructor.
 */
#include "services/TempBlockWriter.h"

#include "services/BlockStoreImpl.h"
#include "services/ServiceText.h"

#include <QDir>
#include <QFile>

namespace cv::services {

TempBlockWriter::TempBlockWriter(BlockStoreImpl *store, int channels, int sampleRate)
    : m_store(store), m_channels(channels), m_pointers(size_t(std::max(0, channels))), m_peaks(channels, sampleRate)
{
    m_path = store ? store->newBlockPath(QStringLiteral(".cvblk")) : QString();
    if (m_path.isEmpty() && store)
        m_error = store->tempFolderError();
    // Without a store the path stays empty, so m_open being true also means that m_store can be
    // used.
    m_open = !m_path.isEmpty() && m_writer.open(m_path, channels, sampleRate, &m_error);
}

TempBlockWriter::~TempBlockWriter()
{
    if (!m_open || m_finished)
        return;
    // A cancelled render leaves up to gigabytes here: the job ends, and its cancel is
    // answered, without waiting for them to be freed.
    m_writer.abandon();
    m_store->removeFileLater(m_path);
}

bool TempBlockWriter::write(const core::AudioBuffer &buffer, core::Frames offset, core::Frames frames)
{
    if (!m_open || buffer.channels != m_channels || offset < 0 || offset + frames > buffer.frames)
        return false;
    if (frames <= 0)
        return true;
    for (int c = 0; c < m_channels; ++c)
        m_pointers[size_t(c)] = buffer.channel(c) + offset;
    if (!m_writer.append(m_pointers.data(), frames))
        return false;
    // Added only after the append succeeded, so the peaks do not count frames the file refused.
    m_peaks.add(m_pointers.data(), frames);
    return true;
}

QString TempBlockWriter::errorString() const
{
    if (m_path.isEmpty())
        return m_error.isEmpty() ? serviceText("The temporary audio file could not be created.") : m_error;
    const QString reason = m_writer.errorString();
    return serviceText("The temporary audio file %1 could not be written: %2")
        .arg(QDir::toNativeSeparators(m_path), reason.isEmpty() ? m_error : reason);
}

bool TempBlockWriter::writeBuffer(const core::AudioBuffer &buffer)
{
    return write(buffer, 0, buffer.frames);
}

core::Id TempBlockWriter::finish(std::shared_ptr<media::PeakData> *peaks, QString *error,
                                 const core::ProgressFn &progress)
{
    if (!m_open) {
        if (error)
            *error = m_error.isEmpty() ? serviceText("The temporary audio file could not be created.") : m_error;
        return 0;
    }
    m_finished = true;
    if (!m_writer.finish(error))
        return 0;
    std::shared_ptr<media::PeakData> finished;
    if (peaks && !(finished = m_peaks.finish(progress))) {
        // Id 0 with an empty error tells the caller that the peaks were stopped through progress,
        // not that something failed.
        if (error)
            error->clear();
        m_store->removeFileLater(m_path);
        return 0;
    }
    const core::Id id = m_store->adoptBlockFile(m_path, BlockKind::Temp, error);
    if (id == 0) {
        QFile::remove(m_path); // a file the store would not take is nobody's
        return 0;
    }
    // Handed over only once the store has adopted the file, so a failed call leaves the caller's
    // pointer as it was.
    if (peaks)
        *peaks = std::move(finished);
    return id;
}

} // namespace cv::services
