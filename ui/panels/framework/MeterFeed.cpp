/*
 * Runs one timer for the live views and rests it when nobody listens or the source stays quiet.
 * ShownSubscription turns a view's show and hide events into subscribe and unsubscribe, and each
 * timeout runs poll, which ends in tick. The subscriber set and the count of quiet polls decide
 * together whether the timer runs.
 */
#include "ui/panels/framework/MeterFeed.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace cv::ui::panels {

namespace {

class ShownSubscription : public QObject
{
public:
    ShownSubscription(QWidget *view, MeterFeed *feed)
        : QObject(view)
        , m_feed(feed)
    {
        view->installEventFilter(this);
        // A view that is already visible may get no further show event, so it subscribes at once.
        if (view->isVisible())
            feed->subscribe(view);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_feed && event->type() == QEvent::Show)
            m_feed->subscribe(watched);
        else if (m_feed && event->type() == QEvent::Hide)
            m_feed->unsubscribe(watched);
        return QObject::eventFilter(watched, event);
    }

private:
    // Guarded, because the feed may be destroyed before the view; events then pass without a
    // subscription.
    QPointer<MeterFeed> m_feed;
};

} // namespace

MeterFeed::MeterFeed(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(pollIntervalMs);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &MeterFeed::poll);
}

MeterFeed::~MeterFeed() = default;

void MeterFeed::subscribe(QObject *subscriber)
{
    // A repeated subscription returns before wake, so it neither resets the quiet count nor starts
    // a resting timer.
    if (!subscriber || m_subscribers.contains(subscriber))
        return;
    m_subscribers.insert(subscriber);
    connect(subscriber, &QObject::destroyed, this, &MeterFeed::forget);
    wake();
}

void MeterFeed::wake()
{
    m_quietPolls = 0;
    if (!m_subscribers.isEmpty() && !m_timer->isActive())
        m_timer->start();
}

void MeterFeed::unsubscribe(QObject *subscriber)
{
    if (!m_subscribers.remove(subscriber))
        return;
    disconnect(subscriber, &QObject::destroyed, this, &MeterFeed::forget);
    if (m_subscribers.isEmpty())
        m_timer->stop();
}

void MeterFeed::forget(QObject *subscriber)
{
    // Only the address is left of a destroyed subscriber: nothing to disconnect.
    m_subscribers.remove(subscriber);
    if (m_subscribers.isEmpty())
        m_timer->stop();
}

bool MeterFeed::isPolling() const
{
    return m_timer->isActive();
}

void MeterFeed::poll()
{
    releaseRetiredAnalyser();
    readSnapshots();
    // Sent before the quiet check: the 188th quiet poll in a row (188 * 16 = 3008 ms, past 3000)
    // still reaches the views, then the timer stops.
    emit tick();
    if (isLive())
        m_quietPolls = 0;
    else if (++m_quietPolls * pollIntervalMs >= settleMs)
        m_timer->stop();
}

void subscribeWhileShown(QWidget *view, MeterFeed *feed)
{
    if (view && feed)
        new ShownSubscription(view, feed);
}

} // namespace cv::ui::panels
