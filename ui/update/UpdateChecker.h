#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

namespace cv::update {

// An offered version of the program.
struct UpdateInfo {
    QString version;
    QDateTime date;
    QUrl url;
    QString notes;
    qint64 size = 0;
    QString sha256;
    bool mandatory = false;
};

// Where updates are looked for.
struct UpdateChannel {
    QString label;
    QUrl feed;
};

// Looks for newer versions of the program. This build has no update feed: a check answers
// with updateCheckFailed, and the schedule only records its intervals.
class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    explicit UpdateChecker(QObject *parent = nullptr);

    static UpdateChannel betaChannel();
    const UpdateChannel &channel() const { return m_channel; }
    void setChannel(const UpdateChannel &channel) { m_channel = channel; }
    // First check after firstMs, then every intervalMs; 0 turns the schedule off.
    void schedule(int firstMs, int intervalMs);
    int firstCheckMs() const { return m_firstMs; }
    int intervalMs() const { return m_intervalMs; }
    void checkNow();

signals:
    void updateAvailable(cv::update::UpdateInfo info);
    void upToDate();
    void updateCheckFailed(QString error);

private:
    UpdateChannel m_channel;
    int m_firstMs = 0;
    int m_intervalMs = 0;
};

} // namespace cv::update
