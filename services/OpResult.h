#pragma once

#include <QMetaType>
#include <QString>

namespace cv::services {

// The outcome of a service call: a failure carries the reason, a cancelled job or
// operation is not ok with an empty message (callers show nothing for it), and a success
// may carry a notice.
struct OpResult {
    bool ok = false;
    QString message;

    static OpResult success(const QString &notice = QString()) { return {true, notice}; }
    static OpResult failure(const QString &reason) { return {false, reason}; }
};

} // namespace cv::services

Q_DECLARE_METATYPE(cv::services::OpResult)
