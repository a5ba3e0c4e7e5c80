#pragma once

#include "ui/update/UpdateFeed.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

namespace cv::update {

// Asks the update feed whether a newer release exists: when told to (checkNow) and on a
// schedule. It compares the offered version with the running one (the application
// version), refuses feeds over anything but HTTPS and offers without a valid SHA-256
// digest, remembers a successful check in "update/lastCheck", treats the version in
// "update/skippedVersion" as up to date, and answers with exactly one of updateAvailable,
// upToDate or updateCheckFailed per check. At most one request is in flight.
//
// Main thread only; the request runs through the event loop.
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    explicit UpdateChecker(QObject *parent = nullptr);
    ~UpdateChecker() override;

    const UpdateChannel &feed() const { return m_feed; }
    // The next request goes to this feed; one in flight keeps its address.
    void setFeed(const UpdateChannel &feed);
    UpdateState state() const { return m_state; }

    // Does nothing while a check runs.
    void checkNow();
    void setSchedule(const AutoCheckSchedule &schedule);
    bool isScheduled() const;
    // Idle time after which a request is given up; 30 s unless a test shortens it.
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }

signals:
    void updateAvailable(cv::update::UpdateInfo info);
    void updateCheckFailed(QString error);
    void upToDate(QString latestVersion);
    void stateChanged(cv::update::UpdateState newState);

private slots:
    void onCheckReplyFinished();

private:
    void setState(UpdateState state);
    void fail(const QString &error);

    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer m_intervalTimer;
    QTimer m_firstCheckTimer;
    UpdateChannel m_feed;
    UpdateState m_state = UpdateState::Idle;
    bool m_scheduleEnabled = false;
    int m_transferTimeoutMs = 30000;
};

} // namespace cv::update
