// Files that come from outside the open items: Open Append, Import, drops, a second start's
// command line, and the update notices.
#include "ShellFixture.h"

#include "services/Clipboards.h"
#include "services/Preferences.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "ui/shell/UpdateNotices.h"
#include "ui/update/UpdateChecker.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPushButton>

namespace cv::test {

// These tests drive a main window made by the fixture and check what it does with paths and update
// answers that reach it from elsewhere. Appends, imports and forwarded messages are called on the
// window directly, while drops are sent as Qt events and open their files only when the event loop
// runs again. The update tests call the notice handlers by hand or start a check, then read which
// questions the fixture recorded in asked and requests. The replies in answers are set before the
// step that raises the question.
TEST_F(ShellTest, OpenAppendJoinsFilesDirectlyOrConvertingThroughTheClipboard)
{
    // At their own rates the four files hold 24000, 12000, 22050 and 0 frames, and the lengths
    // expected below follow from these.
    const QString base = makeWave(QStringLiteral("base.wav"), 0.5, 48000, 2);
    const QString same = makeWave(QStringLiteral("same.wav"), 0.25, 48000, 2);
    const QString other = makeWave(QStringLiteral("other.wav"), 0.5, 44100, 1);
    const QString empty = makeWave(QStringLiteral("empty.wav"), 0.0, 48000, 2);
    makeWindow();
    ASSERT_TRUE(window->openFiles({base}));
    auto *target = window->session()->activeWaveItem();

    ASSERT_TRUE(window->openAppend({same}));
    // 24000 frames of base plus 12000 of same; rate and channels match, so the count carries over
    // unchanged.
    EXPECT_EQ(target->document()->length(), 36000);
    EXPECT_EQ(target->document()->undoText(), QStringLiteral("Open Append"));
    EXPECT_EQ(window->session()->items().size(), 1); // the appended file is closed again

    // 0.5 s at 44.1 kHz mono becomes 0.5 s at 48 kHz stereo; the clipboard keeps its content.
    services::Clipboards *clipboards = window->session()->clipboards();
    // Copying 480 frames gives the clipboard a known content, so an append that left its own audio
    // there would show up as another fragment length.
    target->selection()->setRange({0, 480});
    ASSERT_TRUE(window->session()->waveEditor()->copy(target).ok);
    ASSERT_TRUE(window->openAppend({other}));
    // The 22050 mono frames last 0.5 s, which is 24000 frames at 48 kHz, and 36000 + 24000 =
    // 60000.
    EXPECT_EQ(target->document()->length(), 60000);
    EXPECT_EQ(clipboards->fragment().channels.first().length(), 480);
    EXPECT_EQ(window->session()->activeWaveItem(), target);

    // A file without frames has nothing to append: the call reports false and the target keeps its
    // length.
    EXPECT_FALSE(window->openAppend({empty}));
    EXPECT_EQ(target->document()->length(), 60000);

    // Import keeps the item the user works on active.
    ASSERT_TRUE(window->importFiles({same}));
    // The earlier append closed its copy of same.wav, so the import adds a second item beside
    // base.wav.
    EXPECT_EQ(window->session()->items().size(), 2);
    EXPECT_EQ(window->session()->activeWaveItem(), target);
}

TEST_F(ShellTest, DroppedAndForwardedPathsOpenTheirFilesOnly)
{
    const QString a = makeWave(QStringLiteral("a.wav"));
    const QString b = makeWave(QStringLiteral("b.wav"));
    const QString c = makeWave(QStringLiteral("c.wav"));
    makeWindow();
    window->show();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path(QString())), QUrl::fromLocalFile(a), QUrl::fromLocalFile(b),
                  QUrl(QStringLiteral("https://example.com/x.wav"))});
    // The web address is left out, but the folder still counts here, giving 3; it is dropped only
    // when the paths are opened.
    EXPECT_EQ(ui::MainWindow::localFiles(&data).size(), 3);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(window->session()->items().isEmpty()); // opened after the drop has returned
    // Runs the deferred opening. Of the three local paths the folder yields no item, so two are
    // open.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->session()->items().size(), 2);

    // The first entry, the flag and the folder add nothing, so only c.wav joins the two open
    // items. No event loop turn is needed here, unlike after a drop.
    window->handleInstanceMessage({QStringLiteral("CorvaneWavelark"), QStringLiteral("--flag"), path(QString()), c});
    EXPECT_EQ(window->session()->items().size(), 3);
    EXPECT_EQ(window->session()->activeItem()->filePath(), c);
}

