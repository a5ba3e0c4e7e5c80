#include "engine/TailPaths.h"

#include "core/EffectCatalog.h"
#include "core/EffectProcessor.h"
#include "model/Envelope.h"

#include <algorithm>
#include <limits>

namespace cv::engine {

namespace {

// A level at or below this many dB is silence: every gain of the strip is 0 there.
constexpr double kSilentDb = -144.0;
// Mixes of automated values an effect's tail is learnt for one by one; beyond it, one value
// at a time goes where the tail is longest.
constexpr size_t kMostMixes = 4096;
// The lanes are read through the tail, whose length their values decide: the frames read
// grow with the limit this many times, then reach to the lanes' end.
constexpr int kWidenings = 8;
constexpr core::Frames kOpenEnd = std::numeric_limits<core::Frames>::max() / 4;

struct Span {
    double low = 0.0;
    double high = 0.0;
};

// The lowest and highest value of a lane over the frames a..b. Splines never overshoot their
// keys, so the values at the ends and the keys between bound every value.
Span spanOf(const QList<model::Keyframe> &keys, core::Frames a, core::Frames b)
{
    const double first = model::envelopeValueAt(keys.constData(), int(keys.size()), a, 0.0);
    const double last = model::envelopeValueAt(keys.constData(), int(keys.size()), b, 0.0);
    Span span{std::min(first, last), std::max(first, last)};
    for (const model::Keyframe &key : keys) {
        if (key.frame > a && key.frame < b) {
            span.low = std::min(span.low, key.value);
            span.high = std::max(span.high, key.value);
        }
    }
    return span;
}

// The values a lane gives its parameter over the frames a..b, as the graph clamps them. An
// effect's tail grows or shrinks steadily with each number (a time, a feedback, a size, a
// decay; a feedback's magnitude), so its longest lies at the ends of each number's span; the
// indexes of a choice follow no such order, so every one the lane passes counts.
std::vector<double> valuesWithin(const ParamLane &lane, core::Frames a, core::Frames b)
{
    const Span span = spanOf(lane.keys, a, b);
    const double low = lane.spec.clampValue(span.low);
    const double high = lane.spec.clampValue(span.high);
    std::vector<double> values{low};
    if (lane.spec.kind == core::ParamKind::Choice) {
        for (double v = low + 1.0; v <= high; v += 1.0)
            values.push_back(v);
    } else if (high != low) {
        values.push_back(high);
    }
    return values;
}

// A clip sounds where the graph reads it, unless it is muted, silent or its medium is missing.
bool clipPlays(const TrackEntry &entry, const ClipPlan &clip, core::Frames from, core::Frames to)
{
    return !clip.mute && clip.stream && clip.gain > 0.0f && clipReadWithin(entry, clip, from, to);
}

} // namespace

bool clipReadWithin(const TrackEntry &entry, const ClipPlan &clip, core::Frames from, core::Frames to)
{
    const core::Frames latency = entry.plan->maxClipLatency;
    return clip.start < to + entry.clipReadAhead + latency && clip.end() > from + entry.clipReadAhead - latency;
}

TailPaths::TailPaths(const RenderPlan &plan, int output, core::Frames first, core::Frames end,
                     core::Frames endlessFrames)
    : m_plan(plan)
    , m_output(output)
    , m_first(first)
    , m_end(end)
{
    // Lanes are read at positions moved by the tracks' delay compensation, at chunk starts.
    const core::Frames slack = plan.latency + kChunkFrames;
    m_laneFrom = first - slack;
    core::Frames read = plan.endlessTail ? std::max(plan.tailFrames, endlessFrames) : plan.tailFrames;
    for (int widening = 0;; ++widening) {
        m_laneTo = widening < kWidenings ? end + read + slack : kOpenEnd;
        sumRacks(endlessFrames);
        if (m_limit <= read || m_laneTo == kOpenEnd)
            break;
        read = m_limit;
    }
    followAudio();
    findOutputPaths();
}

// A processor of the slot's effect to learn its tails from, prepared as the plan's own: the
// plan's is left alone for the render.
std::unique_ptr<core::EffectProcessor> TailPaths::probeFor(const SlotPlan &slot, const model::Track &owner,
                                                           int channels) const
{
    const auto instance = std::find_if(owner.rack.effects.begin(), owner.rack.effects.end(),
                                       [&](const model::EffectInstance &e) { return e.id == slot.instanceId; });
    const core::EffectDescriptor *descriptor =
        instance != owner.rack.effects.end() ? core::EffectCatalog::instance().find(instance->effect) : nullptr;
    std::unique_ptr<core::EffectProcessor> processor =
        descriptor && descriptor->makeProcessor ? descriptor->makeProcessor() : nullptr;
    if (!processor)
        return nullptr;
    processor->setParams(slot.params);
    processor->prepare(core::ProcessSpec{m_plan.sampleRate, channels, kChunkFrames,
                                         m_plan.config.bestQuality && descriptor->offlineQuality});
    return processor;
}

core::Frames TailPaths::longestTail(const SlotPlan &slot, const model::Track *owner, int channels) const
{
    struct Choices {
        QString id;
        std::vector<double> values;
    };
    std::vector<Choices> automated;
    size_t mixes = 1;
    for (const ParamLane &lane : slot.lanes) {
        if (lane.keys.isEmpty())
            continue;
        automated.push_back(Choices{lane.spec.id, valuesWithin(lane, m_laneFrom, m_laneTo)});
        mixes = std::min(mixes * automated.back().values.size(), kMostMixes + 1);
    }
    const std::unique_ptr<core::EffectProcessor> processor =
        automated.empty() || !owner ? nullptr : probeFor(slot, *owner, channels);
    if (!processor)
        return slot.runtime->tail;

    core::ParamValues values = slot.params;
    std::vector<size_t> at(automated.size(), 0);
    const auto tailAt = [&](const std::vector<size_t> &mix) {
        for (size_t k = 0; k < automated.size(); ++k)
            values.numbers.insert(automated[k].id, automated[k].values[mix[k]]);
        processor->setParams(values);
        return processor->tailFrames();
    };
    core::Frames longest = 0;
    if (mixes <= kMostMixes) {
        for (bool more = true; more && longest >= 0;) {
            const core::Frames tail = tailAt(at);
            longest = tail < 0 ? -1 : std::max(longest, tail);
            more = false;
            for (size_t k = 0; k < at.size() && !more; ++k) {
                more = ++at[k] < automated[k].values.size();
                if (!more)
                    at[k] = 0;
            }
        }
        return longest;
    }
    for (size_t k = 0; k < at.size(); ++k)
        at[k] = automated[k].values.size() - 1;
    longest = tailAt(at);
    for (int round = 0; round < 2 && longest >= 0; ++round) {
        for (size_t k = 0; k < at.size() && longest >= 0; ++k) {
            std::vector<size_t> trial = at;
            for (trial[k] = 0; trial[k] < automated[k].values.size(); ++trial[k]) {
                const core::Frames tail = tailAt(trial);
                if (tail < 0 || tail > longest) {
                    longest = tail;
                    at = trial;
                }
                if (tail < 0)
                    break;
            }
        }
    }
    return longest;
}

TailPaths::RackTail TailPaths::rackTail(const RackPlan &rack, const model::Track *owner, int channels) const
{
    RackTail result;
    for (const SlotPlan &slot : rack.slotPlans) {
        const core::Frames tail = longestTail(slot, owner, channels);
        if (tail < 0) {
            result.endless = true;
            continue;
        }
        result.tail += tail;
        // A bypassed or fully dry effect rings into nothing that follows.
        if (tail > 0 && !rack.bypass && !slot.bypass && slot.wet > 0.0f)
            result.heard += tail;
    }
    return result;
}

// The plan's sum with the automated tails: the buses' and the master's racks, the latency and
// the longest of an audio track's rack with its clips'.
void TailPaths::sumRacks(core::Frames endlessFrames)
{
    core::Frames busTails = 0;
    core::Frames largestTrackTail = 0;
    bool endless = m_plan.endlessTail;
    m_rackHeard.assign(m_plan.tracks.size(), 0);
    for (size_t i = 0; i < m_plan.tracks.size(); ++i) {
        const TrackPlan &tp = *m_plan.tracks[i].plan;
        const RackTail rack = rackTail(tp.rack, m_plan.session ? m_plan.session->track(tp.id) : nullptr, tp.channels);
        m_rackHeard[i] = rack.heard;
        endless = endless || rack.endless;
        if (tp.kind == model::TrackKind::Audio)
            largestTrackTail = std::max(largestTrackTail, rack.tail + tp.maxClipTail + tp.maxClipLatency);
        else
            busTails += rack.tail;
    }
    m_limit = std::max(m_plan.tailFrames, busTails + m_plan.latency + largestTrackTail);
    if (endless)
        m_limit = std::max(m_limit, endlessFrames);
}

// Whether the entry's audio leaves it by the connection anywhere in the frames rendered: mute
// (or its lane) and solo silence every output, the fader (or its lane) the main output and
// the sends after it, and a send its switch and level (or its lane).
bool TailPaths::carries(const TrackEntry &entry, const ConnPlan &conn) const
{
    const TrackPlan &tp = *entry.plan;
    const auto span = [this](const LaneCurve &lane) { return spanOf(lane.keys, m_laneFrom, m_laneTo); };
    if (!entry.audible)
        return false;
    if (tp.muteLane.keys.isEmpty() ? tp.mute : span(tp.muteLane).low >= 0.5)
        return false;
    if (!conn.preFader) {
        const bool silent = tp.volumeLane.keys.isEmpty() ? tp.volumeGain <= 0.0f : span(tp.volumeLane).high <= kSilentDb;
        if (silent)
            return false;
    }
    if (!conn.send)
        return true;
    const SendPlan &send = *conn.send;
    const double level = send.levelLane.keys.isEmpty() ? send.levelDb : span(send.levelLane).high;
    return send.enabled && level > kSilentDb;
}

// In processing order, where outputs lead to later entries only: what audio reaches each
// entry, from the clips that play, and the longest heard tail it brings along.
void TailPaths::followAudio()
{
    const size_t count = m_plan.tracks.size();
    std::vector<core::Frames> heardIn(count, -1); // -1: no audio comes in
    for (size_t i = 0; i <= size_t(m_output); ++i) {
        const TrackEntry &entry = m_plan.tracks[i];
        core::Frames heard = heardIn[i];
        for (const ClipPlan &clip : entry.plan->clips) {
            if (clipPlays(entry, clip, m_first, m_end + m_limit))
                heard = std::max(heard, rackTail(clip.rack, nullptr, entry.plan->channels).heard);
        }
        if (heard < 0)
            continue;
        heard += m_rackHeard[i];
        if (i == size_t(m_output)) {
            m_heard = heard;
            break;
        }
        for (const ConnPlan &c : entry.outputs) {
            if (carries(entry, c))
                heardIn[size_t(c.target)] = std::max(heardIn[size_t(c.target)], heard);
        }
    }
}

void TailPaths::findOutputPaths()
{
    m_reachesOutput.assign(m_plan.tracks.size(), false);
    m_reachesOutput[size_t(m_output)] = true;
    for (int i = m_output; i-- > 0;) {
        const TrackEntry &entry = m_plan.tracks[size_t(i)];
        m_reachesOutput[size_t(i)] = std::any_of(entry.outputs.begin(), entry.outputs.end(), [&](const ConnPlan &c) {
            return m_reachesOutput[size_t(c.target)] && carries(entry, c);
        });
    }
}

bool TailPaths::clipsPlayWithin(core::Frames from, core::Frames to) const
{
    for (size_t i = 0; i < m_reachesOutput.size(); ++i) {
        if (!m_reachesOutput[i])
            continue;
        const TrackEntry &entry = m_plan.tracks[i];
        if (std::any_of(entry.plan->clips.begin(), entry.plan->clips.end(),
                        [&](const ClipPlan &clip) { return clipPlays(entry, clip, from, to); }))
            return true;
    }
    return false;
}

} // namespace cv::engine
