#pragma once

#include <QObject>
#include <QSet>

class QTimer;
class QWidget;

namespace cv::ui::panels {

// What the live views (level meters, phase displays, live spectra) subscribe to: a feed
// that polls the engine's latest measurements every 16 ms and then emits `tick`, in which
// the views read them. It polls exactly while some view wants live data: the first
// subscription starts the timer, the last unsubscription (or the destruction of the last
// subscriber) stops it, so a program with no live view shown does no polling.
//
// The engine's feed derives from it and says what a poll reads. Main thread only; the
// audio thread only writes the measurements the poll reads.
class MeterFeed : public QObject
{
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 16;

    ~MeterFeed() override;

    // Once per subscriber however often it subscribes; null is ignored.
    void subscribe(QObject *subscriber);
    void unsubscribe(QObject *subscriber);
    bool isPolling() const;
    int subscriberCount() const { return int(m_subscribers.size()); }

    // The latest phase correlation, -1..1; 0 without an engine.
    virtual float correlation() const = 0;

signals:
    // After every poll.
    void tick();

protected:
    explicit MeterFeed(QObject *parent = nullptr);

    // One poll, in this order: first the spectrum analyser the audio thread has given back
    // is freed here on the main thread (so the audio thread never uses a deleted one), then
    // the latest snapshots are read.
    virtual void releaseRetiredAnalyser() = 0;
    virtual void readSnapshots() = 0;

private:
    void poll();
    void forget(QObject *subscriber);

    QTimer *m_timer = nullptr;
    QSet<QObject *> m_subscribers;
};

// Subscribes the view while it is shown and unsubscribes it while hidden, as every live
// view does; a child of the view.
void subscribeWhileShown(QWidget *view, MeterFeed *feed);

} // namespace cv::ui::panels
