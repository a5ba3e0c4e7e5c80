#include "services/PeakStore.h"

#include "services/AppFolders.h"
#include "services/BlockStoreImpl.h"
#include "services/ServiceText.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaType>
#include <QPointer>

namespace cv::services {

namespace {

// Blocks up to this long are computed at once on the asking thread: a build job's thread
// would cost more than reading them.
constexpr core::Frames kComputeAtOnceFrames = 1048576;

} // namespace

PeakStore::PeakStore(BlockStoreImpl *blocks, const QString &cacheFolder, long long cacheLimitBytes, QObject *parent)
    : QObject(parent), m_blocks(blocks),
      m_cache(std::make_unique<media::PeakCache>(QDir(cacheFolder).absolutePath(), cacheLimitBytes,
                                                 [](const QString &folder) { return makeFolder(folder) == 0; }))
{
    qRegisterMetaType<cv::core::Id>("cv::core::Id");
    // The block store calls this on whatever thread dropped the block; the store may be
    // gone by the time the call arrives, which the guarded pointer tells.
    QPointer<PeakStore> self(this);
    m_blocks->setRemovalCallback([self](core::Id id) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id] {
                if (self)
                    self->dropRemoved(id);
            },
            Qt::QueuedConnection);
    });
}

PeakStore::~PeakStore()
{
    m_blocks->setRemovalCallback({});
    m_entries.clear();
    m_cache.reset();
}

std::shared_ptr<media::PeakData> PeakStore::peaks(core::Id blockId)
{
    const auto found = m_entries.find(blockId);
    if (found != m_entries.end()) {
        Entry &entry = found->second;
        if (!entry.peaks && entry.job)
            entry.peaks = entry.job->peaks();
        return entry.peaks;
    }
    const model::BlockInfo info = m_blocks->info(blockId);
    if (info.id == 0)
        return {};
    const QString kind = m_blocks->descriptor(blockId).value(QStringLiteral("kind")).toString();
    Entry entry;
    entry.job = startJob(blockId, kind, info.path, info.frames, &entry.peaks);
    if (entry.job) {
        const auto notify = [this, blockId] { emit peaksChanged(blockId); };
        connect(entry.job.get(), &media::PeakBuildJob::dataAvailable, this, notify);
        connect(entry.job.get(), &media::PeakBuildJob::progressChanged, this, notify);
        connect(entry.job.get(), &media::PeakBuildJob::finished, this, notify);
        entry.peaks = entry.job->peaks();
    }
    std::shared_ptr<media::PeakData> result = entry.peaks;
    m_entries.emplace(blockId, std::move(entry));
    return result;
}

std::unique_ptr<media::PeakBuildJob> PeakStore::startJob(core::Id blockId, const QString &kind, const QString &path,
                                                         core::Frames frames, std::shared_ptr<media::PeakData> *now)
{
    if (kind == QLatin1String("file"))
        return m_cache->request(path);
    if (frames <= kComputeAtOnceFrames) {
        if (std::unique_ptr<core::AudioSource> source = m_blocks->open(blockId))
            *now = media::buildPeaks(*source);
        return {};
    }
    BlockStoreImpl *blocks = m_blocks;
    return std::make_unique<media::PeakBuildJob>([blocks, blockId](QString *error) {
        std::unique_ptr<core::AudioSource> source = blocks->open(blockId);
        if (!source && error)
            *error = serviceText("The audio block could not be opened.");
        return source;
    });
}

void PeakStore::insert(core::Id blockId, std::shared_ptr<media::PeakData> peaks)
{
    if (!peaks)
        return;
    Entry &entry = m_entries[blockId];
    entry.job.reset(); // cancels and waits for a running build
    entry.peaks = std::move(peaks);
    emit peaksChanged(blockId);
}

void PeakStore::dropRemoved(core::Id blockId)
{
    // A late notice for a block the store holds again keeps its entry.
    if (!m_blocks->contains(blockId))
        m_entries.erase(blockId);
}

} // namespace cv::services
