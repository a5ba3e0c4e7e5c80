#include "engine/OfflineRender.h"

#include "core/DenormalGuard.h"
#include "core/ThreadBudget.h"
#include "engine/Graph.h"
#include "engine/MediaResolver.h"
#include "engine/PlanCompiler.h"
#include "engine/StreamSource.h"
#include "engine/TailPaths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

namespace cv::engine {

namespace {

// Output below this on every channel counts as silence when the tail is watched.
constexpr float kSilenceLevel = 1e-5f;
// An endless tail (a frozen reverb) is rendered for at least this long.
constexpr int kEndlessTailSeconds = 30;
// The graph renders this many frames per call however small the sink's blocks are: the
// worker pool meets once per call, and on a busy machine every meeting can wait for a
// descheduled worker. Results do not change: automation and ramps run on the absolute
// 64-frame grid whatever the call size.
constexpr int kRenderCallFrames = 4096;

QString offlineRenderText(const char *text)
{
    return QCoreApplication::translate("cv::engine::renderSession", text);
}

// The threads beyond the caller's own that a render may use, taken from the program's
// budget: a mixdown inside a batch, or on a busy machine, gets what is free.
core::ThreadBudget::Grant renderHelpers(int requested)
{
    const int wanted = requested >= 1 ? std::min(requested, 64)
                                      : std::clamp(int(std::thread::hardware_concurrency()), 1, 8);
    return core::ThreadBudget::shared().take(wanted - 1);
}

// The session with every audio track and clip left out of the request muted.
std::shared_ptr<const model::SessionData> selectedSession(const OfflineRenderRequest &request)
{
    if (request.trackIds.isEmpty() && request.clipIds.isEmpty())
        return request.session;
    auto copy = std::make_shared<model::SessionData>(*request.session);
    for (auto &track : copy->tracks) {
        if (track->kind == model::TrackKind::Audio && !request.trackIds.isEmpty()
            && !request.trackIds.contains(track->id))
            model::detachTrack(track).mute = true;
    }
    for (auto &clip : copy->clips) {
        if (!request.clipIds.isEmpty() && !request.clipIds.contains(clip->id))
            model::detachClip(clip).mute = true;
    }
    return copy;
}

// How many frames before the first output frame the graph must start so that every
// effect in the way has heard the audio it delays: clips are read ahead by their path
// latency, and what comes out in the first latency-long stretch was fed before it.
core::Frames preRollFrames(const RenderPlan &plan, int bounceIndex, core::Frames shift)
{
    if (bounceIndex >= 0 && plan.tracks[size_t(bounceIndex)].plan->kind == model::TrackKind::Audio) {
        const TrackPlan &tp = *plan.tracks[size_t(bounceIndex)].plan;
        return tp.rack.latency + tp.maxClipLatency;
    }
    core::Frames readAhead = 0;
    for (int leaf : plan.leafTracks) {
        const TrackEntry &entry = plan.tracks[size_t(leaf)];
        readAhead = std::max(readAhead, entry.clipReadAhead + entry.plan->maxClipLatency);
    }
    return std::max<core::Frames>(readAhead - shift, 0);
}

QString mediaName(const MissingMedia &media)
{
    return media.path.isEmpty() ? QString::number(media.mediaId) : QFileInfo(media.path).fileName();
}

// The media that could not be opened and that a clip would play within the timeline frames
// [from, to) the render reads: a clip that is not muted, on an audio track that sounds, and
// that overlaps them (widened by the track's read-ahead and its clips' own latency). A
// medium that only muted clips, silent tracks or clips outside the range play is not heard.
QList<MissingMedia> heardMissingMedia(const RenderPlan &plan, core::Frames from, core::Frames to)
{
    if (plan.missingMedia.isEmpty() || !plan.session)
        return {};
    QSet<core::Id> heard;
    for (const TrackEntry &entry : plan.tracks) {
        const TrackPlan &tp = *entry.plan;
        // Mute automation may lift the mute, so a muted track with it counts as heard.
        if (tp.kind != model::TrackKind::Audio || !entry.audible || (tp.mute && tp.muteLane.keys.isEmpty()))
            continue;
        for (const ClipPlan &clip : tp.clips) {
            if (clip.mute || clip.stream || !clipReadWithin(entry, clip, from, to))
                continue;
            if (const model::Clip *model = plan.session->clip(clip.id))
                heard.insert(model->media);
        }
    }
    QList<MissingMedia> missing;
    for (const MissingMedia &medium : plan.missingMedia) {
        if (heard.contains(medium.mediaId))
            missing.append(medium);
    }
    return missing;
}

QStringList warningsOf(const RenderPlan &plan, const QList<MissingMedia> &heardMissing)
{
    QStringList warnings;
    for (const MissingMedia &missing : heardMissing)
        warnings.append(offlineRenderText("The media \"%1\" could not be opened, so its clips are silent: %2")
                            .arg(mediaName(missing), missing.reason));
    if (plan.routingFallback)
        warnings.append(offlineRenderText("The routing has a loop, so every track plays straight into the master and no send is heard."));
    return warnings;
}

// The size and time of each media file the render reads, taken when it starts: a file
// rewritten while it is read may read without an error and yet give other audio.
struct FileStamp {
    qint64 size = -1;
    QDateTime modified;

