#pragma once

// Internal to the model: the state shared by the history and the edits of WaveDocument.

#include "model/WaveDocument.h"

#include <limits>
#include <vector>

namespace cv::model {

// What one step changed: frames before `start` and the last `tail` frames are the
// same in the old and the new state, so one record serves undo and redo.
struct StepChange {
    core::Frames start = std::numeric_limits<core::Frames>::max();
    core::Frames tail = std::numeric_limits<core::Frames>::max();
    bool audioChanged = false;
    bool markersChanged = false;
    bool metadataChanged = false;
    bool formatChanged = false;
    bool noisePrintChanged = false;
    quint32 channelMask = 0;
    // The blocks this step brought in; the document holds one use of each.
    QList<core::Id> blocks;

    void merge(const StepChange &other);
};

struct HistoryStep {
    QString text;
    std::shared_ptr<const WaveData> snapshot;
    StepChange change;
};

struct WaveDocument::Private {
    explicit Private(WaveDocument *document) : owner(document) {}

    std::shared_ptr<const WaveData> current;
    std::vector<HistoryStep> history;
    int index = 0;
    std::shared_ptr<const WaveData> cleanSnapshot;
    bool clean = true;
    quint64 revisionCounter = 0;
    int gestureDepth = 0;
    QString gestureText;
    std::shared_ptr<const WaveData> gestureStart;
    StepChange pendingChange;
    // Set while a checkpoint is: the step it was set at, and the redo steps of that moment,
    // kept aside with their block uses so that a rollback can bring them back.
    int checkpointIndex = -1;
    std::vector<HistoryStep> checkpointRedo;
    WaveDocument *owner;
    BlockStore *blockStore = nullptr;
    core::Id nextMarkerId = 1;
    QString lastError;

    void retainBlocks(const QList<core::Id> &blocks);
    void releaseBlocks(const QList<core::Id> &blocks);
    void resetHistory(WaveData data, const QString &text, const StepChange &change);
    bool commit(const QString &text, WaveData data, StepChange change);
    void recordStep(const QString &text, const StepChange &change);
    void emitChange(const std::shared_ptr<const WaveData> &previous, const StepChange &change, int kind,
                    const QString &text);
    void updateClean();
    bool hasCheckpoint() const { return checkpointIndex >= 0; }
    void dropCheckpoint();
    // Stores the message and returns false, so a refusal reads `return d->refuse(...)`.
    bool refuse(const QString &message);
};

QString waveDocumentText(const char *text);

} // namespace cv::model
