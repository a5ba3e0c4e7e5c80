#pragma once

#include "core/AudioSource.h"
#include "core/Types.h"

#include <QString>

#include <memory>

namespace cv::model {

// What a store tells about one stored block. A block the store does not know
// has id 0 and no frames, channels or rate.
struct BlockInfo {
    core::Id id = 0;
    // How the store keeps the block; the model only reads kind 3 as silence.
    int kind = 0;
    core::Frames frames = 0;
    int channels = 0;
    int sampleRate = 0;
    QString path;
};

// Stored audio blocks named by id (0 never names a block). Uses are counted:
// a block lives while any use is held, and the store may drop it and its
// storage when the last use is released. retain and release of an unknown id
// do nothing.
//
// Every operation may be called from any thread: readers open blocks on worker
// threads, and a reader that holds uses of the blocks it reads (BlockLease) may
// give them back on the thread it finishes on. The store guards its own tables.
class BlockStore
{
public:
    virtual ~BlockStore() = default;
    virtual BlockInfo info(core::Id block) const = 0;
    // A reader over the block's channels from its frame 0, or null when the block cannot be opened.
    virtual std::unique_ptr<core::AudioSource> open(core::Id block) const = 0;
    // The same, with why it cannot be opened in `error`: the file the block reads and the
    // reason, in the user's terms. Stores that cannot tell leave `error` empty.
    virtual std::unique_ptr<core::AudioSource> open(core::Id block, QString *error) const
    {
        Q_UNUSED(error);
        return open(block);
    }
    virtual void retain(core::Id block) = 0;
    virtual void release(core::Id block) = 0;
};

} // namespace cv::model
