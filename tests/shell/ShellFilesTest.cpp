// Opening, creating and closing through the window's commands, the tabs and views that
// follow, the window title and the close of the window itself.
#include "ShellFixture.h"

#include "ui/shell/Workspaces.h"

#include "services/JobQueue.h"
#include "services/Preferences.h"
#include "services/SessionItem.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "support/ui/HookGuard.h"
#include "ui/kit/TaskProgressWidget.h"
#include "ui/kit/UiState.h"

#include <QCloseEvent>
#include <QCryptographicHash>
#include <QFile>
#include <QTreeWidget>
#include <QDialog>
#include <QSettings>
#include <QToolButton>
#include <QLabel>
#include <QMimeData>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QThread>

#include <atomic>

#include <type_traits>

namespace cv::test {

namespace {

QTabBar *tabs(ui::MainWindow *window)
{
    return window->findChild<QTabBar *>(QStringLiteral("shell.itemTabs"));
}

QStringList tabTexts(ui::MainWindow *window)
{
    QStringList texts;
    for (int i = 0; i < tabs(window)->count(); ++i)
        texts.append(tabs(window)->tabText(i));
    return texts;
}

QString fieldText(ui::MainWindow *window, const char *name)
{
    return window->findChild<QLabel *>(QLatin1String(name))->text();
}

} // namespace

TEST_F(ShellTest, StartsOnTheStartPageWithTheProductTitle)
{
    makeWindow();
    EXPECT_EQ(window->objectName(), QStringLiteral("mainWindow"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Corvane Wavelark"));
    EXPECT_EQ(window->currentViewName(), QStringLiteral("start"));
    EXPECT_EQ(tabs(window.get())->count(), 0);
    EXPECT_EQ(window->size(), QSize(1440, 900));
    for (const char *name : {"shell.central", "shell.viewBar", "shell.views", "shell.statusHint", "shell.hover",
                             "shell.format", "shell.duration", "shell.freeSpace", "shell.tasks", "startPage.recent"})
        EXPECT_TRUE(window->findChild<QWidget *>(QLatin1String(name))) << name;
    EXPECT_NE(window->engineHost(), nullptr);

    // No item open: the Multitrack button changes the UI view, the start page stays.
    window->findChild<QToolButton *>(QStringLiteral("shell.viewMultitrack"))->click();
    EXPECT_EQ(window->uiState()->activeView(), ui::UiState::Multitrack);
    EXPECT_EQ(window->currentViewName(), QStringLiteral("start"));
}

TEST_F(ShellTest, TheOldRadioWorkspaceMovesToItsPresentName)
{
    {
        services::Preferences prefs;
        prefs.setCurrentWorkspace(QStringLiteral("Radio Production"));
        // The names are hex-encoded, as the saved workspaces' are: "/" would nest a group.
        prefs.setValue(QStringLiteral("workspaceModified/526164696f2050726f64756374696f6e"), QByteArray("old layout"));
    }
    makeWindow();
    services::Preferences *prefs = window->preferences();
    EXPECT_EQ(prefs->currentWorkspace(), QStringLiteral("Radio / Podcast"));
    EXPECT_EQ(ui::Workspaces::modifiedKey(QStringLiteral("Radio / Podcast")),
              QStringLiteral("workspaceModified/526164696f202f20506f6463617374"));
    EXPECT_EQ(prefs->value(QStringLiteral("workspaceModified/526164696f202f20506f6463617374")).toByteArray(),
              QByteArray("old layout"));
    EXPECT_FALSE(prefs->value(QStringLiteral("workspaceModified/526164696f2050726f64756374696f6e")).isValid());
    // An unreadable layout is no arrangement: the workspace's preset stands.
    EXPECT_EQ(window->workspaces()->current(), QStringLiteral("Radio / Podcast"));
}

TEST_F(ShellTest, OpeningAFileShowsItsTabTitleViewAndFormat)
{
    const QString wave = makeWave(QStringLiteral("Tone & Co.wav"), 1.5, 44100, 2);
    makeWindow();
    ASSERT_TRUE(window->openFiles({wave}));
    EXPECT_EQ(tabTexts(window.get()), QStringList{QStringLiteral("Tone && Co.wav")});
    EXPECT_EQ(tabs(window.get())->tabToolTip(0), QDir::toNativeSeparators(wave));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tone & Co.wav – Corvane Wavelark"));
    EXPECT_EQ(window->currentViewName(), QStringLiteral("editor"));
    EXPECT_EQ(fieldText(window.get(), "shell.format"), QStringLiteral("44,100 Hz • Stereo • 16-bit"));
    EXPECT_EQ(fieldText(window.get(), "shell.duration"), QStringLiteral("0:01.500"));
    EXPECT_TRUE(asked.isEmpty());

    // An edit marks tab and title.
    auto *item = window->session()->activeWaveItem();
    ASSERT_TRUE(window->session()->waveEditor()->invert(item).ok);
    EXPECT_EQ(tabTexts(window.get()), QStringList{QStringLiteral("Tone && Co.wav *")});
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tone & Co.wav* – Corvane Wavelark"));
}

TEST_F(ShellTest, OpenFailuresAreReportedAndAHeaderlessFileOffersRawImport)
{
    const QString good = makeWave(QStringLiteral("good.wav"));
    const QString raw = path(QStringLiteral("samples"));
    {
        QFile file(raw);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(48000, '\x11'));
    }
    makeWindow();
    struct Case {
        QStringList paths;
        bool offersRaw;
    };
    const Case cases[] = {
        {{path(QStringLiteral("missing.wav"))}, false},
        {{raw}, true},
        {{raw, path(QStringLiteral("missing.wav"))}, false},
    };
    answers[QStringLiteral("openFailed")] = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paths.join(QLatin1Char(' ')).toStdString());
        requests.clear();
        EXPECT_FALSE(window->openFiles(c.paths));
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.first().id, QStringLiteral("openFailed"));
        EXPECT_EQ(requests.first().text, QStringLiteral("The file could not be opened."));
        EXPECT_FALSE(requests.first().details.isEmpty());
        EXPECT_EQ(requests.first().buttons.size(), c.offersRaw ? 2 : 1);
        EXPECT_EQ(requests.first().defaultIndex, c.offersRaw ? 1 : 0);
    }
    EXPECT_TRUE(window->session()->items().isEmpty());

    // One good and one bad file: the good one opens and the bad one's line is the notice.
    answers[QStringLiteral("openNotice")] = 0;
    requests.clear();
    EXPECT_TRUE(window->openFiles({good, path(QStringLiteral("missing.wav"))}));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().id, QStringLiteral("openNotice"));
    EXPECT_TRUE(requests.first().text.startsWith(QStringLiteral("missing.wav: "))) << requests.first().text.toStdString();

    // The raw offer taken: the raw dialog runs for that file and the file opens.
    answers[QStringLiteral("openFailed")] = 0;
    EXPECT_TRUE(window->openFiles({raw}));
    EXPECT_EQ(dialogs.last(), QStringLiteral("importRawDialog"));
    EXPECT_EQ(window->session()->activeItem()->displayName(), QStringLiteral("samples"));
    // 48000 bytes of 16-bit stereo: 12000 frames.
    EXPECT_EQ(window->session()->activeWaveItem()->document()->length(), 12000);
}

