/*
 * Fetches the update feed and turns it into one answer per check. checkNow() vets the address and
 * sends the request; onCheckReplyFinished() parses the reply, compares versions and vets the offer
 * before announcing it. A schedule uses two timers: a single-shot one for the first check, which
 * then starts the repeating one. m_state keeps checks from overlapping and is set before the
 * answer is emitted, so a slot may ask for another check straight away.
 */
#include "ui/update/UpdateChecker.h"

#include "services/AppFolders.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>

namespace cv::update {

UpdateChecker::UpdateChecker(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_feed(defaultFeed())
{
    qRegisterMetaType<UpdateInfo>();
    qRegisterMetaType<UpdateState>();
    connect(&m_intervalTimer, &QTimer::timeout, this, &UpdateChecker::checkNow);
    m_firstCheckTimer.setSingleShot(true);
    // With a first delay of 1000 ms and an interval of 5000 ms, checks start at 1 s, 6 s and 11 s.
    // The flag is read after checkNow() because a refused feed emits its failure before checkNow()
    // returns, and a slot may have switched the schedule off by then.
    connect(&m_firstCheckTimer, &QTimer::timeout, this, [this] {
        checkNow();
        if (m_scheduleEnabled)
            m_intervalTimer.start();
    });
}

UpdateChecker::~UpdateChecker()
{
    // The reply would finish into a half-destroyed checker otherwise.
    if (m_reply) {
        // abort() emits finished() at once, so the connection has to go first.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void UpdateChecker::setFeed(const UpdateChannel &feed)
{
    m_feed = feed;
}

void UpdateChecker::setSchedule(const AutoCheckSchedule &schedule)
{
    // Stopping both timers makes a new schedule replace the old one, with its first delay counted
    // from now.
    m_intervalTimer.stop();
    m_firstCheckTimer.stop();
    m_scheduleEnabled = schedule.enabled;
    if (!schedule.enabled)
        return;
    m_intervalTimer.setInterval(schedule.intervalMs);
    m_firstCheckTimer.setInterval(schedule.firstDelayMs);
    m_firstCheckTimer.start();
}

bool UpdateChecker::isScheduled() const
{
    return m_intervalTimer.isActive() || m_firstCheckTimer.isActive();
}

void UpdateChecker::setState(UpdateState state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

void UpdateChecker::fail(const QString &error)
{
    // A refused feed that fails twice in a row changes no state the second time, but
    // updateCheckFailed is still emitted.
    setState(UpdateState::Failed);
    emit updateCheckFailed(error);
}

void UpdateChecker::checkNow()
{
    if (m_state == UpdateState::Checking)
        return;
    // Checked before the state changes, so a refused feed goes to Failed without passing through
    // Checking.
    const QString refused = checkUpdateUrl(m_feed.url);
    if (!refused.isEmpty()) {
        fail(refused);
        return;
    }
    setState(UpdateState::Checking);
    QNetworkRequest request(m_feed.url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("CorvaneWavelark/%1").arg(QCoreApplication::applicationVersion()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setTransferTimeout(m_transferTimeoutMs);
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateChecker::onCheckReplyFinished);
}

void UpdateChecker::onCheckReplyFinished()
{
    QNetworkReply *reply = m_reply.data();
    // Cleared before any signal, so a slot that starts a new check does not have its reply
    // overwritten here.
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        fail(reply->errorString());
        return;
    }
    bool valid = false;
    const UpdateInfo info = parseUpdateFeed(reply->readAll(), &valid);
    if (!valid) {
        fail(QStringLiteral("Failed to parse update feed"));
        return;
    }
    // The address and digest matter only for a newer version; a feed that offers nothing new may
    // lack them.
    const bool newer = isNewerVersion(info.version, QCoreApplication::applicationVersion());
    if (newer) {
        const QString refused = checkUpdateUrl(info.url);
        if (!refused.isEmpty()) {
            fail(refused);
            return;
        }
        // Nothing that cannot be verified is ever offered, let alone installed.
        if (!isValidSha256(info.sha256)) {
            fail(QStringLiteral("The update feed offers version %1 without a valid SHA-256 digest.").arg(info.version));
            return;
        }
    }
    const std::unique_ptr<QSettings> settings = services::appSettings();
    settings->setValue(QStringLiteral("update/lastCheck"), QDateTime::currentDateTimeUtc());
    const QString skipped = settings->value(QStringLiteral("update/skippedVersion")).toString();
    // The skipped version is matched as exact text: skipping 2.1.0 still lets 2.1.1 be offered.
    if (newer && info.version != skipped) {
        setState(UpdateState::UpdateAvailable);
        emit updateAvailable(info);
        return;
    }
    setState(UpdateState::Idle);
    emit upToDate(info.version);
}

} // namespace cv::update
