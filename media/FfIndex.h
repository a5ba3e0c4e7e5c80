#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace cv::media::detail {

// One packet of the indexed stream: what it decodes to and where its frames go.
struct PacketEntry {
    int64_t bytePosition = -1; // -1 when the demuxer gave none
    int64_t pts = 0;           // AV_NOPTS_VALUE when absent
    int64_t startFrame = 0;    // output frame of its first usable frame
    int32_t frames = 0;        // frames it decodes to
    int32_t skipFrames = 0;    // dropped at its start (encoder delay, priming)
    int32_t usableFrames = 0;  // frames that reach the output
};

// Where every packet of a file's audio stream places its frames on the output timeline.
// Built once per file version, never changed afterwards, shared by every reader of the file.
struct Index {
    std::vector<PacketEntry> entries;
    int64_t totalFrames = 0;
    // The length the container's header states, in output frames, when the stream ends before
    // it (the file was cut short); 0 when it holds what it states or states nothing.
    int64_t promisedFrames = 0;
    int sampleRate = 0;
    int channels = 0;
    int streamIndex = -1;
    int prerollPackets = 0;
    int packetsPerSegment = 1;
    bool positionsUsable = false;
    bool sequentialOnly = false;
};

using IndexPtr = std::shared_ptr<const Index>;

// One pass over every packet of the best audio stream. The quick pass decodes only the
// first packets and trusts the container's durations; when they cannot be trusted it
// returns null with *needsFullDecode set and no error text.
IndexPtr buildIndex(const QString &path, bool fullDecode, bool *needsFullDecode, QString *error = nullptr);

// Absolute path, size and modification time: a changed or replaced file gets a new key.
QString indexCacheKey(const QString &path);

// The process-wide store of recent indexes, least recently used first out.
class IndexCache
{
public:
    static constexpr int kCapacity = 128;
    static IndexCache &instance();

    IndexPtr find(const QString &key);
    void store(const QString &key, IndexPtr index);

private:
    std::mutex m_mutex;
    QHash<QString, IndexPtr> m_indexes;
    QStringList m_order; // least recently used first
};

// The index of a file, scanned only when the cache has none for its current version.
IndexPtr indexFor(const QString &path, QString *error = nullptr);

} // namespace cv::media::detail
