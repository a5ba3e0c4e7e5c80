#pragma once

#include "core/ChannelLayout.h"
#include "headless/TimeContext.h"
#include "model/FrameRange.h"
#include "model/WaveSelection.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QString>

namespace cv::services {
class WaveItem;
}

namespace cv::headless {

// What a wave tool acts on: a selection value checked against the file, and whether the
// call named any part of it itself ("range", "at", "channels" or a band). A tool that
// hands the target to a service over the item's own selection puts that selection back
// afterwards only when the call named a target.
struct WaveTarget {
    model::WaveSelectionState state;
    bool given = false;
};

// "range" of a file tool ([start, end], a range marker, "all" or "selection" over
// `selection`) within the file: a range reaching past its end is refused, never cut.
bool readFileRange(const QJsonValue &value, const TimeContext &context, model::FrameRange selection,
                   model::FrameRange *range, QString *error);

// The times of an open file: its rate, its length and its markers.
TimeContext waveTimeContext(services::WaveItem *item);

// Reads "range" (which wins over "at"), "at", "channels", "low_hz" and "high_hz" of a
// tool call over the item's current selection. Without "range" or "at" the range is the
// selection's, or the whole file with `wholeFileDefault`. A band turns an empty range into
// the whole file. Nothing is changed; false with the message of the first problem.
bool readWaveTarget(services::WaveItem *item, const QJsonObject &args, bool wholeFileDefault, WaveTarget *target,
                    QString *error);
// The same over another selection than the item's current one.
bool readWaveTarget(services::WaveItem *item, const model::WaveSelectionState &current, const QJsonObject &args,
                    bool wholeFileDefault, WaveTarget *target, QString *error);

// "channels": "all", or one item or a list of 1-based numbers and channel names of the
// layout ("L", "R", "C", "LFE" ..., the numbers themselves in a discrete layout; "left" and
// "right" too where there are two channels or more), letter case ignored. A successful
// mask names only existing channels and at least one.
bool readChannels(const QJsonValue &value, core::ChannelLayout layout, quint32 *mask, QString *error);

// [start, end] of a range in frames, the end exclusive.
QJsonArray rangeJson(model::FrameRange range);

// The selection of an open file set to a tool's target for the length of one service
// call; with `restore` the earlier selection is put back (normalised against the changed
// document) when the override ends, else the selection stays as the service left it.
// Main thread only.
class SelectionOverride
{
public:
    SelectionOverride(services::WaveItem *item, const model::WaveSelectionState &state, bool restore);
    ~SelectionOverride();
    SelectionOverride(const SelectionOverride &) = delete;
    SelectionOverride &operator=(const SelectionOverride &) = delete;

    // Ends the override now instead of at the end of the scope.
    void end();

private:
    QPointer<model::WaveSelection> m_selection;
    model::WaveSelectionState m_saved;
    bool m_restore = false;
};

} // namespace cv::headless
