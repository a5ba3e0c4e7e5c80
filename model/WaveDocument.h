#pragma once

#include "core/ChannelLayout.h"
#include "core/Types.h"
#include "model/AudioFragment.h"
#include "model/BlockStore.h"
#include "model/FrameRange.h"
#include "model/Marker.h"
#include "model/Metadata.h"
#include "model/WaveData.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace cv::model {

// One open audio file: a history of immutable WaveData snapshots. Every edit
// builds a new snapshot that shares what it did not touch, records it as one undo
// step and announces it with a WaveChange. Main thread only; readers on other
// threads work on the snapshot they took from data().
//
// The document holds one use of every block a recorded step brought in and gives
// it back when no step can reach it any more. Channel masks select channel i with
// bit i; ranges are clamped to the document, never refused. A refused edit returns
// false, leaves its reason in lastError() and changes nothing; an edit whose result
// equals the current state succeeds without a step or a signal.
class WaveDocument : public QObject
{
    Q_OBJECT
public:
    static constexpr quint32 AllChannels = 0xffffffffu;

    explicit WaveDocument(QObject *parent = nullptr);
    ~WaveDocument() override;

    std::shared_ptr<const WaveData> data() const;
    int sampleRate() const;
    int channelCount() const;
    core::Frames length() const;
    quint64 revision() const;
    QString lastError() const;

    // The store that takes and gives back uses of blocks; set it before the first edit.
    void setBlockStore(BlockStore *store);
    BlockStore *blockStore() const;
    // Whether a step of the history (or an open gesture) holds a use of the block.
    bool holdsBlock(core::Id block) const;

    void reset(const WaveData &data, const QString &undoText = {});

    bool undo();
    bool redo();
    bool setHistoryIndex(int index);
    bool canUndo() const;
    bool canRedo() const;
    QString undoText() const;
    QString redoText() const;
    int historyIndex() const;
    QStringList historyTexts() const;
    void clearHistory();

    void beginGesture(const QString &undoText);
    bool endGesture();
    void cancelGesture();
    bool inGesture() const;

    // A checkpoint lets work of several undo steps be taken back whole: the edits after it
    // are recorded as steps of their own, as ever, and rollBackToCheckpoint takes them all
    // back, bringing back the history as it was, its redo steps too. While one is set, undo,
    // redo and history jumps are refused. False when a gesture or a checkpoint is open.
    bool setCheckpoint();
    // Ends the checkpoint keeping what was done since.
    void releaseCheckpoint();
    void rollBackToCheckpoint();
    bool hasCheckpoint() const;

    bool isClean() const;
    void markClean();

    // Audio edits: they change piece lists only, never samples.
    AudioFragment copy(FrameRange range, quint32 channelMask) const;
    bool amplify(FrameRange range, double factor, quint32 channelMask, const QString &undoText = {});
    bool crop(FrameRange range);
    bool deleteAudio(FrameRange range);
    bool paste(core::Frames position, const AudioFragment &fragment, quint32 channelMask, const QString &undoText = {});
    bool insertSilence(core::Frames position, core::Frames frames);
    bool pasteOverwrite(core::Frames position, const AudioFragment &fragment, quint32 channelMask,
                        const QString &undoText = {});
    bool replace(FrameRange range, const AudioFragment &fragment, quint32 channelMask, const QString &undoText = {});
    bool replaceWithBlock(FrameRange range, const BlockInfo &block, quint32 channelMask, const QString &undoText = {});
    bool reverse(FrameRange range, quint32 channelMask);
    bool silence(FrameRange range, quint32 channelMask);
    bool convertChannels(const QList<int> &sources, core::ChannelLayout layout);

    // Properties: the declared format, tags, noise print and markers.
    bool convertSampleType(int sampleRate, int bitDepth, bool floatSamples);
    bool setMetadata(const Metadata &metadata);
    bool setNoisePrint(core::Id noisePrint);
    core::Id addMarker(const Marker &marker);
    bool editMarker(const Marker &marker, const QString &undoText = {});
    bool deleteMarkers(const QList<core::Id> &ids);
    core::Id mergeMarkers(const QList<core::Id> &ids);

signals:
    void changed(const cv::model::WaveChange &change);
    void documentReset();
    void undoStateChanged();
    void cleanChanged(bool clean);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace cv::model
