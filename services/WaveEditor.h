#pragma once

#include "core/ParamValues.h"
#include "core/Types.h"
#include "model/FrameRange.h"
#include "services/MixPaste.h"
#include "services/OpResult.h"
#include "services/Operations.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace cv::services {

class OpenItem;
class Session;
class WaveItem;
struct FavoriteStep;

// The edits of open audio files that the waveform editor and the console tools make.
// Direct edits change the document at once as one undo step and return their result;
// long edits start a document operation through the Session and return its id (0 when
// refused, the reason then in the Session's last result). Commands address the item's
// selection, or the whole file when only a caret is set, in the selected channels.
// Created by the services Session, its parent. Main thread only.
class WaveEditor : public QObject
{
    Q_OBJECT
public:
    explicit WaveEditor(Session *session);

    Session *session() const { return m_session; }

    // Direct edits.
    OpResult copy(WaveItem *item);
    OpResult copyToNew(WaveItem *item, OpenItem **created = nullptr);
    OpResult cut(WaveItem *item);
    OpResult paste(WaveItem *item);
    OpResult pasteToNew(OpenItem **created = nullptr);
    OpResult crop(WaveItem *item);
    OpResult deleteSelection(WaveItem *item);
    OpResult silence(WaveItem *item);
    OpResult gain(WaveItem *item, double gainDb);
    OpResult invert(WaveItem *item);
    OpResult reverse(WaveItem *item);
    OpResult insertSilence(WaveItem *item, core::Frames frames);
    // Replaces samples of one channel from `start` on.
    OpResult editSamples(WaveItem *item, int channel, core::Frames start, const QList<float> &samples);

    // Long edits: operation ids.
    int autoHeal(WaveItem *item);
    int convertSampleType(WaveItem *item, const ConvertSpec &spec);
    int deleteSpectralSelection(WaveItem *item);
    // The silent stretches of the range removed ("Delete Silence"), or with trimOnly only
    // those at its ends ("Trim Silence").
    int deleteSilence(WaveItem *item, const SilenceTrimOptions &options, bool trimOnly);
    // A gain of the selection's band region; "Delete Spectral Selection" at -144 dB and below.
    int spectralGain(WaveItem *item, double gainDb);
    int generate(WaveItem *item, const QString &effectId, const core::ParamValues &params);
    int fade(WaveItem *item, bool fadeOut, model::FrameRange range, int curve);
    int mixPaste(WaveItem *item, const MixPasteOptions &options);

    // The zero crossing of the summed selected channels nearest to `frame` within `window`
    // frames (0 or less: one second): forwards for a positive direction, backwards for a
    // negative one, the nearer of both for 0 (the backward one on a tie); the frame clamped
    // to the file when there is none.
    core::Frames findZeroCrossing(WaveItem *item, core::Frames frame, int direction, unsigned channelMask,
                                  core::Frames window) const;

private:
    struct EditTarget;
    // The item's selection copied out, refused when it holds no audio.
    OpResult copySelection(WaveItem *item, model::AudioFragment *fragment) const;
    // Applies one direct edit to the resolved target, refused without a selection when
    // `selectionNeeded` is set, and records `step` as a favourite step once it applied.
    OpResult editRecorded(WaveItem *item, const QString &selectionNeeded, const FavoriteStep &step,
                          const std::function<bool(const EditTarget &)> &edit);
    bool resolve(WaveItem *item, EditTarget *target, QString *refusal) const;
    int refuseOperation(const QString &message) const;
    void recordWhenApplied(int id, const FavoriteStep &step);

    Session *m_session;
};

} // namespace cv::services