    static FileStamp of(const QString &path)
    {
        const QFileInfo file(path);
        return file.exists() ? FileStamp{file.size(), file.lastModified()} : FileStamp{};
    }
    bool operator==(const FileStamp &other) const { return size == other.size && modified == other.modified; }
};

// The media that failed to read or changed, with the reason.
QList<MissingMedia> unreadMediaOf(const std::vector<MediaStream> &streams, const std::vector<FileStamp> &stamps)
{
    QList<MissingMedia> unread;
    for (size_t i = 0; i < streams.size(); ++i) {
        const MediaStream &medium = streams[i];
        MissingMedia entry{medium.mediaId, medium.path, {}};
        if (!medium.path.isEmpty() && !(FileStamp::of(medium.path) == stamps[i]))
            entry.reason = offlineRenderText("%1 changed while being read.").arg(mediaName(entry));
        else if (medium.stream->readFailed())
            entry.reason = medium.stream->readFailure();
        else
            continue;
        if (entry.reason.isEmpty())
            entry.reason = offlineRenderText("%1 could not be read.").arg(mediaName(entry));
        unread.append(entry);
    }
    return unread;
}

bool silentFrame(const float *const *channels, int channelCount, int frame)
{
    for (int c = 0; c < channelCount; ++c) {
        if (std::abs(channels[c][frame]) >= kSilenceLevel)
            return false;
    }
    return true;
}

// Counts consecutive silent frames across the tail; the frames of a block to keep. The
// silence ends the tail only once `held` tail frames have passed: an echo is quiet
// between its repeats for longer than the silence that would end it otherwise.
struct SilenceWatch {
    core::Frames needed = 0;
    core::Frames held = 0;
    core::Frames count = 0;
    core::Frames seen = 0;
    core::Frames longestQuiet = 0;
    bool reached = false;

    int keep(const float *const *channels, int channelCount, int frames)
    {
        for (int j = 0; j < frames; ++j) {
            count = silentFrame(channels, channelCount, j) ? count + 1 : 0;
            longestQuiet = std::max(longestQuiet, count);
            if (++seen >= held && count >= needed) {
                reached = true;
                return j + 1;
            }
        }
        return frames;
    }

