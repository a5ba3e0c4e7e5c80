#pragma once

#include "core/Types.h"
#include "dsp/NoisePrint.h"
#include "model/WaveSelection.h"
#include "services/EffectRequest.h"
#include "services/OpResult.h"

#include <QObject>
#include <QString>

#include <memory>

namespace cv::services {

class Session;
class WaveItem;

// Applies effects and racks to open audio files, previews them, and captures the noise
// prints that noise reduction needs. Applying is a document operation of the session
// (serial pool, one undo step); captures and rendered previews are jobs of the parallel
// pool; playback goes through the session's preview engine, which only the program with
// an audio engine has ("Audio playback is not available." without one). Noise prints live
// as long as the applier, under ids that are never reused; a document counts as having a
// print only when this applier captured it for that document. Created and owned by the
// services Session. Main thread only: jobs get copies of snapshots, requests and
// selections, and results are taken back on the main thread.
class EffectApplier : public QObject
{
    Q_OBJECT
public:
    explicit EffectApplier(Session *session);
    ~EffectApplier() override;

    // Job ids, or 0 with the reason in the session's last result.
    int apply(WaveItem *item, const EffectRequest &request);
    int apply(WaveItem *item, const EffectRequest &request, const model::WaveSelectionState &selection);
    // The item's own rack; with bypassAfter the rack is bypassed once applied, and undo and
    // redo of that step switch the bypass back and forth.
    int applyRack(WaveItem *item, int tailMode, bool bypassAfter);
    // Why apply would refuse now; empty when it would start.
    QString applyRefusal(WaveItem *item, const EffectRequest &request) const;

    OpResult preview(WaveItem *item, const EffectRequest &request, bool loop);
    void updatePreview(const EffectRequest &request);
    void stopPreview();
    bool isPreviewing() const;
    void setPreviewBypassed(bool bypassed);
    void setPreviewLoop(bool loop);

    int captureNoisePrint(WaveItem *item);
    // The empty print for an id that holds none.
    dsp::NoisePrint noisePrint(core::Id printId) const;
    // The print that applying to the item fills in where a request holds none: the one
    // captured for its document, else the last one captured; 0 when there is none.
    core::Id noisePrintFor(WaveItem *item) const;
    core::Id lastNoisePrintId() const;
    // The request with the document's print (or, failing that, the last one captured)
    // filled into every noise-print parameter the caller left empty.
    EffectRequest resolveNoisePrint(const EffectRequest &request, WaveItem *item) const;

signals:
    void noisePrintCaptured(cv::services::WaveItem *item, cv::core::Id printId);
    void previewChanged(bool playing);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::services
