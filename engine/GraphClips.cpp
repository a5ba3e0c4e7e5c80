// Clip rendering: which clips a chunk of an audio track visits, how the loop range and
// looped clips wrap, how a segment is read (directly or through the pitch and speed
// shifter), clip gain, envelopes, fades and pan, clip racks with their tails, and the
// position hints that keep streams warm.

#include "engine/Graph.h"

#include "engine/StreamSource.h"
#include "engine/StripMixing.h"

#include <algorithm>
#include <cmath>

namespace cv::engine {

namespace {

// A read that failed fades back in over at most this many frames once data returns.
constexpr int kRecoveryFadeFrames = 480;


// Whether a clip mixes straight into its track's signal rather than through the clip bus:
// without a rack nothing works on the clip alone, and each frame of each channel takes one
// addition either way (a mono track mixes a clip of 2 to 5 channels channel by channel, whose
// partial sums the bus keeps apart), so the sums round alike.
bool mixesStraight(const ClipPlan &clip, int trackChannels)
{
    return !clip.rack.isActive()
           && (trackChannels >= 2 || clip.sourceChannels == 1 || clip.sourceChannels == 6);
}

} // namespace

// What the shifter's pull callback needs: the clip it reads and whether every pull succeeded.
struct Graph::ClipPull {
    // Borrowed for the length of one process call; the runtime reached through it holds the read
    // position that pullClip moves.
    const ClipPlan *clip;
    bool ok;
};

// Fills the channels with source audio from sourceFrame on. A looped clip is read in pieces that
// end at the media's end: with mediaLength 1000, a read of 256 frames at 900 takes 100 frames from
// 900 and then 156 from 0. False means that at least one piece failed.
bool Graph::readClip(const ClipPlan &clip, core::Frames sourceFrame, int frames, float *const *channels) noexcept
{
    // A clip without a stream is silence and counts as a good read, so it raises no dropout and
    // starts no recovery fade.
    if (!clip.stream) {
        for (int c = 0; c < clip.sourceChannels; ++c)
            std::fill_n(channels[c], frames, 0.0f);
        return true;
    }
    if (!clip.loop || clip.mediaLength < 1)
        return clip.stream->read(sourceFrame, frames, channels);
    bool ok = true;
    float *piece[kMaxChannels];
    for (int done = 0; done < frames;) {
        // The floor modulo also brings negative source frames into 0 to mediaLength - 1, so a
        // start before the media's beginning wraps like any other.
        const core::Frames start = floorModulo(sourceFrame + done, clip.mediaLength);
        const int length = int(std::min<core::Frames>(frames - done, clip.mediaLength - start));
        for (int c = 0; c < clip.sourceChannels; ++c)
            piece[c] = channels[c] + done;
        // The read stands before `&& ok` so that a failed piece does not keep the later pieces
        // from being read.
        ok = clip.stream->read(start, length, piece) && ok;
        done += length;
    }
    return ok;
}

// The shifter calls this for as many source frames as it wants. The position moves on and the full
// count is returned even when the read fails, so a dropout does not shift the clip in time; the
// failure travels back through pull->ok.
int Graph::pullClip(void *user, float *const *channels, int frames, int)
{
    auto *pull = static_cast<ClipPull *>(user);
    ClipRuntime &cr = *pull->clip->runtime;
    if (!readClip(*pull->clip, cr.sourcePosition, frames, channels))
        pull->ok = false;
    cr.sourcePosition += frames;
    return frames;
}

void Graph::hintClipStream(const ClipPlan &clip, core::Frames timelineFrame, int direction) const noexcept
{
    if (clip.stream)
        clip.stream->setPlayPosition(clip.sourceFrameAt(timelineFrame), direction);
}

// Returns false if one steady gain, clip.gain, serves the whole segment, and then leaves gainRamp
// unwritten. Returns true if gainRamp holds a gain for each of the n frames, with clip.gain or
// gainDb already included.
bool Graph::clipGains(const ClipPlan &clip, TrackRuntime &rt, core::Frames clipOffset, int n) const noexcept
{
    float *g = rt.gainRamp.data();
    const core::Frames fadeIn = clip.fadeIn.length;
    const core::Frames fadeOut = clip.fadeOut.length;
    const bool inFadeIn = fadeIn > 0 && clipOffset < fadeIn;
    // True once the segment's end passes the start of the fade. With length 1000 and a fade of
    // 200, offset 704 with 64 frames ends at 768 and stays outside; offset 768 ends at 832 and
    // reaches past 800.
    const bool inFadeOut = fadeOut > 0 && clip.length - fadeOut < clipOffset + n;
    if (clip.volumeEnvelope.isEmpty()) {
        if (!inFadeIn && !inFadeOut)
            return false;
        std::fill_n(g, n, clip.gain);
    } else {
        // The envelope is in decibels, so the clip's gain is added to it before the conversion;
        // that equals multiplying the linear gains.
        renderEnvelope(clip.volumeEnvelope.constData(), int(clip.volumeEnvelope.size()), clipOffset, n, 0.0, g);
        for (int k = 0; k < n; ++k)
            g[k] += clip.gainDb;
        dbToGainBuffer(g, n);
    }
    if (!inFadeIn && !inFadeOut)
        return true;
    for (int k = 0; k < n; ++k) {
        const core::Frames x = clipOffset + k;
        double factor = 1.0;
        if (fadeIn > 0 && x < fadeIn)
            factor = x <= 0 ? 0.0 : clip.fadeIn.gain(double(x) / double(fadeIn));
        if (fadeOut > 0) {
            // y counts frames into the fade-out. With length 1000 and a fade of 200, frame 900
            // gives y = 100 and asks the curve for 0.5; from frame 1000 on the factor is 0. Where
            // the two fades overlap, their factors multiply.
            const core::Frames y = x + fadeOut - clip.length;
            if (y >= fadeOut)
                factor = 0.0;
            else if (y > 0)
                factor *= clip.fadeOut.gain(1.0 - double(y) / double(fadeOut));
        }
        g[k] *= float(factor);
    }
    return true;
}

// Renders one unbroken stretch of the clip, starting at timeline frame `at`, into the chunk from
// frame `offset` on. The caller has already cut the stretch to the clip's bounds and the loop end.
// The runtime remembers where it stopped, so that the next call can tell a continuation from a
// jump.
bool Graph::renderClip(const TrackPlan &track, const ClipPlan &clip, core::Frames at, int frames, int offset) noexcept
{
    ClipRuntime &cr = *clip.runtime;
    TrackRuntime &rt = *track.runtime;
    const bool continuous = at == cr.nextPosition && clip.contentKey == cr.contentKey;
    const core::Frames clipOffset = at - clip.start;
    float *const *scratch = rt.sourceScratch.base.data();
    bool ok = true;
    if (clip.needsShifter && cr.shifter) {
        // After a jump or a content change the shifter still holds audio from the old place, so it
        // is reset and the source position computed afresh. On a continuation the position must
        // stay as pullClip left it, because the shifter decides how much source it takes.
        if (!continuous) {
            cr.shifter->reset();
            cr.shifter->setStretch(clip.stretch);
            cr.shifter->setPitch(clip.pitch);
            cr.sourcePosition = clip.sourceOffsetFor(clipOffset) + clip.sourceOffset;
        }
        ClipPull pull{&clip, true};
        cr.shifter->process(&Graph::pullClip, &pull, scratch, frames);
        ok = pull.ok;
    } else {
        const core::Frames source = clipOffset + clip.sourceOffset;
        ok = readClip(clip, source, frames, scratch);
        // A read carries no direction, so backward playback has to be told to the stream
        // separately.
        if (m_playDirection < 0 && clip.stream)
            clip.stream->setPlayPosition(source, -1);
    }

    bool varies = clipGains(clip, rt, clipOffset, frames);
    if (!ok) {
        cr.failedRead = true;
    } else if (cr.failedRead) {
        cr.failedRead = false;
        // clipGains left the ramp unwritten in this case, so it needs the steady gain before the
        // fade is multiplied in.
        if (!varies)
            std::fill_n(rt.gainRamp.data(), frames, clip.gain);
        varies = true;
        // The fade fits inside this segment and ends at full gain: for 64 frames the factors run
        // from 1/64 to 64/64.
        const int fade = std::min(frames, kRecoveryFadeFrames);
        for (int k = 0; k < fade; ++k)
            rt.gainRamp[size_t(k)] *= float(k + 1) / float(fade);
    }

    // Pan is sampled at the segment's end and ramped there from the previous segment's gains.
    // After a jump both ends of the ramp are the new gains, so the pan does not glide from an
    // unrelated place.
    const double pan = clip.panEnvelope.isEmpty()
                           ? 0.0
                           : model::envelopeValueAt(clip.panEnvelope.constData(), int(clip.panEnvelope.size()),
                                                    clipOffset + frames, 0.0);
    const PanGains g = panGains(pan, clip.sourceChannels >= 2 ? PanLaw::Balance : PanLaw::ConstantPower);
    MixRamp ramp{varies ? rt.gainRamp.data() : nullptr, clip.gain, continuous ? cr.panLeft : g.left, g.left,
                 continuous ? cr.panRight : g.right, g.right};
    const bool straight = mixesStraight(clip, rt.channels);
    float *destination[kMaxChannels];
    for (int c = 0; c < rt.channels; ++c)
        destination[c] = (straight ? rt.signal.current[size_t(c)] : rt.clipBus.base[size_t(c)]) + offset;
    mixInto(destination, rt.channels, scratch, clip.sourceChannels, frames, ramp);
    cr.panLeft = g.left;
    cr.panRight = g.right;
    cr.nextPosition = at + frames;
    cr.contentKey = clip.contentKey;
    return ok;
}

// Splits the chunk wherever the loop wraps and renders the clip's overlap with each part. With a
// loop of 200 to 1000, a 64-frame chunk at 968 gives 32 frames from 968 and 32 from 200. Returns
// whether any part touched the clip; `cleared` reports whether the clip bus was wiped for it.
bool Graph::renderClipSegments(const TrackPlan &track, const ClipPlan &clip, core::Frames m, const RenderArgs &chunk,
                               bool *cleared) noexcept
{
    const bool loopActive = chunk.loopStart < chunk.loopEnd && chunk.position < chunk.loopEnd;
    TrackRuntime &rt = *track.runtime;
    const int n = chunk.frames;
    bool rendered = false;
    core::Frames position = m;
    for (int done = 0; done < n;) {
        int length = n - done;
        if (loopActive && position < chunk.loopEnd)
            length = int(std::min<core::Frames>(length, chunk.loopEnd - position));
        const core::Frames first = std::max(position, clip.start);
        const core::Frames last = std::min(position + length, clip.end());
        if (first < last) {
            // Cleared once and over the whole chunk, since the segments may cover just parts of it
            // and the rack and the final sum read all n frames.
            if (!*cleared && !mixesStraight(clip, rt.channels)) {
                rt.clipBus.pointAt(0);
                rt.clipBus.clearCurrent(n);
                *cleared = true;
            }
            if (!renderClip(track, clip, first, int(last - first), done + int(first - position)))
                m_dropouts.fetch_add(1, std::memory_order_relaxed);
            rendered = true;
        }
        done += length;
        position += length;
        if (loopActive && position == chunk.loopEnd)
            position = chunk.loopStart;
    }
    return rendered;
}

// Runs the clip's rack while the clip sounds or its tail lasts, then adds the clip bus to the
// track. It must follow renderClipSegments, which fills the bus.
void Graph::runClipRack(const RenderPlan &plan, const TrackEntry &entry, const ClipPlan &clip,
                        const RenderArgs &chunk, bool rendered, bool cleared) noexcept
{
    ClipRuntime &cr = *clip.runtime;
    TrackRuntime &rt = *entry.plan->runtime;
    const int n = chunk.frames;
    bool rackRan = false;
    if (clip.rack.isActive() && (rendered || cr.tailLeft > 0)) {
        // In the tail no segment has cleared the bus, so it is emptied here to feed the rack
        // silence.
        if (!cleared)
            rt.clipBus.clearCurrent(n);
        if (!cr.rackState.primed)
            resetRack(clip.rack, cr.rackState);
        runRack(clip.rack, cr.rackState, rt, rt.clipBus, n, chunk.position + entry.clipReadAhead);
        rackRan = true;
        if (rendered) {
            // An endless tail is cut to ten seconds, 480000 frames at 48000 Hz. The latency is
            // added because the rack's output ends that much later than its input.
            const core::Frames tail = clip.rack.endlessTail ? core::Frames(plan.sampleRate) * 10 : clip.rack.tail;
            cr.tailLeft = tail + clip.rack.latency;
        } else {
            cr.tailLeft -= n;
        }
    }
    if (!rendered && !rackRan) {
        // Makes the next run start with resetRack, so that remains of an earlier pass do not
        // sound.
        cr.rackState.primed = false;
        return;
    }
    if (mixesStraight(clip, rt.channels))
        return;
    for (int c = 0; c < rt.channels; ++c) {
        const float *from = rt.clipBus.base[size_t(c)];
        float *to = rt.signal.current[size_t(c)];
        for (int k = 0; k < n; ++k)
            to[k] += from[k];
    }
}

void Graph::renderClips(const RenderPlan &plan, const TrackEntry &entry, const RenderArgs &chunk) noexcept
{
    const TrackPlan &tp = *entry.plan;
    const int n = chunk.frames;
    const bool loopActive = chunk.loopStart < chunk.loopEnd && chunk.position < chunk.loopEnd;
    const bool realtime = !plan.config.offline;
    const core::Frames base = chunk.position + entry.clipReadAhead;
    const core::Frames prefetch = realtime ? plan.sampleRate / 2 : 0;

    size_t first = 0;
    size_t last = tp.clips.size();
    // Narrows the visit to clips that can matter now, by binary search; this needs clips sorted by
    // start and clipEndMax never decreasing. Near the loop end the chunk may also reach clips at
    // the loop start, so all clips are visited.
    if (!(loopActive && base + n + tp.maxClipLatency >= chunk.loopEnd)) {
        const core::Frames from = base - tp.maxClipTail - tp.maxClipLatency;
        first = size_t(std::upper_bound(tp.clipEndMax.begin(), tp.clipEndMax.end(), from) - tp.clipEndMax.begin());
        const core::Frames until = base + n + tp.maxClipLatency + prefetch;
        last = size_t(std::lower_bound(tp.clips.begin(), tp.clips.end(), until,
                                       [](const ClipPlan &c, core::Frames f) { return c.start < f; })
                      - tp.clips.begin());
    }
    for (size_t i = first; i < last; ++i) {
        const ClipPlan &clip = tp.clips[i];
        ClipRuntime &cr = *clip.runtime;
        // A clip is read ahead by its rack's latency so that it leaves the rack on time. Past the
        // loop end this wraps: with a loop of 200 to 1000, 1050 becomes 250.
        core::Frames m = base + clip.rack.latency;
        while (loopActive && m >= chunk.loopEnd)
            m += chunk.loopStart - chunk.loopEnd;
        bool cleared = false;
        bool rendered = false;
        if (clip.mute) {
            // Silent, but its stream keeps loading so that unmuting does not drop out.
            if (realtime && m < clip.end() && m + n > clip.start)
                hintClipStream(clip, m, 1);
            // No segment starts at this frame, so the first one after unmuting counts as a jump
            // and seeks again.
            cr.nextPosition = LLONG_MIN;
        } else {
            rendered = renderClipSegments(tp, clip, m, chunk, &cleared);
        }
        if (!rendered && realtime && clip.stream && clip.start >= m + n && clip.start < m + n + prefetch
            && !(cr.nextPosition == clip.start && cr.contentKey == 0)) {
            // Announce an upcoming start once; the cleared key makes its first segment re-seek.
            hintClipStream(clip, clip.start, 1);
            cr.nextPosition = clip.start;
            cr.contentKey = 0;
        }
        // Called for silent clips too, so that tails run out and finished racks are marked for a
        // reset.
        runClipRack(plan, entry, clip, chunk, rendered, cleared);
    }
}

} // namespace cv::engine
