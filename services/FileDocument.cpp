#include "services/FileDocument.h"

#include "media/EncoderProbe.h"
#include "model/DocumentSource.h"
#include "services/AtomicFile.h"
#include "services/BlockStoreImpl.h"
#include "services/ExportSettings.h"
#include "services/ImportedAudio.h"
#include "services/JobQueue.h"

#include <QDir>
#include <QFileInfo>


namespace cv::services {

namespace {

// A lossy codec, or 8-bit companded PCM: saving in its own format would lose more.
bool isLossySource(const media::AudioFileInfo &source)
{
    return source.lossy || media::isCompanded(source.sampleType);
}

bool fileHasTextTags(const model::Metadata &m)
{
    return !(m.title.isEmpty() && m.artist.isEmpty() && m.album.isEmpty() && m.track.isEmpty() && m.year.isEmpty()
             && m.genre.isEmpty() && m.comment.isEmpty());
}

bool hasBroadcastInfo(const media::BroadcastInfo &info)
{
    return !(info == media::BroadcastInfo());
}

} // namespace

FileDocument::FileDocument(BlockStoreImpl *store, const std::atomic<bool> *cancelled)
    : m_store(store), m_cancelled(cancelled)
{
}

FileDocument::~FileDocument()
{
    if (m_document && m_store && m_cancelled && m_cancelled->load()) {
        // No thread then delivers events to it, so the removal thread may delete it.
        m_document->moveToThread(nullptr);
        // Held by the task alone, so the last reference, and the deletion, is the task's.
        m_store->releaseLater([document = std::shared_ptr<model::WaveDocument>(m_document.release())]() mutable {
            document.reset();
        });
    }
    m_document.reset();
    if (m_store)
        m_store->removePendingFiles();
}

bool FileDocument::load(const QString &path, QString *error)
{
    const core::Id block = m_store->importFile(path, error, &m_source);
    if (block == 0)
        return false;
    if (!documentRateFits(m_store->info(block), path, error)) {
        m_store->remove(block);
        return false;
    }
    m_document = std::make_unique<model::WaveDocument>();
    m_document->setBlockStore(m_store);
    m_document->reset(waveDataFromImport(m_store->info(block), m_source), QString());
    return true;
}

media::WriteResult FileDocument::exportTo(const QString &path, const media::ExportSpec &spec,
                                          const std::function<void(double)> &progress, JobContext *context)
{
    const std::shared_ptr<const model::WaveData> state = m_document->data();
    media::ExportSpec completed = completeExportSpec(*state, m_source, spec);
    const core::Frames length = state->length();
    completed.markers = markersToCues(state->markers, {0, length});
    if (!fileHasTextTags(completed.metadata))
        completed.metadata = state->metadata;
    // Refused here or not, the writer gives the message of a refused way.
    makeFoldersOnTheWay(path);
    model::DocumentSource source(state, m_store);
    const media::CommitCheck mayCommit = context ? media::CommitCheck([context] { return context->mayCommit(); })
                                                 : media::CommitCheck();
    return media::writeAudioFile(source, 0, source.frameCount(), completed, path, progress,
                                 context ? &context->cancelled : nullptr,
                                 m_store ? m_store->laterRelease() : media::ReleaseLater(), mayCommit);
}

media::ExportSpec completeExportSpec(const model::WaveData &state, const media::AudioFileInfo &source,
                                     media::ExportSpec spec)
{
    if (!spec.format.isEmpty()) {
        // One batch holds sources of different types, so each gets its own, for the codec written.
        if (spec.sampleFormat == media::SampleNone)
            spec.sampleFormat = specForCodec(state, source, spec.format, spec.codec, 0).sampleFormat;
        return spec;
    }
    // A sample type asked for is written in the source's own format or not at all: where
    // that format cannot hold it, the writer refuses in its own words.
    const bool typeOpen = spec.sampleFormat == media::SampleNone;
    const bool lossy = isLossySource(source);
    const media::ExportSpec derived = lossy ? media::ExportSpec() : specForPath(state, source, source.path, 0);
    if (lossy || derived.format.isEmpty()) {
        spec.format = QStringLiteral("wav");
        spec.codec.clear();
        const media::SampleType integer = media::sampleTypeForBits(state.bitDepth);
        if (typeOpen)
            spec.sampleFormat = state.floatSamples ? media::SampleF32
                                                   : integer != media::SampleNone ? integer : media::SampleS24;
        return spec;
    }
    spec.format = derived.format;
    spec.codec = derived.codec;
    if (typeOpen)
        spec.sampleFormat = derived.sampleFormat;
    spec.chunkSource = derived.chunkSource;
    if (!hasBroadcastInfo(spec.broadcast))
        spec.broadcast = derived.broadcast;
    return spec;
}

QString formatExtension(const QString &format)
{
    // A format's extensions do not depend on which encoders work here, so the fixed table
    // answers without waiting for the encoder probe.
    for (const media::FormatDef &entry : media::formatTable()) {
        if (entry.id == format && !entry.extensions.isEmpty())
            return entry.extensions.first();
    }
    return format;
}

} // namespace cv::services
