#include "ui/multitrack/WaveformCache.h"

#include "core/AudioSource.h"
#include "media/PeakBuildJob.h"
#include "media/PeakCache.h"
#include "media/PeakData.h"
#include "services/PeakStore.h"
#include "services/Session.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <tuple>

namespace cv::ui::multitrack {

namespace {

constexpr int kCoalesceMs = 15;
// Below this many media frames a column the peak levels are too coarse: read the audio.
constexpr double kPeakLevelFrames = 256.0;

int laneCount(int channels)
{
    return channels == 1 || channels == 2 ? channels : 1;
}

double rateRatio(const model::MediaRef &medium, int sessionRate)
{
    return medium.sampleRate < 1 || sessionRate < 1 ? 1.0 : double(medium.sampleRate) / double(sessionRate);
}

} // namespace

bool WaveformCache::TileKey::operator<(const TileKey &other) const
{
    return std::tie(media, framesPerPixel, index) < std::tie(other.media, other.framesPerPixel, other.index);
}

WaveformCache::MediaPeaks::~MediaPeaks() = default;

WaveformCache::WaveformCache()
    : m_generation(std::make_shared<int>(0))
{
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 2, 6));
    m_coalesceTimer.setSingleShot(true);
    m_coalesceTimer.setInterval(kCoalesceMs);
    connect(&m_coalesceTimer, &QTimer::timeout, this, &WaveformCache::changed);
}

WaveformCache::~WaveformCache()
{
    m_pool.clear();
    m_pool.waitForDone(-1);
}

void WaveformCache::reset(services::Session *session)
{
    clear();
    disconnect(m_peaksConnection);
    m_session = session;
    m_openMedia = session ? session->mediaOpener() : services::MediaOpener();
    if (session && session->peakStore())
        m_peaksConnection = connect(session->peakStore(), &services::PeakStore::peaksChanged, this,
                                    &WaveformCache::onPeaksChanged);
}

services::Session *WaveformCache::session() const
{
    return m_session.data();
}

void WaveformCache::clear()
{
    m_pool.clear();
    m_generation = std::make_shared<int>(0);
    m_tiles.clear();
    m_media.clear();
    m_memo = nullptr;
}

void WaveformCache::eraseTilesOf(core::Id media)
{
    auto it = m_tiles.lower_bound(TileKey{media, -1.0e300, std::numeric_limits<qint64>::min()});
    while (it != m_tiles.end() && it->first.media == media)
        it = m_tiles.erase(it);
    m_memo = nullptr;
}

void WaveformCache::invalidate(core::Id mediaId)
{
    m_media.remove(mediaId);
    eraseTilesOf(mediaId);
    touch();
}

void WaveformCache::touch()
{
    if (!m_coalesceTimer.isActive())
        m_coalesceTimer.start();
}

std::shared_ptr<WaveformCache::MediaPeaks> WaveformCache::mediaPeaks(const model::MediaRef &medium)
{
    // The caller has checked the medium's identity (checkIdentity), so a record found is current.
    std::shared_ptr<MediaPeaks> &slot = m_media[medium.id];
    if (!slot) {
        slot = std::make_shared<MediaPeaks>();
        slot->medium = medium;
        slot->epoch = ++m_epochClock;
    }
    MediaPeaks &record = *slot;
    services::PeakStore *store = m_session ? m_session->peakStore() : nullptr;
    if (!record.resolved && store) {
        record.resolved = true;
        if (medium.kind == model::MediaKind::Block) {
            record.peaks = store->peaks(core::Id(medium.blockToken.toULongLong()));
        } else if (media::PeakCache *cache = store->cache()) {
            record.job = cache->request(medium.path);
            const std::weak_ptr<MediaPeaks> weak = slot;
            const auto progress = [this, weak] { onBuildProgress(weak); };
            connect(record.job.get(), &media::PeakBuildJob::dataAvailable, this, progress, Qt::QueuedConnection);
            connect(record.job.get(), &media::PeakBuildJob::progressChanged, this, progress, Qt::QueuedConnection);
            connect(record.job.get(), &media::PeakBuildJob::finished, this, progress, Qt::QueuedConnection);
            record.peaks = record.job->peaks();
        }
    }
    if (!record.peaks) {
        if (record.job)
            record.peaks = record.job->peaks();
        else if (medium.kind == model::MediaKind::Block && store)
            record.peaks = store->peaks(core::Id(medium.blockToken.toULongLong()));
    }
    return slot;
}

