// The work of the render graph on one track for one chunk: the leaf-track step, the
// strip (phase, rack, mute, volume, pan), effect racks with wet/dry mix, latency delay
// and parameter automation, and the routing into buses and the master.

#include "engine/Graph.h"
#include "engine/TrackMeter.h"

#include "engine/StripMixing.h"

#include <algorithm>
#include <cstring>

namespace cv::engine {

// A track meters every channel a track can carry.
static_assert(TrackMeter::kMaxChannels == kMaxChannels);

namespace {

// Scales the first `count` channels in place, all by the same gain for each frame.
void multiply(float *const *channels, int count, const float *gains, int n) noexcept
{
    for (int c = 0; c < count; ++c) {
        float *x = channels[c];
        for (int k = 0; k < n; ++k)
            x[k] *= gains[k];
    }
}

// Ramps every channel from `from` to `to`, unless both are 1; `ramp` is scratch of n floats.
void applyGainRamp(ChannelBuffer &buffer, int channels, float from, float to, float *ramp, int n) noexcept
{
    if (from == 1.0f && to == 1.0f)
        return;
    fillRamp(ramp, n, from, to);
    multiply(buffer.current.data(), channels, ramp, n);
}

// The chunk's place among the chunks of its render call, which begin on the 64-frame grid.
size_t chunkIndex(const RenderArgs &chunk, size_t count) noexcept
{
    // Recovers where the render call began on the grid. A call starting at frame 100 has phase 36,
    // so its first chunk gives 36 / 64 = 0 and the one at offset 28 gives 64 / 64 = 1. `count`
    // must be at least 1, as count - 1 would wrap.
    const core::Frames phase = floorModulo(chunk.position - chunk.chunkOffset, kChunkFrames);
    return std::min(size_t((chunk.chunkOffset + phase) / kChunkFrames), count - 1);
}

} // namespace

// Builds the track's signal by adding clips and then live input to a cleared buffer, and hands it
// to the strip. The clip swap fade comes before the input is added, so it leaves the input at full
// level.
void Graph::renderLeafTrack(const RenderPlan &plan, const TrackEntry &entry, const RenderArgs &chunk) noexcept
{
    const TrackPlan &tp = *entry.plan;
    TrackRuntime &rt = *tp.runtime;
    const int n = chunk.frames;
    rt.signal.clearCurrent(n);
    if (chunk.rolling && !tp.clips.empty())
        renderClips(plan, entry, chunk);
    const SwapEntry *swap = swapEntryFor(tp.id);
    if (swap && swap->fadeClips)
        applySwapFade(rt.signal, rt.channels, chunk);
    if (tp.inputCount > 0 && chunk.input && chunk.input->channels) {
        for (int c = 0; c < rt.channels; ++c) {
            // A single input feeds every channel of the track. With more, channel c takes input c,
            // and channels beyond the last input repeat it; a mono track takes just the first.
            const int input = tp.inputFirst + (tp.inputCount < 2 ? 0 : std::min(c, tp.inputCount - 1));
            if (input < 0 || input >= chunk.input->channelCount)
                continue;
            // The input buffers span the whole render call, so the chunk's offset is added here,
            // whereas the track's own buffers start at the chunk.
            const float *from = chunk.input->channels[input] + chunk.chunkOffset;
            float *to = rt.signal.current[size_t(c)];
            for (int k = 0; k < n; ++k)
                to[k] += from[k];
        }
    }
    runStrip(plan, entry, chunk);
}

// Picks the mute state in order of precedence: a live override, then the lane's automation, then
// the track's own setting, with 0.5 and above meaning muted. An entry that is not audible gives 0
// whatever these say. The result is one target per chunk; runStrip ramps towards it.
float Graph::stripMute(const TrackEntry &entry, core::Frames automationPosition) const noexcept
{
    const TrackPlan &tp = *entry.plan;
    bool mute = tp.mute;
    bool found = false;
    const double live = overrideValue(tp.muteLane.laneId, &found);
    if (found)
        mute = live >= 0.5;
    else if (!tp.muteLane.keys.isEmpty())
        mute = model::envelopeValueAt(tp.muteLane.keys.constData(), int(tp.muteLane.keys.size()), automationPosition,
                                      0.0)
               >= 0.5;
    return entry.audible && !mute ? 1.0f : 0.0f;
}

// Returns true if gainRamp holds a gain for each frame, false if the steady rt.lastVolumeGain
// applies. An override beats the automation, which beats the fixed gain.
bool Graph::stripVolume(const TrackPlan &tp, TrackRuntime &rt, core::Frames automationPosition, int n) const noexcept
{
    bool found = false;
    const double live = overrideValue(tp.volumeLane.laneId, &found);
    if (!found && !tp.volumeLane.keys.isEmpty()) {
        renderEnvelope(tp.volumeLane.keys.constData(), int(tp.volumeLane.keys.size()), automationPosition, n, 0.0,
                       rt.gainRamp.data());
        dbToGainBuffer(rt.gainRamp.data(), n);
        // Keeping the chunk's last gain lets a later override or fixed gain ramp on from where the
        // automation stopped.
        rt.lastVolumeGain = rt.gainRamp[size_t(n - 1)];
        return true;
    }
    const float target = found ? dbToGain(live) : tp.volumeGain;
    // Before the strip's first run there is no earlier gain to ramp from, so it starts at the
    // target.
    const float from = rt.primed ? rt.lastVolumeGain : target;
    rt.lastVolumeGain = target;
    if (from == target)
        return false;
    fillRamp(rt.gainRamp.data(), n, from, target);
    return true;
}

// Ramps from the last chunk's pan gains to those for this chunk, with automation sampled at the
// chunk's end. It overwrites gainRamp, so the volume must already have been applied.
void Graph::stripPan(const TrackPlan &tp, TrackRuntime &rt, const RenderArgs &chunk,
                     core::Frames automationPosition) const noexcept
{
    const int n = chunk.frames;
    bool found = false;
    double pan = overrideValue(tp.panLane.laneId, &found);
    if (!found) {
        pan = tp.panLane.keys.isEmpty() ? double(tp.pan)
                                        : model::envelopeValueAt(tp.panLane.keys.constData(),
                                                                 int(tp.panLane.keys.size()), automationPosition + n,
                                                                 0.0);
    }
    const PanGains g = panGains(pan, rt.channels >= 2 ? PanLaw::Balance : PanLaw::ConstantPower);
    const float previousLeft = rt.primed ? rt.panLeft : g.left;
    const float previousRight = rt.primed ? rt.panRight : g.right;
    rt.panLeft = g.left;
    rt.panRight = g.right;
    // A mono track is panned where it is routed: its gains go with its main output.
    if (rt.channels < 2) {
        // The step is stored under the chunk's index, and routeTrack looks it up by the same
        // index.
        rt.panSteps[chunkIndex(chunk, rt.panSteps.size())] = PanStep{previousLeft, g.left, previousRight, g.right};
        return;
    }
    ChannelBuffer &signal = rt.signal;
    float *ramp = rt.gainRamp.data();
    // Just the first two channels are panned, and a channel that stays at gain 1 is left alone.
    if (previousLeft != 1.0f || g.left != 1.0f) {
        fillRamp(ramp, n, previousLeft, g.left);
        multiply(signal.current.data(), 1, ramp, n);
    }
    if (previousRight != 1.0f || g.right != 1.0f) {
        fillRamp(ramp, n, previousRight, g.right);
        multiply(signal.current.data() + 1, 1, ramp, n);
    }
}

// Order matters here: phase, pre-fader rack, mute and volume, pan, post-fader rack, swap fade,
// meter. The steps share muteRamp and gainRamp as working space, so each ramp has to be used up
// before the next step that overwrites it.
void Graph::runStrip(const RenderPlan &, const TrackEntry &entry, const RenderArgs &chunk) noexcept
{
    const TrackPlan &tp = *entry.plan;
    TrackRuntime &rt = *tp.runtime;
    const int n = chunk.frames;
    const int channels = rt.channels;
    ChannelBuffer &signal = rt.signal;
    if (tp.phaseInvert) {
        for (int c = 0; c < channels; ++c) {
            float *x = signal.current[size_t(c)];
            for (int k = 0; k < n; ++k)
                x[k] = -x[k];
        }
    }
    const bool rackActive = tp.rack.isActive();
    const core::Frames rackPosition = chunk.position + entry.inputOffset;
    // Has to run before the mute and volume ramps are made, because runRack uses muteRamp and
    // runSlot uses gainRamp as scratch.
    if (rackActive && tp.rackPreFader)
        runRack(tp.rack, rt.rackState, rt, signal, n, rackPosition);

    const core::Frames automationPosition = chunk.position + entry.faderOffset;
    const float muteTarget = stripMute(entry, automationPosition);
    const float mutePrevious = rt.primed ? rt.lastMuteGain : muteTarget;
    rt.lastMuteGain = muteTarget;
    const bool volumeVaries = stripVolume(tp, rt, automationPosition, n);
    // One gain for the whole chunk needs no ramp, unless the pre-fader tap reads the mute's.
    const bool oneGain = !volumeVaries && mutePrevious == muteTarget;
    if (!oneGain || entry.needsPreFader)
        fillRamp(rt.muteRamp.data(), n, mutePrevious, muteTarget);
    // The tap carries the mute but neither volume nor pan, so it must be copied before the fader
    // changes the signal. A post-fader rack does not reach it either.
    if (entry.needsPreFader) {
        for (int c = 0; c < channels; ++c) {
            const float *x = signal.current[size_t(c)];
            float *tap = rt.preFaderTap.current[size_t(c)];
            for (int k = 0; k < n; ++k)
                tap[k] = x[k] * rt.muteRamp[size_t(k)];
        }
    }
    if (oneGain) {
        // The product each frame of the ramps would get.
        const float gain = rt.lastVolumeGain * muteTarget;
        if (!(rt.lastVolumeGain == 1.0f && muteTarget == 1.0f)) {
            for (int c = 0; c < channels; ++c) {
                float *x = signal.current[size_t(c)];
                for (int k = 0; k < n; ++k)
                    x[k] *= gain;
            }
        }
    } else {
        // Here just the mute is moving, and stripVolume left the ramp unwritten, so it gets the
        // steady volume before the mute is multiplied in.
        if (!volumeVaries)
            std::fill_n(rt.gainRamp.data(), n, rt.lastVolumeGain);
        const bool unity =
            mutePrevious == 1.0f && muteTarget == 1.0f
            && std::all_of(rt.gainRamp.begin(), rt.gainRamp.begin() + n, [](float g) { return g == 1.0f; });
        if (!unity) {
            for (int k = 0; k < n; ++k)
                rt.gainRamp[size_t(k)] *= rt.muteRamp[size_t(k)];
            multiply(signal.current.data(), channels, rt.gainRamp.data(), n);
        }
    }
    stripPan(tp, rt, chunk, automationPosition);
    // Both ramps have been applied by now, so the rack may overwrite them.
    if (rackActive && !tp.rackPreFader)
        runRack(tp.rack, rt.rackState, rt, signal, n, rackPosition);
    const SwapEntry *swap = swapEntryFor(tp.id);
    if (swap && swap->fadeOutput) {
        applySwapFade(signal, channels, chunk);
        // Pre-fader connections read the tap and not the signal, so a swap has to fade both.
        if (entry.needsPreFader)
            applySwapFade(rt.preFaderTap, channels, chunk);
    }
    // Reads the finished signal, after rack and fades. A mono track's pan is not in it, since that
    // is applied in routeTrack.
    if (TrackMeter *meter = rt.meter.get())
        meter->update(signal.current.data(), n);
    // Set last, because the mute, volume and pan steps above test it to decide whether their
    // remembered gains count.
    rt.primed = true;
}

// ---- racks

void Graph::resetRack(const RackPlan &rack, RackState &state) noexcept
{
    state.primed = false;
    for (const SlotPlan &slot : rack.slotPlans) {
        SlotRuntime &sr = *slot.runtime;
        sr.processor->reset();
        for (DelayLine &line : sr.dryDelays)
            line.clear();
        sr.wetPrimed = false;
        sr.bypassed = false;
    }
}

// Applies input gain, the slots in order and output gain, all in place. The caller must not need
// muteRamp, gainRamp or dryScratch afterwards, as they serve as scratch.
void Graph::runRack(const RackPlan &rack, RackState &state, TrackRuntime &runtime, ChannelBuffer &buffer, int frames,
                    core::Frames position) noexcept
{
    const int channels = buffer.channels;
    float *scratch = runtime.muteRamp.data();
    const float inputTarget = rack.bypass ? 1.0f : rack.inputGain;
    applyGainRamp(buffer, channels, state.primed ? state.lastInputGain : inputTarget, inputTarget, scratch, frames);
    state.lastInputGain = inputTarget;
    for (const SlotPlan &slot : rack.slotPlans) {
        SlotRuntime &sr = *slot.runtime;
        // Bypassing the rack is treated as a wet level of 0 in each slot and gains of 1. Since all
        // of these ramp from their last values, switching bypass crossfades over one chunk.
        const float targetWet = rack.bypass || slot.bypass ? 0.0f : slot.wet;
        const float previousWet = sr.wetPrimed ? sr.lastWet : targetWet;
        sr.wetPrimed = true;
        sr.lastWet = targetWet;
        runSlot(slot, previousWet, targetWet, runtime, buffer, frames, position);
    }
    const float outputTarget = rack.bypass ? 1.0f : rack.outputGain;
    applyGainRamp(buffer, channels, state.primed ? state.lastOutputGain : outputTarget, outputTarget, scratch, frames);
    state.lastOutputGain = outputTarget;
    // Must follow the output gain, which still needs to know whether an earlier value exists.
    state.primed = true;
}

// Gives the processor new parameters if a lane's value moved, the plan's version differs from the
// one last applied, or `resend` asks for it. Lanes are sampled once per chunk, at `position`, and
// a live override replaces the lane's keys.
void Graph::updateSlotParams(const SlotPlan &slot, core::Frames position, bool resend) noexcept
{
    SlotRuntime &sr = *slot.runtime;
    bool changed = false;
    for (const ParamLane &lane : slot.lanes) {
        bool found = false;
        double value = overrideValue(lane.laneId, &found);
        if (!found)
            value = model::envelopeValueAt(lane.keys.constData(), int(lane.keys.size()), position, lane.baseValue);
        // Clamped before the comparison, so a value moving about beyond the allowed range does not
        // count as a change.
        value = lane.spec.clampValue(value);
        if (value != *lane.value) {
            *lane.value = value;
            changed = true;
        }
    }
    if (!changed && !resend && slot.paramsVersion == sr.appliedVersion)
        return;
    sr.processor->setParams(slot.lanes.empty() ? slot.params : slot.automatedParams);
    sr.appliedVersion = slot.paramsVersion;
    // New parameters can alter the processor's delay, so it is asked again after setParams, with
    // negative answers taken as 0. A value other than the plan's slot.latency raises a flag, while
    // runSlot goes on using slot.latency.
    const core::Frames latency = std::max<core::Frames>(sr.processor->latencyFrames(), 0);
    sr.currentLatency.store(latency, std::memory_order_relaxed);
    if (latency != slot.latency)
        m_latencyChanged.store(true, std::memory_order_relaxed);
}

// Runs one effect in place and blends it with the delayed dry signal. The processor is skipped
// when the wet level is 0 at both ends of the chunk; a chunk that fades to or from 0 still runs
// it.
void Graph::runSlot(const SlotPlan &slot, float previousWet, float targetWet, TrackRuntime &runtime,
                    ChannelBuffer &buffer, int frames, core::Frames position) noexcept
{
    SlotRuntime &sr = *slot.runtime;
    const int channels = buffer.channels;
    if (previousWet <= 0.0f && targetWet <= 0.0f) {
        // Passed through its latency delay only, so bypassing never moves the track in time.
        for (int c = 0; c < channels && c < int(sr.dryDelays.size()); ++c)
            sr.dryDelays[size_t(c)].process(buffer.current[size_t(c)], frames);
        sr.bypassed = true;
        return;
    }
    // Kept before the flag is cleared below, since updateSlotParams needs to know that the slot is
    // returning from bypass.
    const bool resend = sr.bypassed;
    if (sr.bypassed) {
        // The processor heard nothing while bypassed, so what it still holds belongs to older
        // audio.
        sr.processor->reset();
        sr.bypassed = false;
    }
    updateSlotParams(slot, position, resend);
    const bool fullyWet = previousWet >= 1.0f && targetWet >= 1.0f;
    // The dry copy must be taken before the processor overwrites the buffer. A slot with latency
    // feeds its dry delay even when fully wet, so that a later fade to dry finds the right past
    // audio in it.
    if (!(fullyWet && slot.latency < 1)) {
        for (int c = 0; c < channels; ++c) {
            float *dry = runtime.dryScratch.base[size_t(c)];
            std::memcpy(dry, buffer.current[size_t(c)], size_t(frames) * sizeof(float));
            if (c < int(sr.dryDelays.size()))
                sr.dryDelays[size_t(c)].process(dry, frames);
        }
    }
    sr.processor->process(core::AudioBlock{buffer.current.data(), channels, frames});
    if (fullyWet)
        return;
    float *w = runtime.gainRamp.data();
    fillRamp(w, frames, previousWet, targetWet);
    for (int c = 0; c < channels; ++c) {
        float *x = buffer.current[size_t(c)];
        const float *dry = runtime.dryScratch.base[size_t(c)];
        // A linear blend: with dry 0.8, wet 0.4 and w 0.25 the result is 0.8 - 0.4 * 0.25 = 0.7.
        for (int k = 0; k < frames; ++k)
            x[k] = dry[k] + (x[k] - dry[k]) * w[k];
    }
}

// ---- routing

float Graph::sendLevelDb(const SendPlan &send, core::Frames position) const noexcept
{
    bool found = false;
    const double live = overrideValue(send.levelLane.laneId, &found);
    if (found)
        return float(live);
    if (!send.levelLane.keys.isEmpty())
        return float(model::envelopeValueAt(send.levelLane.keys.constData(), int(send.levelLane.keys.size()),
                                            position, send.levelDb));
    return send.levelDb;
}

// Adds the track's signal or pre-fader tap to each target's signal, with optional delay, gain and
// pan. It needs runStrip to have run for this chunk, and the target's own strip has to come after
// it.
void Graph::routeTrack(const RenderPlan &plan, const TrackEntry &entry, const RenderArgs &chunk) noexcept
{
    const TrackPlan &tp = *entry.plan;
    TrackRuntime &rt = *tp.runtime;
    const int n = chunk.frames;
    const int channels = rt.channels;
    for (const ConnPlan &conn : entry.outputs) {
        ConnRuntime &cr = *conn.runtime;
        const float *const *source = conn.preFader ? rt.preFaderTap.current.data() : rt.signal.current.data();
        if (conn.delayFrames > 0) {
            for (int c = 0; c < channels; ++c) {
                float *delayed = cr.mixBuffer.base[size_t(c)];
                // The delay works on a copy, as other outputs of this track read the same source.
                // It also runs before the silence check below, so a closed send keeps its delay
                // line filled.
                std::memcpy(delayed, source[c], size_t(n) * sizeof(float));
                cr.delays[size_t(c)].process(delayed, n);
            }
            source = cr.mixBuffer.base.data();
        }
        float target = 1.0f;
        // A main output has gain 1 at both ends and so never ramps; for sends this value is
        // replaced below.
        float previous = cr.primed ? cr.lastGain : 1.0f;
        MixRamp ramp;
        if (!conn.send) {
            if (channels == 1) {
                const PanStep &step = rt.panSteps[chunkIndex(chunk, rt.panSteps.size())];
                ramp.left0 = step.left0;
                ramp.left1 = step.left1;
                ramp.right0 = step.right0;
                ramp.right1 = step.right1;
            }
        } else {
            const float db = sendLevelDb(*conn.send, chunk.position + conn.tapOffset + n);
            // A disabled send, or a level of -144 dB or lower, becomes exactly 0, which lets the
            // check below skip it. The send still fades, because the chunk in which it closes
            // ramps down from the last gain.
            target = conn.send->enabled && db > -144.0f ? dbToGain(db) : 0.0f;
            const PanGains g = panGains(conn.send->pan, channels == 1 ? PanLaw::ConstantPower : PanLaw::Balance);
            previous = cr.primed ? cr.lastGain : target;
            ramp.left0 = cr.primed ? cr.lastLeft : g.left;
            ramp.right0 = cr.primed ? cr.lastRight : g.right;
            ramp.left1 = g.left;
            ramp.right1 = g.right;
            cr.lastLeft = g.left;
            cr.lastRight = g.right;
        }
        // Stored ahead of the skip below, so that a send that reopens ramps up from 0.
        cr.primed = true;
        cr.lastGain = target;
        if (previous == 0.0f && target == 0.0f)
            continue;
        if (previous == target) {
            ramp.steadyGain = target;
        } else {
            // m_scratch is shared by all connections, which works because mixInto uses up the ramp
            // before the next one is handled.
            fillRamp(m_scratch.data(), n, previous, target);
            ramp.gain = m_scratch.data();
        }
        TrackRuntime &destination = *plan.tracks[size_t(conn.target)].plan->runtime;
        mixInto(destination.signal.current.data(), destination.channels, source, channels, n, ramp);
    }
}

} // namespace cv::engine
