#include "core/ReadAheadSource.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace cv::core {

namespace {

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
    Chunk ahead;   // the worker's while `pending`, then handed over
    std::vector<float *> pointers;
    Frames expected = 0; // where a read that follows on would start
    QString error;

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    bool pending = false;
    bool stop = false;
    std::thread worker;

    Private(AudioSource &source, Frames chunk)
        : inner(source)
        , chunkFrames(std::max<Frames>(chunk, 1))
        , channels(std::max(source.channelCount(), 0))
        , total(std::max<Frames>(source.frameCount(), 0))
        , pointers(size_t(channels))
    {
    }

    void fill(Chunk &chunk, Frames start)
    {
        chunk.start = start;
        chunk.frames = std::min(chunkFrames, total - start);
        chunk.samples.resize(size_t(channels) * size_t(chunkFrames));
        for (int c = 0; c < channels; ++c)
            pointers[size_t(c)] = chunk.samples.data() + size_t(c) * size_t(chunkFrames);
        chunk.ok = inner.read(start, chunk.frames, pointers.data());
        chunk.error = chunk.ok ? QString() : inner.errorString();
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || pending; });
            if (stop)
                return;
            lock.unlock();
            fill(ahead, ahead.start);
            lock.lock();
            pending = false;
            finished.notify_all();
        }
    }

    // Waits until the worker leaves the inner source alone.
    void settle()
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [this] { return !pending; });
    }

    void requestAfter(const Chunk &chunk)
    {
        if (chunk.end() >= total)
            return;
        std::lock_guard lock(mutex);
        if (pending || (ahead.ok && ahead.start == chunk.end()))
            return;
        ahead.start = chunk.end();
        ahead.ok = false;
        pending = true;
        if (!worker.joinable())
            worker = std::thread([this] { run(); });
        wake.notify_all();
    }

    // Makes `current` hold AT: the chunk read ahead when it starts there, else one read now.
    bool bring(Frames at)
    {
        settle();
        if (ahead.start == at && (ahead.ok || !ahead.error.isEmpty())) {
            std::swap(current, ahead);
            ahead.ok = false;
            ahead.error.clear();
        } else {
            // A jump: what was read ahead is dropped, so only chunks that follow on are kept.
            ahead.ok = false;
            ahead.error.clear();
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
    d->wake.notify_all();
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
        // The next chunk is read while this one is handed out.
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