TEST_F(ShellTest, UpdateNoticesShowTheIndicatorOrAnswerTheUser)
{
    makeWindow();
    ui::UpdateNotices *updates = window->updates();
    auto *indicator = window->findChild<QPushButton *>(QStringLiteral("updateIndicator"));
    EXPECT_TRUE(indicator->isHidden());
    update::UpdateInfo info;
    info.version = QStringLiteral("1.1.0");
    info.notes = QStringLiteral("<b>Fixes</b>");
    updates->onUpdateAvailable(info);
    EXPECT_FALSE(indicator->isHidden());
    EXPECT_EQ(indicator->text(), QStringLiteral("Update available: 1.1.0"));
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("Wavelark 1.1.0 is available. Click to see what's new and update."));
    // A found update only lights the indicator; the prompt waits for the click.
    EXPECT_TRUE(asked.isEmpty());
    answers[QStringLiteral("updatePrompt")] = 1; // Later
    indicator->click();
    EXPECT_EQ(asked, QStringList{QStringLiteral("updatePrompt")});
    EXPECT_EQ(requests.last().details, info.notes);
    EXPECT_EQ(requests.last().buttons, (QStringList{"Download and Install", "Later"}));
    // Choosing Later keeps the indicator, so the user can still come back to the update.
    EXPECT_FALSE(indicator->isHidden());

    // A background check that fails says nothing; the user's own check is answered.
    updates->onUpdateCheckFailed(QStringLiteral("offline"));
    updates->onUpToDate(QStringLiteral("1.0.0"));
    // The one entry is still the updatePrompt from the click, so neither background answer asked
    // anything.
    EXPECT_EQ(asked.size(), 1);
    answers[QStringLiteral("updateCheckFailed")] = 0;
    // defaultFeed() reads this variable, so it is set just for that call and removed again before
    // it can reach other tests.
    qputenv("CORVANE_UPDATE_FEED", "http://updates.example.org/latest.json");
    window->updateChecker()->setFeed(update::defaultFeed());
    qunsetenv("CORVANE_UPDATE_FEED");
    window->checkForUpdatesNow();
    EXPECT_EQ(asked.last(), QStringLiteral("updateCheckFailed"));
    EXPECT_TRUE(requests.last().details.startsWith(QStringLiteral("Refusing an insecure (http://) update address")));
    // The failure has used up the manual check, so a later background answer would be silent
    // again.
    EXPECT_FALSE(updates->isManualCheckPending());

    // The user's check answers the next answer of the checker, whichever check gave it; the
    // refused connection that follows is a background failure then, and only logged.
    answers[QStringLiteral("updateUpToDate")] = 0;
    // An https address gets past the refusal above, and the check stays in progress long enough
    // for an answer to be given by hand.
    window->updateChecker()->setFeed({QStringLiteral("Custom"), QUrl(QStringLiteral("https://localhost:1/latest.json"))});
    window->checkForUpdatesNow();
    EXPECT_EQ(window->updateChecker()->state(), update::UpdateState::Checking);
    updates->onUpToDate(QStringLiteral("0.9"));
    EXPECT_EQ(asked.last(), QStringLiteral("updateUpToDate"));
    // The text names the running version, 1.0.0, and not the 0.9 passed in.
    EXPECT_EQ(requests.last().text, QStringLiteral("You're up to date. Wavelark 1.0.0 is the latest version."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->updateChecker()->state() == update::UpdateState::Failed; }, 10000));
    // updatePrompt, updateCheckFailed and updateUpToDate make three; the refused connection added
    // none.
    EXPECT_EQ(asked.size(), 3);
}

TEST_F(ShellTest, BackgroundChecksFollowThePreferencesAndTheChannel)
{
    makeWindow();
    update::UpdateChecker *checker = window->updateChecker();
    EXPECT_FALSE(checker->isScheduled()); // a start that only checks never allows them
    EXPECT_EQ(checker->feed().name, QStringLiteral("Stable"));
    window->setUpdateChecksAllowed(true);
    EXPECT_TRUE(checker->isScheduled());

    window->preferences()->setValue(QStringLiteral("updates/autoCheck"), false);
    window->preferences()->setValue(QStringLiteral("updates/channel"), QStringLiteral("beta"));
    // Both settings are written first, then one call stops the schedule and switches the feed.
    window->onPreferencesApplied();
    EXPECT_FALSE(checker->isScheduled());
    EXPECT_EQ(checker->feed().name, QStringLiteral("Beta"));
    EXPECT_EQ(checker->feed().url, update::channelFeedUrl(1));

    // A window made with the beta channel stored starts on the beta feed.
    makeWindow();
    // The checker pointer above belongs to the earlier window, so the new window's checker is
    // fetched here.
    EXPECT_EQ(window->updateChecker()->feed().name, QStringLiteral("Beta"));
    window->preferences()->setValue(QStringLiteral("updates/autoCheck"), true);
    window->preferences()->setValue(QStringLiteral("updates/channel"), QStringLiteral("Beta")); // case counts
    window->onPreferencesApplied();
    // "Beta" does not match the stored form "beta", and an unmatched channel falls back to Stable.
    EXPECT_EQ(window->updateChecker()->feed().name, QStringLiteral("Stable"));
    // autoCheck is on again, but this window was never given setUpdateChecksAllowed(true); a
    // schedule needs both.
    EXPECT_FALSE(window->updateChecker()->isScheduled());
}

} // namespace cv::test
