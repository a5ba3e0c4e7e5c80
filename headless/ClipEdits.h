#pragma once

#include "core/Types.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace cv::model {
class Session;
}
namespace cv::services {
class MultitrackService;
class SessionItem;
} // namespace cv::services

namespace cv::headless {

// What a changing action of the "clips" tool leaves for its answer: the clips whose
// records it reports, in order, and keys added to the answer ("created", "deleted",
// "group", "removed").
struct ClipEditOutcome {
    QList<core::Id> affected;
    QJsonObject extra;
};

// Runs one changing action of the "clips" tool ("add", "modify", "move", "trim", "split",
// "slip", "delete", "duplicate", "group", "ungroup", "ripple_delete") on the item's
// session; meant to run inside the call's one edit, which takes every change back when
// this fails. Empty on success, else the message.
QString editClips(services::MultitrackService *multitrack, services::SessionItem *item, const QString &action,
                  const QJsonObject &args, ClipEditOutcome *outcome);

} // namespace cv::headless
