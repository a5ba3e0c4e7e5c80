#pragma once

#include "core/ChannelLayout.h"
#include "core/Types.h"
#include "model/BlockStore.h"
#include "model/FrameRange.h"
#include "model/Marker.h"
#include "model/Metadata.h"
#include "model/PieceList.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace cv::model {

// One immutable state of a wave document. A published snapshot is never changed;
// copies share their lanes' trees and their containers until written.
struct WaveData {
    WaveData() = default;
    // Those four fields and one empty lane per channel of the layout.
    WaveData(int sampleRate, core::ChannelLayout layout, int bitDepth, bool floatSamples);

    int sampleRate = 48000;
    core::ChannelLayout layout = core::fromChannelCount(2);
    int bitDepth = 24;
    bool floatSamples = false;
    QList<PieceList> lanes;
    MarkerList markers;
    Metadata metadata;
    core::Id noisePrint = 0;
    quint64 revision = 0;

    // Length of lane 0; every edit keeps all lanes this long.
    core::Frames length() const { return lanes.isEmpty() ? 0 : lanes.front().length(); }
    // Equal in everything a user can see; the revision does not count.
    bool sameContent(const WaveData &other) const;
};

// The state of one stored block as a document's first state (an opened or imported file).
WaveData waveDataOfBlock(const BlockInfo &info, int bitDepth, bool floatSamples);

// What one change of a document's current snapshot touched.
struct WaveChange {
    enum Kind : qint32 { Edit = 0, Undo = 1, Redo = 2, Reset = 3, GestureCancelled = 4 };

    qint32 kind = Edit;
    QString undoText;
    quint64 revision = 0;
    bool audioChanged = false;
    FrameRange oldRange;
    FrameRange newRange;
    core::Frames oldLength = 0;
    core::Frames newLength = 0;
    quint32 channelMask = 0;
    bool markersChanged = false;
    bool metadataChanged = false;
    bool formatChanged = false;
    bool noisePrintChanged = false;
};

} // namespace cv::model

Q_DECLARE_METATYPE(cv::model::WaveChange)
