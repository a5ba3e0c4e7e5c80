#pragma once

// The offline session render: a mixdown or bounce of a session snapshot, faster than
// real time, handed block by block to a sink. It is what the services' session renderer
// and the console program call; it needs no audio device.

#include "core/AudioBlock.h"
#include "core/Types.h"
#include "engine/RenderPlan.h"
#include "model/SessionData.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace cv::engine {

class MediaResolver;

struct OfflineRenderRequest {
    std::shared_ptr<const model::SessionData> session; // null: nothing to render
    // Opens clip media at the session's rate; null opens media files by their path
    // (media the services hold as temporary blocks then play as silence).
    std::shared_ptr<MediaResolver> resolver;
    // The range; a length below 1 renders the whole session, from frame 0 to the end of the last clip.
    core::Frames start = 0;
    core::Frames length = 0;
    // Go on after the range while effects ring out: at least for the tails of the racks on
    // the paths audio takes in the frames rendered summed (an automated effect's longest there),
    // then until a quarter second of quiet, within the plan's limit.
    bool tail = true;
    QList<core::Id> trackIds;   // when not empty, only these audio tracks play
    QList<core::Id> clipIds;    // when not empty, only these clips play
    core::Id bounceTrack = 0;   // 0: the master output; else that track after its strip
    int blockFrames = 512;      // frames per block, 16 .. 8192
    int threads = 0;            // at most this many (below 1: the hardware's, 1 .. 8), as the program's thread budget allows
    bool bestQuality = true;    // effects with a higher offline quality use it
    bool metronome = false;     // render the session's clicks when it has them on
    // Fail before anything is rendered when a medium that would be heard could not be
    // opened (missingMedia names them), instead of rendering its clips as silence.
    bool completeMediaOnly = false;
};

struct OfflineRenderResult {
    bool ok = false;
    bool cancelled = false;
    QString error;              // user-facing; empty when ok or cancelled
    core::Frames frames = 0;    // frames handed to the sink
    int channels = 0;
    int sampleRate = 0;
    core::Frames tailFrames = 0; // of `frames`, those after the range
    core::Frames latency = 0;    // the graph's total latency at the master
    // Media that could not be opened and would be heard: clips of them that play (unmuted, on a
    // track that sounds) within the frames rendered. Their clips rendered as silence.
    QList<MissingMedia> missingMedia;
    // Media that failed to read, or whose file changed, while rendering: parts of their
    // clips are silent or not what the file held when the render began.
    QList<MissingMedia> unreadMedia;
    // What the user should know about a render that succeeded (missing media, a routing
    // loop played without its buses' routing, media that failed to read part-way or
    // changed, each naming the media; a tail cut at its limit while effects or the session
    // still sounded).
    QStringList warnings;
};

// Receives each rendered block (planar, valid only during the call); false: writing failed.
using RenderSink = std::function<bool(const core::AudioBlock &)>;
// Receives the fraction done, 0..1; false cancels.
using RenderProgress = std::function<bool(double)>;

// Renders the request on the calling thread (a job thread) and returns when done,
// failed or cancelled. Frame 0 of the first block is the range's first frame: the
// render starts early by the latency of the effects in the way, so effects with
// look-ahead sound from the first frame instead of starting with silence.
OfflineRenderResult renderSession(const OfflineRenderRequest &request, const RenderSink &sink,
                                  const RenderProgress &progress = {});

} // namespace cv::engine
