/*
 * Helpers shared by the commands for opening an input, reporting why reading failed and writing
 * decoded audio as raw floats. Openers and readers hand their reasons to fail(), while
 * writeInterleavedFloat() returns its reason through error and leaves the reporting to its caller.
 */
#include "Measure.h"

#include "core/ReadAheadSource.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace cv::measure {

int failReading(const core::AudioSource &reader, const QString &fallback)
{
    const QString why = reader.errorString();
    return fail(why.isEmpty() ? fallback : why);
}

std::unique_ptr<media::AudioReader> openInput(const QString &path, const media::RateRequest &request)
{
    QString error;
    std::unique_ptr<media::AudioReader> reader = media::openSource(path, request, &error);
    if (!reader)
        fail(error);
    return reader;
}

// Neither begins nor commits out: the caller does the first before and the second after a true
// return. On false some blocks may already have been written.
bool writeInterleavedFloat(media::AudioReader &file, media::AtomicWrite &out, qint64 block, QString *error, qint64 *readNs)
{
    // Decoded on a second core while the blocks before are written, as the export writer does.
    core::ReadAheadSource reader(file);
    const int channels = reader.channelCount();
    std::vector<float> planar(static_cast<size_t>(block) * size_t(channels));
    std::vector<float> interleaved(planar.size());
    std::vector<float *> ptrs(static_cast<size_t>(channels));
    // Channels lie block samples apart in planar, and stay so for a shorter last block, where only
    // the first n samples of each are used.
    for (int c = 0; c < channels; ++c)
        ptrs[size_t(c)] = planar.data() + size_t(c) * size_t(block);
    const qint64 frames = reader.frameCount();
    QElapsedTimer timer;
    timer.start();
    for (qint64 at = 0; at < frames; at += block) {
        const qint64 n = std::min(block, frames - at);
        const qint64 before = timer.nsecsElapsed();
        if (!reader.read(at, n, ptrs.data())) {
            *error = reader.errorString();
            return false;
        }
        // Adds to the caller's value and does not reset it, so it must start at 0. With reading
        // ahead, this is the time spent waiting in read().
        if (readNs)
            *readNs += timer.nsecsElapsed() - before;
        // Frame j of channel c goes to j * channels + c: in stereo, frame 3 of channel 1 lands at
        // index 7.
        for (qint64 j = 0; j < n; ++j)
            for (int c = 0; c < channels; ++c)
                interleaved[size_t(j * channels + c)] = ptrs[size_t(c)][j];
        const qint64 bytes = n * channels * qint64(sizeof(float));
        if (!out.write(reinterpret_cast<const char *>(interleaved.data()), bytes, error))
            return false;
    }
    return true;
}

} // namespace cv::measure
