/*
 * Checks when a meter feed's timer runs and what it does on each tick, using a feed that logs its
 * steps and whose source can be switched between live and quiet. Subscribers start the polling and
 * the last one to leave stops it; a quiet source also lets it rest until it is woken. Ticks arrive
 * through the event loop, so the tests that count them have to wait in it.
 */
#include "QtPrinters.h"

#include "ui/panels/framework/MeterFeed.h"

#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

using cv::ui::panels::MeterFeed;

namespace {

// A feed made by hand: it logs its steps instead of reading an engine.
class LoggingFeed : public MeterFeed
{
public:
    // Each tick should add two entries, a release and then a read.
    QStringList steps;
    // True by default, so that the feed does not go to rest by itself in the tests that are only
    // about subscribers.
    bool live = true;
    float correlation() const override { return 0.0f; }

protected:
    void releaseRetiredAnalyser() override { steps.append(QStringLiteral("release")); }
    void readSnapshots() override { steps.append(QStringLiteral("read")); }
    bool isLive() const override { return live; }
};

} // namespace

TEST(MeterFeed, PollsExactlyWhileSomeoneSubscribes)
{
    LoggingFeed feed;
    QObject levels;
    QObject other;
    EXPECT_FALSE(feed.isPolling());

    feed.subscribe(&levels);
    feed.subscribe(&levels);
    // A null subscriber is ignored and a repeated one is counted once, hence the count of 1.
    feed.subscribe(nullptr);
    EXPECT_TRUE(feed.isPolling());
    EXPECT_EQ(feed.subscriberCount(), 1);
    feed.unsubscribe(&other); // never subscribed: changes nothing
    EXPECT_TRUE(feed.isPolling());
    feed.unsubscribe(&levels); // once is enough, however often it subscribed
    EXPECT_FALSE(feed.isPolling());
    EXPECT_EQ(feed.subscriberCount(), 0);
}

TEST(MeterFeed, ADestroyedSubscriberIsDroppedAndTheLastOneStopsTheTimer)
{
    LoggingFeed feed;
    auto phase = std::make_unique<QObject>();
    QObject loudness;
    feed.subscribe(phase.get());
    feed.subscribe(&loudness);
    // The object goes without unsubscribing. If the feed kept it, the count would never reach zero
    // and the timer would run on.
    phase.reset();
    EXPECT_EQ(feed.subscriberCount(), 1);
    EXPECT_TRUE(feed.isPolling());
    feed.unsubscribe(&loudness);
    EXPECT_FALSE(feed.isPolling());

    // Unsubscribed, a subscriber's destruction no longer reaches the feed.
    auto spectrum = std::make_unique<QObject>();
    feed.subscribe(spectrum.get());
    feed.unsubscribe(spectrum.get());
    feed.subscribe(&loudness);
    spectrum.reset();
    EXPECT_TRUE(feed.isPolling());
}

TEST(MeterFeed, EachTickFreesTheRetiredAnalyserBeforeReading)
{
    LoggingFeed feed;
    QSignalSpy ticks(&feed, &MeterFeed::tick);
    QObject meter;
    feed.subscribe(&meter);
    ASSERT_TRUE(QTest::qWaitFor([&ticks] { return ticks.size() >= 2; }, 5000));
    // Polling stops before the log is examined, so the number of steps and the number of ticks
    // stay comparable.
    feed.unsubscribe(&meter);
    ASSERT_GE(feed.steps.size(), 4);
    for (qsizetype i = 0; i + 1 < feed.steps.size(); i += 2) {
        EXPECT_EQ(feed.steps.at(i), QStringLiteral("release"));
        EXPECT_EQ(feed.steps.at(i + 1), QStringLiteral("read"));
    }
    // Exactly two steps a tick also shows that subscribing alone reads nothing.
    EXPECT_EQ(feed.steps.size(), 2 * ticks.size());
}

TEST(MeterFeed, ALiveViewSubscribesWhileItIsShown)
{
    // Declared before the view, the feed is destroyed after it, which matters because the view is
    // still subscribed when the test ends.
    LoggingFeed feed;
    QWidget view;
    cv::ui::panels::subscribeWhileShown(&view, &feed);
    EXPECT_FALSE(feed.isPolling());
    view.show();
    EXPECT_TRUE(feed.isPolling());
    view.hide();
    EXPECT_FALSE(feed.isPolling());
    view.show();
    // Showing the view a second time subscribes it again, but only once.
    EXPECT_EQ(feed.subscriberCount(), 1);
}

TEST(MeterFeed, AQuietSourceIsPolledUntilItsReadingsSettleThenRestsUntilWoken)
{
    LoggingFeed feed;
    QSignalSpy ticks(&feed, &MeterFeed::tick);
    QObject meter;
    // Set before subscribing, so the feed sees a quiet source from its first tick.
    feed.live = false;
    feed.subscribe(&meter);
    ASSERT_TRUE(feed.isPolling()) << "a new view shows the latest readings";
    // The feed should rest after about settleMs; four times that leaves room for a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&feed] { return !feed.isPolling(); }, 4 * MeterFeed::settleMs));
    const qsizetype settled = ticks.size();
    EXPECT_GE(settled, 2);
    // Long enough for several ticks, had the timer still been running.
    QTest::qWait(3 * MeterFeed::pollIntervalMs);
    EXPECT_EQ(ticks.size(), settled) << "a rested feed polls no more";

    // Woken by a source that came alive, it polls for as long as it stays alive.
    feed.live = true;
    feed.wake();
    EXPECT_TRUE(feed.isPolling());
    // Waits past the settling time, so only the live source can be what keeps the polling going.
    QTest::qWait(MeterFeed::settleMs + 20 * MeterFeed::pollIntervalMs);
    EXPECT_TRUE(feed.isPolling());
    // Going quiet needs no call: the feed asks isLive() while it polls and comes to rest by
    // itself, whereas leaving the rest takes a wake.
    feed.live = false;
    ASSERT_TRUE(QTest::qWaitFor([&feed] { return !feed.isPolling(); }, 4 * MeterFeed::settleMs));

    // Without subscribers a wake starts nothing.
    feed.unsubscribe(&meter);
    feed.wake();
    EXPECT_FALSE(feed.isPolling());
}
