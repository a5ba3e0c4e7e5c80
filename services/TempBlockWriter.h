#pragma once

#include "core/AudioBuffer.h"
#include "core/Progress.h"
#include "core/Types.h"
#include "media/BlockFileWriter.h"
#include "media/PeakData.h"

#include <QString>

#include <memory>
#include <vector>

namespace cv::services {

class BlockStoreImpl;

// Writes rendered audio into a new temporary block file of the block store, then registers
// it as a block. The block's peaks are built from the audio as it passes, so the finished
// file is never read back for them. A writer that is never finished hands its file to the
// store's removal thread, so a render that fails or is cancelled leaves nothing behind and
// does not wait for it to be freed. One per render, on its thread.
class TempBlockWriter
{
public:
    TempBlockWriter(BlockStoreImpl *store, int channels, int sampleRate);
    ~TempBlockWriter();
    TempBlockWriter(const TempBlockWriter &) = delete;
    TempBlockWriter &operator=(const TempBlockWriter &) = delete;

    bool isOpen() const { return m_open; }
    // Why the file could not be made or written: its path in the temporary folder and the
    // system's reason (a full disk, a folder that cannot be written).
    QString errorString() const;
    // Appends frames [offset, offset + frames) of every channel of a planar buffer with the
    // writer's channel count; false on a write error.
    bool write(const core::AudioBuffer &buffer, core::Frames offset, core::Frames frames);
    bool writeBuffer(const core::AudioBuffer &buffer);
    // Closes the file and adopts it as a temporary block; fills `peaks` (when given) with
    // the block's complete peaks. The block id, or 0 with the reason, or with none when
    // `progress` (may be empty), told the fraction of the peaks done, answered false: the
    // peaks of an hour take a good part of a second to finish on a loaded machine.
    core::Id finish(std::shared_ptr<media::PeakData> *peaks, QString *error, const core::ProgressFn &progress = {});

private:
    BlockStoreImpl *m_store;
    media::BlockFileWriter m_writer;
    QString m_path;
    QString m_error;
    int m_channels = 0;
    bool m_open = false;
    bool m_finished = false;
    std::vector<const float *> m_pointers;
    media::PeakAccumulator m_peaks;
};

} // namespace cv::services
