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
// subscriber) stops it, so a program with no live view shown does no polling. A feed whose
// source has gone quiet (nothing plays, records or listens) polls on for `settleMs`, so the
// views show the last readings and their fall, then rests until `wake`: a program at rest
// does no polling either.
//
// The engine's feed derives from it and says what a poll reads. Main thread only; the
// audio thread only writes the measurements the poll reads.
class MeterFeed : public QObject
{
    Q_OBJECT
public:
    static constexpr int pollIntervalMs = 16;
    static constexpr int settleMs = 3000;

    ~MeterFeed() override;

    // Once per subscriber however often it subscribes; null is ignored.
    void subscribe(QObject *subscriber);
    void unsubscribe(QObject *subscriber);
    bool isPolling() const;
    int subscriberCount() const { return int(m_subscribers.size()); }
    // Polls again (for `settleMs` at least) when anyone subscribes; the owner of the source
    // calls it whenever the source may have come alive.
    void wake();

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
    // Whether the source measures anything now; a feed that cannot tell is always live.
    virtual bool isLive() const { return true; }

private:
    void poll();
    void forget(QObject *subscriber);

    QTimer *m_timer = nullptr;
    QSet<QObject *> m_subscribers;
    int m_quietPolls = 0;
};

// Subscribes the view while it is shown and unsubscribes it while hidden, as every live
// view does; a child of the view.
void subscribeWhileShown(QWidget *view, MeterFeed *feed);

} // namespace cv::ui::panels