void WaveformCache::checkIdentity(const model::MediaRef &medium)
{
    const auto found = m_media.constFind(medium.id);
    if (found == m_media.constEnd() || !*found)
        return;
    const model::MediaRef &was = (*found)->medium;
    if (was.kind == medium.kind && was.path == medium.path && was.fileSize == medium.fileSize
        && was.modifiedMs == medium.modifiedMs && was.blockToken == medium.blockToken)
        return;
    m_media.remove(medium.id);
    eraseTilesOf(medium.id);
}

const WaveformCache::Tile *WaveformCache::tile(const model::MediaRef &medium, int sessionRate, double framesPerPixel,
                                               qint64 index, bool request)
{
    const TileKey key{medium.id, framesPerPixel, index};
    // Also a tile still waiting for its first result must not keep a replaced file's columns.
    checkIdentity(medium);
    if (m_memo && m_memoKey == key) {
        m_memo->lastUse = ++m_useClock;
        return m_memo;
    }
    auto it = m_tiles.find(key);
    if (it == m_tiles.end()) {
        if (!request)
            return nullptr;
        const std::shared_ptr<MediaPeaks> record = mediaPeaks(medium);
        if (m_tiles.size() >= size_t(kMaxTiles))
            evict();
        it = m_tiles.emplace(key, Tile()).first;
        it->second.lastUse = ++m_useClock;
        it->second.epoch = record->epoch;
        if (!startTileJob(key, it->second, medium, sessionRate, *record)) {
            m_tiles.erase(it);
            m_memo = nullptr;
            return nullptr;
        }
    } else if (request && it->second.hasData && !it->second.final) {
        const std::shared_ptr<MediaPeaks> record = mediaPeaks(medium);
        if (it->second.revision != record->revision)
            startTileJob(key, it->second, medium, sessionRate, *record);
    }
    it->second.lastUse = ++m_useClock;
    m_memoKey = key;
    m_memo = &it->second;
    return m_memo;
}

int WaveformCache::peakAt(const model::MediaRef &medium, int sessionRate, double framesPerPixel, double frame,
                          int channel, float *min, float *max)
{
    quint8 found = 0;
    peaksAt(medium, sessionRate, framesPerPixel, &frame, 1, channel, min, max, &found);
    return found;
}

void WaveformCache::peaksAt(const model::MediaRef &medium, int sessionRate, double framesPerPixel,
                            const double *frames, int count, int channel, float *mins, float *maxs, quint8 *found)
{
    const auto read = [&](const Tile *t, qint64 column, int i) {
        if (!t || !t->hasData || t->channels < 1)
            return false;
        const int lane = std::clamp(channel, 0, t->channels - 1);
        const qint64 at = qint64(lane) * kTileColumns + column % kTileColumns;
        mins[i] = t->mins[size_t(at)];
        maxs[i] = t->maxs[size_t(at)];
        return true;
    };
    const Tile *current = nullptr;
    qint64 currentIndex = -1;
    // The last zoom's tiles stand in while this zoom's are computed.
    std::shared_ptr<MediaPeaks> record;
    bool recordRead = false;
    const Tile *previous = nullptr;
    qint64 previousIndex = -1;
    for (int i = 0; i < count; ++i) {
        found[i] = 0;
        const double frame = frames[i];
        if (!(framesPerPixel > 0.0) || frame < 0.0)
            continue;
        const qint64 column = qint64(std::floor(frame / framesPerPixel));
        if (column / kTileColumns != currentIndex) {
            currentIndex = column / kTileColumns;
            current = tile(medium, sessionRate, framesPerPixel, currentIndex, true);
            // A new tile may have evicted others, the stand-in among them.
            previousIndex = -1;
        }
        if (read(current, column, i)) {
            found[i] = 2;
            continue;
        }
        if (!recordRead) {
            record = m_media.value(medium.id);
            recordRead = true;
        }
        if (!record || !(record->lastFramesPerPixel > 0.0) || record->lastFramesPerPixel == framesPerPixel)
            continue;
        const qint64 stand = qint64(std::floor(frame / record->lastFramesPerPixel));
        if (stand / kTileColumns != previousIndex) {
            previousIndex = stand / kTileColumns;
            previous = tile(medium, sessionRate, record->lastFramesPerPixel, previousIndex, false);
        }
        if (read(previous, stand, i))
            found[i] = 1;
    }
}