// A file cut short opens with what it holds, and the window says where it ends and what its
// header promised: opened, and appended to another file. 1 s of 48 kHz 16-bit stereo (192000
// data bytes) cut to half of its data: 24000 frames of the 48000 promised.
TEST_F(ShellTest, ACutFileOpensWithANoticeOfWhereItEnds)
{
    const QString cut = makeCutWave(QStringLiteral("cut.wav"));
    const QString whole = path(QStringLiteral("whole.wav"));
    const QString notice = QStringLiteral(
        "cut.wav ends early: its header promises 1.000 s (48000 frames), the audio stops at 0.500 s (24000 frames).");

    makeWindow();
    answers[QStringLiteral("openNotice")] = 0;
    ASSERT_TRUE(window->openFiles({whole}));
    EXPECT_TRUE(requests.isEmpty());
    ASSERT_TRUE(window->openAppend({cut}));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().id, QStringLiteral("openNotice"));
    EXPECT_EQ(requests.first().text, notice);
    EXPECT_EQ(window->session()->activeWaveItem()->document()->length(), 72000);

    requests.clear();
    ASSERT_TRUE(window->openFiles({cut}));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().id, QStringLiteral("openNotice"));
    EXPECT_EQ(requests.first().text, notice);
    EXPECT_EQ(window->session()->activeWaveItem()->document()->length(), 24000);
}

