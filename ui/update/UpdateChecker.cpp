#include "ui/update/UpdateChecker.h"

#include <QTimer>

namespace cv::update {

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
{
}

UpdateChannel UpdateChecker::betaChannel()
{
    return {QStringLiteral("beta"), QUrl()};
}

void UpdateChecker::schedule(int firstMs, int intervalMs)
{
    m_firstMs = firstMs;
    m_intervalMs = intervalMs;
}

void UpdateChecker::checkNow()
{
    // Answered on the next turn of the event loop, as a network answer would be.
    QTimer::singleShot(0, this, [this] { emit updateCheckFailed(tr("This build has no update feed.")); });
}

} // namespace cv::update