bool WaveformCache::startTileJob(const TileKey &key, Tile &tile, const model::MediaRef &medium, int sessionRate,
                                 const MediaPeaks &record)
{
    const bool fromAudio = rateRatio(medium, sessionRate) * key.framesPerPixel < kPeakLevelFrames;
    if (!fromAudio && !record.peaks)
        return tile.revision != 0;
    tile.final = false;
    tile.revision = record.revision;
    tile.epoch = record.epoch;
    const std::shared_ptr<media::PeakData> peaks = fromAudio ? nullptr : record.peaks;
    const std::weak_ptr<int> generation = m_generation;
    const QPointer<WaveformCache> self(this);
    const services::MediaOpener opener = m_openMedia;
    const quint64 revision = record.revision;
    const quint64 epoch = record.epoch;
    m_pool.start([medium, sessionRate, key, peaks, opener, generation, self, revision, epoch] {
        if (generation.expired())
            return;
        Result result = computeTile(medium, sessionRate, key, peaks, opener);
        result.revision = revision;
        result.epoch = epoch;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, generation, result = std::move(result)] {
                if (self && !generation.expired())
                    self->applyTileResult(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

WaveformCache::Result WaveformCache::computeTile(const model::MediaRef &medium, int sessionRate, const TileKey &key,
                                                 const std::shared_ptr<media::PeakData> &peaks,
                                                 const services::MediaOpener &opener)
{
    Result result;
    result.key = key;
    const int lanes = laneCount(medium.channels);
    result.channels = lanes;
    result.mins.assign(size_t(lanes) * kTileColumns, 0.0f);
    result.maxs.assign(size_t(lanes) * kTileColumns, 0.0f);
    std::vector<float> rms(kTileColumns);
    const auto channelOf = [&](int lane) { return medium.channels < 3 ? lane : -1; };
    const double ratio = rateRatio(medium, sessionRate);
    const double fpp = key.framesPerPixel;
    if (peaks && ratio * fpp >= kPeakLevelFrames) {
        result.final = peaks->isComplete();
        result.ok = true;
        const core::Frames start = core::Frames(std::llround(ratio * double(key.index) * kTileColumns * fpp));
        for (int lane = 0; lane < lanes && result.ok; ++lane)
            result.ok = peaks->columnPeaks(start, ratio * fpp, kTileColumns, channelOf(lane),
                                           result.mins.data() + size_t(lane) * kTileColumns,
                                           result.maxs.data() + size_t(lane) * kTileColumns, rms.data(), nullptr);
        return result;
    }
    if (!opener)
        return result;
    QString error;
    std::unique_ptr<core::AudioSource> source = opener(medium, sessionRate, &error);
    if (!source)
        return result;
    const core::Frames start = core::Frames(std::llround(double(key.index) * kTileColumns * fpp));
    result.ok = true;
    for (int lane = 0; lane < lanes && result.ok; ++lane)
        result.ok = media::peakColumns(*source, start, fpp, kTileColumns, channelOf(lane),
                                       result.mins.data() + size_t(lane) * kTileColumns,
                                       result.maxs.data() + size_t(lane) * kTileColumns, rms.data(), nullptr);
    result.final = result.ok;
    return result;
}

void WaveformCache::applyTileResult(const Result &result)
{
    const auto record = m_media.value(result.key.media);
    auto it = m_tiles.find(result.key);
    // A tile requested for an earlier state of the medium (invalidated, relinked, replaced on
    // disk) must not take this result, even when a tile of the same key was requested since.
    if (it == m_tiles.end() || !record || record->epoch != result.epoch || it->second.epoch != result.epoch)
        return;
    Tile &tile = it->second;
    if (result.ok) {
        tile.channels = result.channels;
        tile.mins = result.mins;
        tile.maxs = result.maxs;
        tile.final = result.final;
        tile.hasData = true;
        tile.revision = result.revision;
        record->lastFramesPerPixel = result.key.framesPerPixel;
    } else {
        m_tiles.erase(it);
        m_memo = nullptr;
    }
    touch();
}

void WaveformCache::onBuildProgress(const std::weak_ptr<MediaPeaks> &weak)
{
    const std::shared_ptr<MediaPeaks> record = weak.lock();
    if (!record)
        return;
    if (!record->peaks && record->job)
        record->peaks = record->job->peaks();
    ++record->revision;
    touch();
}

void WaveformCache::onPeaksChanged()
{
    for (const auto &record : std::as_const(m_media)) {
        if (record && record->peaks && !record->job)
            ++record->revision;
    }
    touch();
}

void WaveformCache::evict()
{
    std::vector<quint64> uses;
    uses.reserve(m_tiles.size());
    for (const auto &entry : m_tiles)
        uses.push_back(entry.second.lastUse);
    if (uses.empty())
        return;
    const size_t at = uses.size() / 4;
    std::nth_element(uses.begin(), uses.begin() + qsizetype(at), uses.end());
    const quint64 threshold = uses[at];
    for (auto it = m_tiles.begin(); it != m_tiles.end();) {
        if (it->second.hasData && it->second.lastUse <= threshold)
            it = m_tiles.erase(it);
        else
            ++it;
    }
    m_memo = nullptr;
}

} // namespace cv::ui::multitrack
