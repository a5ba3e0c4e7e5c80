// A window at rest wakes for nothing: once nothing plays, records or moves, no sub-second
// repeating timer of the program fires, whatever view is shown.
#include "ShellFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

namespace cv::test {

namespace {

// Counts the timer events that reach any object of the program, except those of timers
// that fire once or less often than once a second (autosave, the status bar's clock) and
// the caret of a focused text field, which blinks where the user sees it.
class TimerWatch : public QObject
{
public:
    TimerWatch() { QCoreApplication::instance()->installEventFilter(this); }
    ~TimerWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    QStringList fired;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Timer)
            return false;
        if (watched->inherits("QWidgetLineControl") || watched->inherits("QWidgetTextControl"))
            return false;
        const auto *timer = qobject_cast<const QTimer *>(watched);
        if (timer && (timer->isSingleShot() || timer->interval() >= 1000))
            return false;
        const QObject *owner = timer && timer->parent() ? timer->parent() : watched;
        fired.append(QStringLiteral("%1 \"%2\"%3")
                         .arg(QString::fromLatin1(owner->metaObject()->className()), owner->objectName(),
                              timer ? QStringLiteral(" every %1 ms").arg(timer->interval()) : QString()));
        return false;
    }
};

// What fired in the last second once the program had up to ten seconds to come to rest.
QStringList firedAtRest()
{
    TimerWatch watch;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        watch.fired.clear();
        QTest::qWait(1000);
        if (watch.fired.isEmpty() || clock.elapsed() > 10000)
            return watch.fired;
    }
}

} // namespace

TEST_F(ShellTest, NoRepeatingTimerFiresWhileNothingPlaysRecordsOrMoves)
{
    if (!haveTool("sox"))
        GTEST_SKIP() << "sox is not installed";
    const QString wave = makeWave(QStringLiteral("tone.wav"), 2.0);
    const struct {
        const char *what;
        std::function<bool(ui::MainWindow *)> open;
    } cases[] = {
        {"the start page", [](ui::MainWindow *) { return true; }},
        {"a file in the waveform view", [&wave](ui::MainWindow *w) { return w->openFiles({wave}); }},
        {"an empty session in the multitrack view", [](ui::MainWindow *w) { return w->newSession(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        makeWindow();
        window->resize(1440, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(c.open(window.get()));
        waitIdle();
        const QStringList fired = firedAtRest();
        EXPECT_TRUE(fired.isEmpty()) << fired.size() << " timer events in a second at rest, the first from "
                                     << fired.value(0).toStdString() << "; all: "
                                     << QStringList(fired.mid(0, 12)).join(QStringLiteral(", ")).toStdString();
    }
}

} // namespace cv::test