    // After a tail that ran to its limit without ending on quiet: how much longer the quiet
    // must last for the tail to count as ended. Its own gaps are the measure, since an
    // echo is quiet between repeats for longer than a quarter second.
    core::Frames quietStillNeeded() const { return std::max(needed, longestQuiet + 1) - count; }
};

} // namespace

OfflineRenderResult renderSession(const OfflineRenderRequest &request, const RenderSink &sink,
                                  const RenderProgress &progress)
{
    OfflineRenderResult result;
    if (!request.session) {
        result.error = offlineRenderText("Nothing to render.");
        return result;
    }
    const std::shared_ptr<MediaResolver> resolver =
        request.resolver ? request.resolver : std::make_shared<FileMediaResolver>();
    const core::DenormalGuard guard;
    const int block = std::clamp(request.blockFrames, 16, kMaxBlockFrames);
    const int callFrames = std::max(block, kRenderCallFrames);
    PlanCompiler compiler(resolver, nullptr, GraphConfig{callFrames, true, request.bestQuality, request.metronome});
    std::unique_ptr<RenderPlan> plan = compiler.compile(selectedSession(request), true);
    if (plan->tracks.empty()) {
        result.error = offlineRenderText("The session has no master track.");
        return result;
    }
    int channels = plan->tracks.back().plan->channels;
    const int rate = plan->sampleRate;
    core::Frames shift = 0;
    int bounceIndex = -1;
    if (request.bounceTrack != 0) {
        bounceIndex = plan->indexOf(request.bounceTrack);
        if (bounceIndex < 0) {
            result.error = offlineRenderText("The track to bounce does not exist.");
            return result;
        }
        const TrackEntry &entry = plan->tracks[size_t(bounceIndex)];
        channels = entry.plan->channels;
        shift = entry.inputOffset - entry.plan->rack.latency;
    }
    const core::Frames rangeStart = request.length < 1 ? 0 : request.start;
    const core::Frames rangeEnd = request.length < 1 ? plan->contentEnd : request.start + request.length;
    const int outputIndex = bounceIndex >= 0 ? bounceIndex : int(plan->tracks.size()) - 1;
    const core::Frames preRoll = preRollFrames(*plan, bounceIndex, shift);
    std::optional<TailPaths> paths;
    if (request.tail)
        paths.emplace(*plan, outputIndex, rangeStart - preRoll - shift, rangeEnd - shift,
                      core::Frames(rate) * kEndlessTailSeconds);
    const core::Frames tailFrames = paths ? paths->limit() : 0;
    const core::Frames heardTail = paths ? paths->heard() : 0;
    // The clicks go on through the tail as the timeline does.
    const bool clicks = plan->config.metronome && plan->metronome.enabled && request.bounceTrack == 0;
    result.channels = channels;
    result.sampleRate = rate;
    result.latency = plan->latency;
    result.missingMedia = heardMissingMedia(*plan, rangeStart - preRoll - shift, rangeEnd + tailFrames - shift);
    result.warnings = warningsOf(*plan, result.missingMedia);
    if (request.completeMediaOnly && !result.missingMedia.isEmpty()) {
        result.error = offlineRenderText("Media that the render would play could not be opened.");
        return result;
    }
    const std::vector<MediaStream> streams = plan->mediaStreams;
    std::vector<FileStamp> stamps;
    for (const MediaStream &medium : streams)
        stamps.push_back(medium.path.isEmpty() ? FileStamp{} : FileStamp::of(medium.path));

    // Declared before the graph, so the threads go back only once its pool has ended.
    const core::ThreadBudget::Grant helpers = renderHelpers(request.threads);
    Graph graph;
    graph.installPlan(std::move(plan));
    graph.setRenderThreads(1 + helpers.threads());
    graph.setSoloOutputTrack(request.bounceTrack);
    graph.reset();
    ChannelBuffer output;
    output.resize(kMaxChannels, callFrames);
    const auto renderAt = [&](core::Frames pos, int n) {
        RenderArgs args;
        args.position = pos - shift;
        args.frames = n;
        args.outputs = output.base.data();
        args.rolling = true;
        graph.renderBlock(args);
    };

    // The pre-roll fills the effects' delay lines with the audio before the range; its
    // output is the latency's worth of silence (or of earlier audio) and is not kept.
    for (core::Frames pos = rangeStart - preRoll; pos < rangeStart;) {
        const int n = int(std::min<core::Frames>(callFrames, rangeStart - pos));
        renderAt(pos, n);
        pos += n;
    }

    SilenceWatch silence{rate / 4, std::min(heardTail, tailFrames)};
    int dropouts = 0;
    const core::Frames total = std::max<core::Frames>(rangeEnd + tailFrames - rangeStart, 1);
    for (core::Frames pos = rangeStart; pos < rangeEnd + tailFrames && !silence.reached;) {
        const bool inTail = pos >= rangeEnd;
        const core::Frames limit = inTail ? rangeEnd + tailFrames : rangeEnd;
        const int n = int(std::min<core::Frames>(callFrames, limit - pos));
        renderAt(pos, n);
        dropouts += graph.takeDropouts();
        // The sink gets the call in blocks of the requested size.
        for (int offset = 0; offset < n && !silence.reached;) {
            const int length = std::min(block, n - offset);
            float *slice[kMaxChannels];
            for (int c = 0; c < channels; ++c)
                slice[c] = output.base[size_t(c)] + offset;
            const int kept = inTail ? silence.keep(slice, channels, length) : length;
            if (!sink(core::AudioBlock{slice, channels, kept})) {
                result.error = offlineRenderText("Writing the result failed.");
                return result;
            }
            offset += length;
            result.frames += kept;
            if (inTail)
                result.tailFrames += kept;
            if (progress && !progress(double(pos + offset - rangeStart) / double(total))) {
                result.cancelled = true;
                return result;
            }
        }
        pos += n;
    }

    // A tail that ran to its limit without ending on quiet was cut only if the effects sound
    // on after it: rendered further, not kept, for as long as the tail's own quiet lasted.
    bool cut = false;
    core::Frames sounding = 0; // the first frame after the limit that was not quiet
    if (tailFrames > 0 && !silence.reached) {
        core::Frames pos = rangeEnd + tailFrames;
        for (core::Frames left = silence.quietStillNeeded(); left > 0 && !cut;) {
            const int n = int(std::min<core::Frames>(callFrames, left));
            renderAt(pos, n);
            for (int j = 0; j < n && !cut; ++j) {
                cut = !silentFrame(output.base.data(), channels, j);
                sounding = pos + j;
            }
            pos += n;
            left -= n;
            if (progress && !progress(1.0)) {
                result.cancelled = true;
                return result;
            }
        }
    }
    result.unreadMedia = unreadMediaOf(streams, stamps);
    for (const MissingMedia &unread : std::as_const(result.unreadMedia))
        result.warnings.append(offlineRenderText("The media \"%1\" could not be read while rendering, so parts of its clips are "
                                  "silent or wrong: %2")
                                   .arg(mediaName(unread), unread.reason));
    if (dropouts > 0 && result.unreadMedia.isEmpty())
        result.warnings.append(offlineRenderText("Some media could not be read while rendering; those parts are silent."));
    if (cut) {
        // A render plays the timeline on after its range: what sounds past the limit may be the
        // session itself rather than the effects ringing out.
        const bool sessionSounded =
            clicks || paths->clipsPlayWithin(rangeEnd + tailFrames - shift, sounding + 1 - shift);
        const QString seconds = QString::number(std::round(double(tailFrames) * 100.0 / rate) / 100.0, 'g', 12);
        result.warnings.append(
            sessionSounded
                ? offlineRenderText("The tail was cut at its limit, %1 seconds after the end, while the session "
                                    "still sounded.")
                      .arg(seconds)
                : offlineRenderText("The tail was cut at its limit, %1 seconds after the end, while effects "
                                    "still sounded.")
                      .arg(seconds));
    }
    result.ok = true;
    if (progress)
        progress(1.0);
    return result;
}

} // namespace cv::engine