// A file of a rate no document holds, opened or dropped on the window, is reported by its
// rate and opens nothing, rather than opening as 48000 Hz audio of another length.
TEST_F(ShellTest, FilesOfRatesNoDocumentHoldsAreReportedNotOpened)
{
    const QString low = makeWave(QStringLiteral("r4k.wav"), 0.25, 4000, 1);
    const QString high = makeWave(QStringLiteral("r384k.wav"), 0.25, 384000, 1);
    makeWindow();
    window->show();
    answers[QStringLiteral("openFailed")] = 1;
    // The open's line names the file before the reason, as for every file that fails.
    const auto refusal = [](const QString &name, int rate) {
        return QStringLiteral("%1: %1 has a sample rate of %2 Hz; files of 8000 to 192000 Hz can be opened.")
            .arg(name)
            .arg(rate);
    };

    requests.clear();
    EXPECT_FALSE(window->openFiles({low}));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().id, QStringLiteral("openFailed"));
    EXPECT_EQ(requests.first().details, refusal(QStringLiteral("r4k.wav"), 4000));

    requests.clear();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(high)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);
    QCoreApplication::processEvents();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().id, QStringLiteral("openFailed"));
    EXPECT_EQ(requests.first().details, refusal(QStringLiteral("r384k.wav"), 384000));
    EXPECT_TRUE(window->session()->items().isEmpty());
}

// The view is named by its kind: a plain number no longer picks one.
static_assert(!std::is_invocable_v<decltype(&ui::MainWindow::setView), ui::MainWindow &, int>);

