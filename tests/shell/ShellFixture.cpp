/*
 * Gives the shell tests a main window that needs no user, plus the files and helpers they work
 * with. SetUp points the settings at a test folder before makeWindow builds a window, whose hooks
 * then record each request and answer it from the fixture's lists; TearDown destroys the window
 * before it drops the folder setting. Wave files come from sox, session files from a short-lived
 * Session. A second group of helpers works a dialog's widgets as a user would, and killEditingRun
 * and editAndHang are the two ends of a run that is killed in the middle of its work.
 */
#include "ShellFixture.h"

#include "engine/Graph.h"
#include "engine/live/FakeAudioDevice.h"
#include "engine/live/Player.h"
#include "model/WaveDocument.h"
#include "model/WaveSelection.h"
#include "services/JobQueue.h"
#include "services/MultitrackService.h"
#include "services/Session.h"
#include "services/WaveEditor.h"
#include "services/WaveItem.h"
#include "services/SessionItem.h"
#include "services/live/EngineHost.h"
#include "services/live/TransportService.h"
#include "support/WindowManager.h"
#include "ui/kit/UiState.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionTab>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <thread>

namespace cv::test {

// Picks the entry by its data, not its label. A missing combo box or an unknown value returns
// false and leaves the selection alone.
bool chooseData(QWidget *dialog, const char *combo, const QVariant &data)
{
    auto *found = dialog->findChild<QComboBox *>(QLatin1String(combo));
    const int index = found ? found->findData(data) : -1;
    if (index < 0)
        return false;
    found->setCurrentIndex(index);
    return true;
}

// Sends key events instead of setting the text, so validators and textEdited handlers run as they
// do for a user. An empty text just clears the field. The ASSERT leaves this function alone; the
// caller goes on.
void typeText(QWidget *dialog, const char *edit, const QString &text)
{
    auto *found = dialog->findChild<QLineEdit *>(QLatin1String(edit));
    ASSERT_NE(found, nullptr) << edit;
    found->selectAll();
    QTest::keyClick(found, Qt::Key_Backspace);
    QTest::keyClicks(found, text);
}

int pressOk(QDialog *dialog)
{
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"));
    EXPECT_NE(buttons, nullptr);
    if (buttons)
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // Read straight after the click, so a dialog that refuses OK gives back the result it had
    // before.
    return dialog->result();
}

// Delivers the device's blocks on this thread, each once the player's streams hold it.
QString shownTabText(const QTabBar *bar, int index)
{
    // The style works out the room for the text from this option, so it has to carry the tab's own
    // shape, mode and button size to match what is drawn.
    QStyleOptionTab option;
    option.initFrom(bar);
    option.rect = bar->tabRect(index);
    option.text = bar->tabText(index);
    option.shape = bar->shape();
    option.documentMode = bar->documentMode();
    if (const QWidget *button = bar->tabButton(index, QTabBar::RightSide))
        option.rightButtonSize = button->size();
    const QRect text = bar->style()->subElementRect(QStyle::SE_TabBarTabText, &option, bar);
    return bar->fontMetrics().elidedText(option.text, bar->elideMode(), text.width(), Qt::TextShowMnemonic);
}

// Plays whole blocks, so the count is rounded up: 1000 frames in blocks of 512 play 1024. Each
// block waits until the player's streams are ready for it, unless the player is stopped.
void playBlocks(engine::FakeAudioDevice *device, engine::Player *player, core::Frames frames)
{
    // A block size of 0 would keep the loop from ever advancing.
    const int block = std::max(1, device->outputConfig().blockFrames);
    for (core::Frames done = 0; done < frames; done += block) {
        // The limit counts per block; after it the block is processed anyway, so a stuck stream
        // can't hang the test here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (player->state() != engine::TransportState::Stopped
               && !player->graph().streamsReady(player->position(), block, 0, 0)
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        device->process(block);
        player->tick();
    }
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The child's side of killEditingRun: changes the file, autosaves, reports and then stays alive
// until killed. It returns only on failure, with 1 and without the word the parent waits for.
int editAndHang(const QString &file)
{
    ui::applySettingsFolderOverride();
    services::Session session;
    services::OpenItem *item = nullptr;
    if (!session.open(file, &item).ok || !session.waveEditor()->invert(qobject_cast<services::WaveItem *>(item)).ok)
        return 1;
    // A session to change as well, when one is named.
    const QString sessionFile = qEnvironmentVariable("WL_SHELL_EDIT_SESSION");
    services::OpenItem *mix = nullptr;
    if (!sessionFile.isEmpty()
        && (!session.open(sessionFile, &mix).ok || !qobject_cast<services::SessionItem *>(mix)
            || !qobject_cast<services::SessionItem *>(mix)->session()->setTempo(101.0, 7, 8)))
        return 1;
    // The autosave has to be done before "ready" is printed, because the parent kills the process
    // on that word.
    if (!session.autosaveNow().ok)
        return 1;
    std::printf("ready\n");
    // Output to a pipe is buffered; unflushed, the word would never reach the parent.
    std::fflush(stdout);
    for (;;)
        QThread::sleep(1);
}

// True only if the child printed exactly "ready" and ended after the kill. The child is this same
// executable, steered by environment variables alone, and it inherits the settings folder set in
// SetUp.
bool killEditingRun(const QString &file, const QString &session)
{
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WL_SHELL_EDIT_AND_HANG"), file);
    if (!session.isEmpty())
        environment.insert(QStringLiteral("WL_SHELL_EDIT_SESSION"), session);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.setProcessEnvironment(environment);
    run.start(QCoreApplication::applicationFilePath(), {});
    const bool ready = run.waitForReadyRead(30000) && run.readAllStandardOutput().trimmed() == "ready";
    run.kill(); // SIGKILL
    // The wait comes first in the condition, so the child is also waited for when it never got
    // ready.
    return run.waitForFinished(10000) && ready;
}

// Sums up file and view in one string, so a test can compare before and after and see in the
// failure what moved.
std::string fileAndViewState(ui::MainWindow &window, services::WaveItem *item)
{
    if (!item || window.session()->activeWaveItem() != item)
        return "the file is no longer the active one";
    const model::WaveDocument *document = item->document();
    const model::FrameRange range = item->selection()->state().range;
    return QStringLiteral("revision %1, %2 frames, history \"%3\" at %4, selection %5+%6, view %7, cursor %8, title %9")
        .arg(document->revision())
        .arg(document->length())
        .arg(document->historyTexts().join(QLatin1Char('/')))
        .arg(document->historyIndex())
        .arg(range.start)
        .arg(range.length)
        .arg(int(window.uiState()->activeView()))
        .arg(window.engineHost()->transport()->cursor())
        .arg(window.windowTitle())
        .toStdString();
}

// Pass the menu that is already open as other, so it isn't taken for the new one. On a timeout the
// result is null, even if other is still showing.
QMenu *waitForPopupMenu(QMenu *other)
{
    QMenu *menu = nullptr;
    const bool opened = QTest::qWaitFor([&] {
        menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        return menu && menu != other && menu->isVisible();
    }, kDesktopTimeoutMs);
    return opened ? menu : nullptr;
}

void RealDesktopTest::SetUp()
{
    // The skip returns before the base SetUp; TearDown still runs and copes with a window that was
    // never made.
    if (qEnvironmentVariableIsEmpty("WL_REAL_DESKTOP"))
        GTEST_SKIP() << "needs the real desktop of tests/desktop/real-desktop.sh (WL_REAL_DESKTOP unset)";
    ASSERT_TRUE(haveTool("xdotool")) << "xdotool is part of the real desktop and is missing";
    ShellTest::SetUp();
}

void ShellTest::SetUp()
{
    ASSERT_TRUE(m_folder.isValid());
    qputenv("WAVELARK_SETTINGS_DIR", path(QStringLiteral("settings")).toUtf8());
    ui::applySettingsFolderOverride();
}

void ShellTest::TearDown()
{
    window.reset();
    qunsetenv("WAVELARK_SETTINGS_DIR");
}

WithoutAWebBrowser::WithoutAWebBrowser()
{
    if (!m_tools.isValid())
        return;
    m_ready = true;
    // The tools are looked up while the old PATH still stands. One missing tool or failed link
    // leaves m_ready false for good.
    for (const QString &tool : {QStringLiteral("xdotool"), QStringLiteral("xprop"), QStringLiteral("xwininfo")}) {
        const QString found = QStandardPaths::findExecutable(tool);
        m_ready = m_ready && !found.isEmpty() && QFile::link(found, QDir(m_tools.path()).filePath(tool));
    }
    // From here a PATH lookup finds just the linked tools, and so no browser.
    m_path = std::make_unique<ScopedEnv>("PATH", m_tools.path().toUtf8());
}

ui::MainWindow *ShellTest::makeWindow(ui::DeviceFactory deviceFactory)
{
    // Without this the old window would still exist while the new one is constructed. The hooks
    // capture the fixture, which therefore has to outlive the window.
    window.reset();
    window = std::make_unique<ui::MainWindow>(std::move(deviceFactory),
                                              panelSources.isEmpty() ? ui::MainWindow::defaultPanelSources() : panelSources);
    window->messageHook = [this](const ui::MessageRequest &request) {
        asked.append(request.id);
        requests.append(request);
        if (!answers.contains(request.id))
            ADD_FAILURE() << "unanswered question " << request.id.toStdString() << ": " << request.text.toStdString()
                          << " / " << request.details.toStdString();
        // An unexpected question fails the test but still gets an answer, so nothing blocks: the
        // escape button, or the last one if there is none. With three buttons and an escapeIndex
        // of -1 that is 2.
        return answers.value(request.id, request.escapeIndex < 0 ? int(request.buttons.size()) - 1 : request.escapeIndex);
    };
    window->fileHook = [this](const ui::FileRequest &request) {
        fileRequests.append(request);
        // Answers are used up from the front; an empty list gives an empty string.
        return files.isEmpty() ? QString() : files.takeFirst();
    };
    window->textHook = [this](const ui::TextRequest &request) {
        textRequests.append(request);
        return texts.isEmpty() ? QString() : texts.takeFirst();
    };
    window->dialogHook = [this](QDialog *dialog) {
        dialogs.append(dialog->objectName());
        // Without onDialog the dialog isn't operated at all, just reported as accepted.
        return onDialog ? onDialog(dialog) : int(QDialog::Accepted);
    };
    return window.get();
}

QString ShellTest::makeWave(const QString &name, double seconds, int rate, int channels)
{
    const QString file = path(name);
    int code = -1;
    QStringList args{QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                     QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"), file};
    // sox reads a synth length of 0 as "for ever": an empty file is a trim to nothing.
    if (seconds > 0)
        args << QStringLiteral("synth") << QString::number(seconds) << QStringLiteral("sine") << QStringLiteral("440")
             << QStringLiteral("vol") << QStringLiteral("0.5");
    else
        args << QStringLiteral("trim") << QStringLiteral("0") << QStringLiteral("0");
    runTool(QStringLiteral("sox"), args, &code);
    EXPECT_EQ(code, 0) << "sox could not make " << name.toStdString();
    return file;
}

// Cuts the audio but leaves the header's promise: 48000 frames of 4 bytes are 192000, and the
// 96000 kept hold 24000 frames. The uncut whole.wav stays beside it for tests to open.
QString ShellTest::makeCutWave(const QString &name)
{
    QFile source(makeWave(QStringLiteral("whole.wav"), 1.0, 48000, 2));
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    // Skips the chunk's four-letter name and its four-byte size.
    const qsizetype data = bytes.indexOf("data") + 8;
    EXPECT_EQ(bytes.size() - data, 192000);
    QFile target(path(name));
    EXPECT_TRUE(target.open(QIODevice::WriteOnly));
    EXPECT_EQ(target.write(bytes.left(data + 96000)), data + 96000);
    return target.fileName();
}

// Builds the file in a Session of its own, apart from any window's. Media, if given, go on the
// first track from position 0.
QString ShellTest::makeSession(const QString &name, const QStringList &media)
{
    services::Session session;
    services::SessionItem *item = nullptr;
    services::NewSessionSettings settings;
    settings.trackCount = 2;
    EXPECT_TRUE(session.newSession(settings, &item).ok);
    if (!media.isEmpty()) {
        const core::Id track = item->session()->data()->tracks.first()->id;
        EXPECT_TRUE(session.multitrackService()->insertFiles(item, track, media, 0).ok);
    }
    const QString file = path(name);
    EXPECT_TRUE(session.saveSessionAs(item, file).ok);
    session.close(item);
    return file;
}

// Meant for onDialog: fills in folder and name, clicks OK and returns the dialog's own result, so
// a refused export isn't reported as accepted.
int ShellTest::acceptExport(QDialog *dialog, const QString &path)
{
    auto *folder = dialog->findChild<QLineEdit *>(QStringLiteral("folder"));
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileName"));
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"));
    EXPECT_TRUE(folder && name && buttons) << dialog->objectName().toStdString();
    if (!folder || !name || !buttons)
        return QDialog::Rejected;
    folder->setText(QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    name->setText(QFileInfo(path).fileName());
    buttons->button(QDialogButtonBox::Ok)->click();
    return dialog->result();
}

// Activates the window before opening, so that key events sent later reach it. Null means that it
// didn't become active or the file didn't open.
services::WaveItem *ShellTest::showAndOpen(const QString &path)
{
    window->show();
    window->activateWindow();
    if (!waitForActive(window.get()) || !window->openFiles({path}))
        return nullptr;
    return window->session()->activeWaveItem();
}

void ShellTest::waitIdle()
{
    ASSERT_TRUE(window->session()->jobQueue()->waitForIdle(30000));
    // Lets updates queued by the finished jobs arrive before the test looks at the window.
    QCoreApplication::processEvents();
}

} // namespace cv::test
