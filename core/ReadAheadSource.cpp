#include "core/ReadAheadSource.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace cv::core {

namespace {

// Chunks read ahead at most: a few, so that a caller or a worker held up for a moment
// (another program on its core) does not hold up the other.
constexpr int kDepth = 3;

// Frames [start, start + frames) of every channel, channel c at c x capacity.
struct Chunk {
    Frames start = 0;
    Frames frames = 0;
    bool ok = false;
    QString error;
    std::vector<float> samples;

    bool holds(Frames at) const { return ok && at >= start && at < start + frames; }
    Frames end() const { return start + frames; }
};

} // namespace

struct ReadAheadSource::Private {
    AudioSource &inner;
    const Frames chunkFrames;
    const int channels;
    const Frames total;

    Chunk current; // the caller's
    // Chunks read ahead, in order from `head`: the first `done` are finished (read or
    // failed), the next is being read while `reading`. The worker reads on from `next`
    // while `streaming`.
    Chunk ring[kDepth];
    int head = 0;
    int done = 0;
    bool reading = false;
    bool streaming = false;
    Frames next = 0;
    Frames expected = 0; // where a read that follows on would start
    QString error;

    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    std::thread worker;

    Private(AudioSource &source, Frames chunk)
        : inner(source)
        , chunkFrames(std::max<Frames>(chunk, 1))
        , channels(std::max(source.channelCount(), 0))
        , total(std::max<Frames>(source.frameCount(), 0))
    {
    }

    void fill(Chunk &chunk, Frames start)
    {
        chunk.start = start;
        chunk.frames = std::min(chunkFrames, total - start);
        chunk.samples.resize(size_t(channels) * size_t(chunkFrames));
        std::vector<float *> pointers(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c)
            pointers[size_t(c)] = chunk.samples.data() + size_t(c) * size_t(chunkFrames);
        chunk.ok = inner.read(start, chunk.frames, pointers.data());
        chunk.error = chunk.ok ? QString() : inner.errorString();
    }

    bool workToDo() const { return streaming && !reading && done < kDepth && next < total; }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stop || workToDo(); });
            if (stop)
                return;
            Chunk &chunk = ring[(head + done) % kDepth];
            const Frames start = next;
            next += chunkFrames;
            reading = true;
            lock.unlock();
            fill(chunk, start);
            lock.lock();
            reading = false;
            ++done;
            // Nothing is read past a failure: the caller meets it when it gets there.
            if (!chunk.ok)
                streaming = false;
            changed.notify_all();
        }
    }

    // Stops reading ahead and waits until the worker leaves the inner source alone; what
    // was read ahead is dropped.
    void settle()
    {
        std::unique_lock lock(mutex);
        streaming = false;
        changed.wait(lock, [this] { return !reading; });
        done = 0;
    }

    void requestAfter(const Chunk &chunk)
    {
        if (chunk.end() >= total)
            return;
        std::lock_guard lock(mutex);
        if (streaming || done > 0)
            return;
        next = chunk.end();
        streaming = true;
        if (!worker.joinable())
            worker = std::thread([this] { run(); });
        changed.notify_all();
    }

    // Makes `current` hold AT: the first chunk read ahead when it starts there, else one
    // read now.
    bool bring(Frames at)
    {
        std::unique_lock lock(mutex);
        const bool queued = done > 0 || reading || streaming;
        const Frames first = done > 0 ? ring[head].start : next - (reading ? chunkFrames : 0);
        if (queued && first == at && (done > 0 || streaming)) {
            changed.wait(lock, [this] { return done > 0; });
            std::swap(current, ring[head]);
            head = (head + 1) % kDepth;
            --done;
            changed.notify_all();
        } else {
            // A jump: what was read ahead is dropped, so only chunks that follow on are kept.
            streaming = false;
            changed.wait(lock, [this] { return !reading; });
            done = 0;
            lock.unlock();
            fill(current, at);
        }
        if (!current.ok) {
            error = current.error;
            return false;
        }
        return true;
    }
};

ReadAheadSource::ReadAheadSource(AudioSource &inner, Frames chunkFrames)
    : d(std::make_unique<Private>(inner, chunkFrames))
{
}

ReadAheadSource::~ReadAheadSource()
{
    {
        std::lock_guard lock(d->mutex);
        d->stop = true;
    }
    d->changed.notify_all();
    if (d->worker.joinable())
        d->worker.join();
}

int ReadAheadSource::sampleRate() const
{
    return d->inner.sampleRate();
}

int ReadAheadSource::channelCount() const
{
    return d->channels;
}

Frames ReadAheadSource::frameCount() const
{
    return d->total;
}

QString ReadAheadSource::errorString() const
{
    return d->error;
}

bool ReadAheadSource::read(Frames start, Frames frames, float *const *channels)
{
    Private &p = *d;
    // Reads reaching outside the source, and empty ones, go straight to it: they are the
    // rare last reads of a range, and the source knows how to fill them.
    if (frames <= 0 || start < 0 || start > p.total - frames || p.channels == 0) {
        p.settle();
        const bool ok = p.inner.read(start, frames, channels);
        if (!ok)
            p.error = p.inner.errorString();
        return ok;
    }
    const bool followsOn = start == p.expected;
    p.expected = start + frames;
    for (Frames done = 0; done < frames;) {
        const Frames at = start + done;
        if (!p.current.holds(at)) {
            if (!p.bring(at)) {
                for (int c = 0; c < p.channels; ++c)
                    std::fill(channels[c] + done, channels[c] + frames, 0.0f);
                return false;
            }
        }
        // The chunks after this one are read while it is handed out.
        if (followsOn)
            p.requestAfter(p.current);
        const Frames n = std::min(frames - done, p.current.end() - at);
        const size_t offset = size_t(at - p.current.start);
        for (int c = 0; c < p.channels; ++c)
            std::memcpy(channels[c] + done, p.current.samples.data() + size_t(c) * size_t(p.chunkFrames) + offset,
                        size_t(n) * sizeof(float));
        done += n;
    }
    return true;
}

} // namespace cv::core
