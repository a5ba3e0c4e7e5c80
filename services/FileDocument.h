#pragma once

#include "media/AudioFileInfo.h"
#include "media/ExportSpec.h"
#include "media/ExportWriter.h"
#include "model/WaveData.h"
#include "model/WaveDocument.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace cv::services {

class BlockStoreImpl;
struct JobContext;

// A private, short-lived document of a file on disk that is not open as an item: batch
// processing and loudness matching load one per file through the session's block store,
// change it with document operations run in their job, and write it out. Belongs to the
// job thread that made it; touches no QObject of the services.
class FileDocument
{
public:
    // `cancelled` (may be null) is the job's cancel flag.
    explicit FileDocument(BlockStoreImpl *store, const std::atomic<bool> *cancelled = nullptr);
    // Deletes the document, then retries the block store's failed file deletions. The
    // document of a cancelled job goes on the store's removal thread with the audio it
    // rendered, so the cancel is answered without waiting for that to be freed.
    ~FileDocument();
    FileDocument(const FileDocument &) = delete;
    FileDocument &operator=(const FileDocument &) = delete;

    // Imports the file as the document's first state; false with the import's message.
    bool load(const QString &path, QString *error);
    // Writes the whole document with the spec completed from the source when its format is
    // empty, the document's markers as cues and, when the spec has no text tags, the
    // document's tags; creates the target's folder. The context's cancel flag stops it; the
    // side file of a cancelled write goes on the store's removal thread.
    media::WriteResult exportTo(const QString &path, const media::ExportSpec &spec,
                                const std::function<void(double)> &progress, JobContext *context);

    BlockStoreImpl *store() const { return m_store; }
    model::WaveDocument *document() const { return m_document.get(); }
    const media::AudioFileInfo &source() const { return m_source; }

private:
    BlockStoreImpl *m_store;
    const std::atomic<bool> *m_cancelled;
    std::unique_ptr<model::WaveDocument> m_document;
    media::AudioFileInfo m_source;
};

// Export settings that name a format stay as they are, but for a sample type left open
// (SampleNone): that becomes the one the format gets for this source from a name with its
// suffix, as a save or convert would write it. Settings that name no format get the format
// and codec of the source file (WAV for lossy sources), its further chunks and, when they
// carry none of their own, its broadcast information; their sample type stays, unless left
// open: then it is the source's (for lossy sources 32-bit float for float documents, else
// the document's bit depth). Rate, channels, bit rate, dither and the rest stay as given.
media::ExportSpec completeExportSpec(const model::WaveData &state, const media::AudioFileInfo &source,
                                     media::ExportSpec spec);
// The first extension of an export format that lists one, else the format id itself.
QString formatExtension(const QString &format);

} // namespace cv::services
