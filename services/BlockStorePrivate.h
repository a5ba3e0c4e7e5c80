#pragma once

// Private to the services library: the block store's record of one block, shared by the
// store's table code and its descriptor code.

#include "core/Types.h"
#include "media/AudioReader.h"
#include "services/BlockStoreImpl.h"
#include "services/FileStamp.h"

#include <QString>

namespace cv::services::detail {

struct BlockEntry {
    core::Id id = 0;
    BlockKind kind = BlockKind::File;
    core::Frames frames = 0;
    int channels = 0;
    int sampleRate = 0;
    QString path; // cleaned absolute
    int useCount = 0;
    bool owned = false; // the store deletes the file with the block
    bool raw = false;
    bool blockFile = false;
    media::RawPcmFormat rawFormat;
    QString originalPath; // the path an imported file is indexed under; empty for others
    qint64 fileSize = 0;  // of an owned file
    // The file as it was when a block of a file the store does not own was made.
    FileStamp stamp;
};

// The name descriptors carry: "file", "raw", "preserved", "temp" or "recording".
QString kindName(const BlockEntry &entry);
QString blockStoreText(const char *text);
QString changedSinceEditsText(const QString &path);

} // namespace cv::services::detail