TEST_F(ShellTest, ViewButtonsReturnToTheLastItemOfTheirKind)
{
    const QString a = makeWave(QStringLiteral("a.wav"));
    const QString b = makeWave(QStringLiteral("b.wav"));
    const QString s = makeSession(QStringLiteral("s.cvaudio"));
    makeWindow();
    ASSERT_TRUE(window->openFiles({a, b, s}));
    EXPECT_EQ(tabTexts(window.get()), (QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav"), QStringLiteral("s.cvaudio")}));
    services::Session *session = window->session();
    session->setActiveItem(session->itemForPath(b));
    EXPECT_EQ(window->currentViewName(), QStringLiteral("editor"));
    window->setView(ui::UiState::Multitrack);
    EXPECT_EQ(session->activeItem(), session->itemForPath(s));
    EXPECT_EQ(window->currentViewName(), QStringLiteral("multitrack"));
    EXPECT_EQ(tabs(window.get())->currentIndex(), 2);
    window->setView(ui::UiState::Waveform);
    EXPECT_EQ(session->activeItem(), session->itemForPath(b));

    // A tab's close button or a middle click closes on the next turn of the event loop, not
    // inside the tab bar's own handling.
    emit tabs(window.get())->tabCloseRequested(0);
    EXPECT_EQ(tabs(window.get())->count(), 3);
    QCoreApplication::processEvents();
    EXPECT_EQ(tabTexts(window.get()), (QStringList{QStringLiteral("b.wav"), QStringLiteral("s.cvaudio")}));
    window->show();
    QTest::mouseClick(tabs(window.get()), Qt::MiddleButton, Qt::NoModifier, tabs(window.get())->tabRect(1).center());
    EXPECT_EQ(tabs(window.get())->count(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(tabTexts(window.get()), QStringList{QStringLiteral("b.wav")});
}

TEST_F(ShellTest, ClosingAskAboutUnsavedChangesAndSaveAsForUntitledItems)
{
    makeWindow();
    ASSERT_TRUE(window->newAudioFile());
    auto *item = window->session()->activeWaveItem();
    ASSERT_TRUE(item);
    ASSERT_TRUE(window->session()->waveEditor()->insertSilence(item, 4800).ok);
    EXPECT_EQ(tabs(window.get())->tabToolTip(0), QStringLiteral("Not saved yet"));
    EXPECT_TRUE(tabTexts(window.get()).first().endsWith(QStringLiteral(" *")));

    // Cancel keeps it; Save runs Save As through the export dialog, whose cancel keeps it too.
    answers[QStringLiteral("unsavedChanges")] = 2;
    EXPECT_FALSE(window->closeItem(nullptr));
    answers[QStringLiteral("unsavedChanges")] = 0;
    onDialog = [](QDialog *) { return int(QDialog::Rejected); };
    EXPECT_FALSE(window->closeItem(nullptr));
    EXPECT_EQ(window->session()->items().size(), 1);

    const QString target = path(QStringLiteral("saved.wav"));
    onDialog = [&](QDialog *dialog) { return acceptExport(dialog, target); };
    asked.clear();
    EXPECT_TRUE(window->closeItem(nullptr));
    EXPECT_EQ(asked, QStringList{QStringLiteral("unsavedChanges")}); // saved once, no second question
    EXPECT_TRUE(window->session()->items().isEmpty());
    int code = -1;
    const QByteArray samples = runTool(QStringLiteral("soxi"), {QStringLiteral("-s"), target}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(samples.trimmed().toInt(), 4800);
    EXPECT_EQ(window->currentViewName(), QStringLiteral("start"));
}

// A changed file is closed by Ctrl+W or by the Files panel's close button: either way the one
// question "Unsaved Changes" asks about it; Cancel keeps it open and Don't Save closes it with
// the file on disk as it was.
TEST_F(ShellTest, ClosingAChangedFileAsksTheSameQuestionWhateverClosesIt)
{
    HookGuard hooks; // the panels' own boxes, should one come, fail instead of waiting for a user
    const QString wave = makeWave(QStringLiteral("x.wav"));
    const auto digest = [&wave] {
        QFile file(wave);
        return file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1) : QByteArray();
    };
    const QByteArray onDisk = digest();
    makeWindow();
    window->showPanel(QStringLiteral("files"));

    struct Case {
        const char *name;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"Ctrl+W", [this] { QTest::keyClick(window->windowHandle(), Qt::Key_W, Qt::ControlModifier); }},
        {"the Files panel's close button", [this] {
             auto *list = window->findChild<QTreeWidget *>(QStringLiteral("filesList"));
             ASSERT_TRUE(list && list->topLevelItemCount() == 1);
             list->clearSelection();
             list->topLevelItem(0)->setSelected(true);
             auto *close = window->findChild<QToolButton *>(QStringLiteral("filesClose"));
             ASSERT_TRUE(close && close->isEnabled());
             close->click();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        services::WaveItem *item = showAndOpen(wave);
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(window->session()->waveEditor()->gain(item, -6.0).ok);
        for (const int answer : {2, 1}) { // Cancel, then Don't Save
            asked.clear();
            requests.clear();
            answers[QStringLiteral("unsavedChanges")] = answer;
            c.close();
            ASSERT_EQ(asked, QStringList{QStringLiteral("unsavedChanges")});
            const ui::MessageRequest &request = requests.first();
            EXPECT_EQ(request.title.toStdString(), "Unsaved Changes");
            EXPECT_EQ(request.text.toStdString(), "Save the changes to \"x.wav\"?");
            EXPECT_EQ(request.buttons, (QStringList{QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")}));
            EXPECT_EQ(window->session()->items().size(), answer == 2 ? 1 : 0);
        }
        EXPECT_EQ(digest(), onDisk);
    }
}

TEST_F(ShellTest, CloseAllCancelledAtTheSecondItemLeavesEverythingOpen)
{
    makeWindow();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(window->newAudioFile());
        ASSERT_TRUE(window->session()->waveEditor()->insertSilence(window->session()->activeWaveItem(), 100).ok);
    }
    int question = 0;
    window->messageHook = [&](const ui::MessageRequest &request) {
        EXPECT_EQ(request.id, QStringLiteral("unsavedChanges"));
        return ++question == 2 ? 2 : 1;
    };
    EXPECT_FALSE(window->closeAllItems());
    EXPECT_EQ(question, 2);
    EXPECT_EQ(window->session()->items().size(), 3);
    for (services::OpenItem *item : window->session()->items())
        EXPECT_TRUE(item->isModified());
}

TEST_F(ShellTest, TitleOfAModifiedReadOnlySession)
{
    const QString file = makeSession(QStringLiteral("Mix.cvaudio"));
    // Written by a newer version: the file's format version above ours.
    QFile session(file);
    ASSERT_TRUE(session.open(QIODevice::ReadOnly));
    QByteArray json = session.readAll();
    session.close();
    const int at = json.indexOf("\"version\"");
    ASSERT_GE(at, 0);
    const int colon = json.indexOf(':', at);
    const int end = json.indexOf(',', colon);
    json.replace(colon + 1, end - colon - 1, " 99");
    ASSERT_TRUE(session.open(QIODevice::WriteOnly | QIODevice::Truncate));
    session.write(json);
    session.close();

    makeWindow();
    answers[QStringLiteral("openNotice")] = 0;
    ASSERT_TRUE(window->openFiles({file}));
    auto *item = window->session()->activeSessionItem();
    ASSERT_TRUE(item && item->isReadOnly());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Mix.cvaudio [Read-Only] – Corvane Wavelark"));
    item->setForcedModified(true);
    emit item->modifiedChanged(true);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Mix.cvaudio* [Read-Only] – Corvane Wavelark"));

    // A read-only session can only be discarded.
    answers[QStringLiteral("unsavedChanges")] = 1;
    requests.clear();
    EXPECT_FALSE(window->closeItem(item));
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.last().buttons, (QStringList{QStringLiteral("Discard Changes"), QStringLiteral("Cancel")}));
}

TEST_F(ShellTest, ClosingTheWindowWhileWorkRunsAsksFirstAndSavesTheLayout)
{
    makeWindow();
    ASSERT_TRUE(window->newAudioFile());
    std::atomic<bool> release{false};
    const int job = window->session()->startJob(
        QStringLiteral("Long"),
        [&release](services::JobContext &context) {
            while (!release && !context.cancelled)
                QThread::msleep(5);
            return services::JobResult::success();
        },
        [](const services::JobResult &result) { return services::OpResult{result.ok, result.message}; },
        services::JobMode::Serial, nullptr);
    ASSERT_GT(job, 0);

    answers[QStringLiteral("closeWhileBusy")] = 1; // Keep Working
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, QStringList{QStringLiteral("closeWhileBusy")});
    EXPECT_FALSE(QSettings().contains(QStringLiteral("window/geometry")));
    EXPECT_TRUE(window->session()->jobQueue()->isBusy());

    // Stop and Close goes on to the unsaved-changes question; its cancel keeps the window,
    // with the layout already written.
    answers[QStringLiteral("closeWhileBusy")] = 0;
    ASSERT_TRUE(window->session()->waveEditor()->insertSilence(window->session()->activeWaveItem(), 10).ok);
    answers[QStringLiteral("unsavedChanges")] = 2;
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked.last(), QStringLiteral("unsavedChanges"));
    EXPECT_TRUE(QSettings().contains(QStringLiteral("window/geometry")));
    EXPECT_TRUE(QSettings().contains(QStringLiteral("window/state")));
    EXPECT_FALSE(window->isClosing());
    // The running job has its row in the status bar, cancelled from there.
    auto *tasks = window->findChild<ui::TaskProgressWidget *>(QStringLiteral("shell.tasks"));
    EXPECT_EQ(tasks->taskIds(), QList<QString>{QString::number(job)});
    EXPECT_EQ(tasks->task(QString::number(job)).text, QStringLiteral("Long"));
    emit tasks->cancelRequested(QString::number(job));
    waitIdle();
    EXPECT_TRUE(tasks->taskIds().isEmpty());
    release = true;
}

} // namespace cv::test
