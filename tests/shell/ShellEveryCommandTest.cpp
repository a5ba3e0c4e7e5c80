// Every command of every menu, triggered once with an audio file active and once with a
// session active, each of its questions, file choices, dialogs and popup menus answered
// through the hooks by cancelling: none may crash, hang in a modal loop of its own, or make
// Qt warn about a connection or object that is not there.
#include "ShellFixture.h"
#include "WarningWatch.h"

#include "services/live/EngineHost.h"
#include "services/JobQueue.h"
#include "services/MultitrackService.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "model/Session.h"
#include "model/SessionSelection.h"
#include "model/WaveSelection.h"
#include "services/live/TransportService.h"
#include "ui/panels/framework/PanelDialogs.h"
#include "ui/panels/framework/PanelRegistry.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace cv::test {

namespace {

// Commands left out, with the reason.
const QHash<QString, QString> &skipped()
{
    static const QHash<QString, QString> list{
        {QStringLiteral("app.exit"), QStringLiteral("quits the program")},
        {QStringLiteral("app.checkUpdates"), QStringLiteral("asks the update server on the network")},
        {QStringLiteral("editor.transport.record"), QStringLiteral("starts a recording on the device")},
        {QStringLiteral("editor.transport.monitorInput"), QStringLiteral("opens the device's input")},
        {QStringLiteral("editor.inputMeter"), QStringLiteral("opens the device's input")},
    };
    return list;
}

// Every action the menu bar reaches, submenus filled as they are when shown.
void collect(QMenu *menu, QList<QPointer<QAction>> *actions)
{
    emit menu->aboutToShow();
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            continue;
        if (action->menu())
            collect(action->menu(), actions);
        else
            actions->append(action);
    }
}

class EveryCommand : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ui::panels::DialogHooks &hooks = ui::panels::dialogHooks();
        hooks.execDialog = [this](QDialog *dialog) {
            dialogs.append(dialog->objectName());
            return int(QDialog::Rejected);
        };
        hooks.fileDialog = [](const QString &, QWidget *, const QString &, const QString &, const QString &) {
            return QStringList();
        };
        hooks.chooseMenuAction = [](QMenu *) { return static_cast<QAction *>(nullptr); };
        hooks.revealPath = [](const QString &) {};
        hooks.copyText = [](const QString &) {};
    }

    void TearDown() override
    {
        window.reset();
        ui::panels::dialogHooks() = {};
        ShellTest::TearDown();
    }

    // Every question answered by its escape button (Cancel), every file choice, text and
    // dialog cancelled, links not followed.
    void cancelEverything()
    {
        window->messageHook = [this](const ui::MessageRequest &request) {
            asked.append(request.id);
            return request.escapeIndex < 0 ? int(request.buttons.size()) - 1 : request.escapeIndex;
        };
        onDialog = [](QDialog *) { return int(QDialog::Rejected); };
        window->urlHook = [](const QUrl &) {};
    }

    // Triggers each command, putting back the item when one closed it; a command that runs
    // a modal loop of its own is reported and its window closed.
    void triggerAll(const std::function<void()> &reopen, const char *what)
    {
        QList<QPointer<QAction>> actions;
        for (QAction *title : window->menuBar()->actions())
            if (title->menu())
                collect(title->menu(), &actions);
        ASSERT_GT(actions.size(), 100) << "the menus hold every command";
        int triggered = 0;
        for (const QPointer<QAction> &action : actions) {
            if (!action)
                continue;
            const QString id = action->objectName();
            SCOPED_TRACE(std::string(what) + ": " + id.toStdString() + " \"" + action->text().toStdString() + "\"");
            if (skipped().contains(id))
                continue;
            window->refreshCommandStates();
            if (!action->isEnabled()) {
                disabled.append(id.isEmpty() ? action->text() : id);
                continue;
            }
            bool running = true;
            QString stuck;
            QTimer::singleShot(5000, window.get(), [&] {
                if (!running)
                    return;
                if (QWidget *modal = QApplication::activeModalWidget()) {
                    stuck = modal->objectName();
                    modal->close();
                } else if (QWidget *popup = QApplication::activePopupWidget()) {
                    stuck = popup->objectName();
                    popup->close();
                }
            });
            action->trigger();
            running = false;
            EXPECT_TRUE(stuck.isEmpty()) << "ran a window of its own: " << stuck.toStdString();
            ++triggered;
            EXPECT_TRUE(window->session()->jobQueue()->waitForIdle(30000));
            QCoreApplication::processEvents();
            if (window->engineHost())
                window->engineHost()->transport()->stop();
            ui::panels::closeFloatingWindows();
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top != window.get() && top->isVisible() && top->isWindow() && !qobject_cast<QMenu *>(top))
                    top->close();
            QCoreApplication::processEvents();
            reopen();
        }
        EXPECT_GT(triggered, 80);
        std::printf("%s: %d of %d commands triggered; disabled: %s\n", what, triggered, int(actions.size()),
                    qPrintable(disabled.join(QLatin1Char(' '))));
        disabled.clear();
    }

    WarningWatch watch;
    QStringList disabled;
};

} // namespace

TEST_F(EveryCommand, EveryMenuCommandWithAFileAndWithASessionOpen)
{
    const QString wave = makeWave(QStringLiteral("tone.wav"), 1.0);
    const QString clip = makeWave(QStringLiteral("clip.wav"), 0.5);
    const QString session = makeSession(QStringLiteral("mix.cvaudio"), {clip});
    makeWindow();
    cancelEverything();

    // A command that made another item active (a mixdown, a copy to a new file) gives the
    // file back the focus.
    const auto reopenWave = [&] {
        services::Session *services = window->session();
        if (services->waveItems().isEmpty()) {
            ASSERT_TRUE(window->openFiles({wave}));
        } else if (!services->activeWaveItem()) {
            services->setActiveItem(services->waveItems().first());
        }
        window->setView(ui::UiState::Waveform);
        // Something selected, so the commands that act on a selection run.
        model::WaveSelection *selection = services->activeWaveItem()->selection();
        if (selection->state().range.isEmpty())
            selection->setRange({4800, 24000});
    };
    reopenWave();
    triggerAll(reopenWave, "file");

    window.reset();
    makeWindow();
    cancelEverything();
    // Its clip, its track and a time across the clip selected, so the clip, track and
    // selection commands run; again after each command that dropped them.
    const auto reopenSession = [&] {
        services::Session *services = window->session();
        if (services->sessionItems().isEmpty())
            ASSERT_TRUE(window->openFiles({session}));
        else if (!services->activeSessionItem())
            services->setActiveItem(services->sessionItems().first());
        window->setView(ui::UiState::Multitrack);
        services::SessionItem *item = window->session()->activeSessionItem();
        // A command that took the clip away (cut, delete) gets one back on the first track.
        if (item->session()->data()->clips.empty() && !item->session()->data()->tracks.empty())
            services->multitrackService()->insertFiles(item, item->session()->data()->tracks.front()->id, {clip}, 0);
        const auto data = item->session()->data();
        model::SessionSelection *selection = item->selection();
        if (!data->clips.empty() && selection->clips().isEmpty())
            selection->setClips({data->clips.front()->id});
        if (!data->tracks.empty() && selection->tracks().isEmpty()) {
            selection->setTracks({data->tracks.front()->id});
            selection->setActiveTrack(data->tracks.front()->id);
        }
        if (selection->timeRange().isEmpty())
            selection->setTimeRange({2400, 9600});
    };
    reopenSession();
    triggerAll(reopenSession, "session");
    EXPECT_TRUE(WarningWatch::take().isEmpty());
}

} // namespace cv::test
