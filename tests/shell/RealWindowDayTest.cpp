// A user's day with the whole program, in a real X window on a virtual display: every step
// driven by mouse and key events sent to the shown windows (the main window, the effect's
// window, the menus' popups), every file written read back by sox, a screenshot after each
// step in the build folder.
//
// What goes through the prompt hooks instead of a user: the file chooser of Open (the start
// page's button), the Save As and mixdown export dialogs (their folder and name fields are
// filled and OK pressed), the new session dialog, and the unsaved-changes question. The two
// files come into the session as a drop event delivered to the clip area, since a drag from
// another program cannot be made on the virtual display.
#include "ShellFixture.h"
#include "WarningWatch.h"
#include "support/ScreenGrab.h"

#include "engine/live/FakeAudioDevice.h"
#include "engine/live/Player.h"
#include "media/AudioReader.h"
#include "model/Session.h"
#include "model/WaveDocument.h"
#include "services/live/EngineHost.h"
#include "services/PeakView.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "ui/editor/WaveView.h"
#include "ui/kit/SliderRow.h"
#include "ui/multitrack/Controller.h"
#include "ui/multitrack/MixerView.h"
#include "ui/multitrack/StripControls.h"
#include "ui/multitrack/TrackView.h"
#include "ui/dialogs/RecoveryDialog.h"
#include "ui/panels/effects/EffectEditorWindow.h"
#include "ui/shell/ShellMenus.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTreeWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace cv::test {

namespace {

QString dayShotsFolder()
{
    return screenshotFolder("WL_SHELL_SHOTS", QStringLiteral("wavelark-shell-screens"));
}

// The peak in dBFS that sox measures of the input after the effects; -200 for none.
double soxPeakDb(const QStringList &input, const QStringList &effects = {})
{
    int code = -1;
    QByteArray log;
    runTool(QStringLiteral("sox"), input + QStringList{QStringLiteral("-n")} + effects + QStringList{QStringLiteral("stats")},
            &code, &log);
    EXPECT_EQ(code, 0) << log.toStdString();
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Pk lev dB\\s+(-?[0-9.]+|-inf)")).match(QString::fromUtf8(log));
    return match.hasMatch() && match.captured(1) != QLatin1String("-inf") ? match.captured(1).toDouble() : -200.0;
}

// The peak of a stretch of a file.
double peakDb(const QString &file, qint64 from, qint64 frames)
{
    return soxPeakDb({file}, {QStringLiteral("trim"), QStringLiteral("%1s").arg(from), QStringLiteral("%1s").arg(frames)});
}

QByteArray soxi(const char *flag, const QString &file)
{
    int code = -1;
    const QByteArray out = runTool(QStringLiteral("soxi"), {QLatin1String(flag), file}, &code).trimmed();
    EXPECT_EQ(code, 0) << "soxi " << flag << " " << file.toStdString();
    return out;
}

// Input sent to the QWindow a widget is shown in, at the widget's point: it goes through the
// platform's event path as the X server's events do (hit test, grabs, shortcuts, popups).
QWindow *windowOf(QWidget *widget)
{
    return widget->window()->windowHandle();
}

QPoint inWindow(QWidget *widget, QPoint at)
{
    return widget->mapTo(widget->window(), at);
}

void click(QWidget *widget, QPoint at = QPoint(-1, -1))
{
    if (at == QPoint(-1, -1))
        at = widget->rect().center();
    QTest::mouseClick(windowOf(widget), Qt::LeftButton, {}, inWindow(widget, at));
    QCoreApplication::processEvents();
}

void drag(QWidget *widget, QPoint from, QPoint to, int steps = 8)
{
    QWindow *window = windowOf(widget);
    QTest::mouseMove(window, inWindow(widget, from));
    QTest::mousePress(window, Qt::LeftButton, {}, inWindow(widget, from));
    for (int step = 1; step <= steps; ++step) {
        QTest::qWait(5);
        QTest::mouseMove(window, inWindow(widget, from + (to - from) * step / steps));
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, inWindow(widget, to));
    QCoreApplication::processEvents();
}

void key(QWidget *window, Qt::Key k, Qt::KeyboardModifiers modifiers = {})
{
    QTest::keyClick(window->windowHandle(), k, modifiers);
    QCoreApplication::processEvents();
}

// The menus from the menu bar down to the action, outermost first; empty when the menu bar
// does not reach it.
bool menuPath(QMenu *menu, QAction *target, QList<QAction *> *path)
{
    for (QAction *action : menu->actions()) {
        if (action == target || (action->menu() && menuPath(action->menu(), target, path))) {
            path->prepend(action);
            return true;
        }
    }
    return false;
}

// Clicks through the menu bar to the action, as a user does: the menu's title, each submenu,
// then the entry. False when the action is in no menu or a popup did not open.
bool clickMenuItem(QMainWindow *window, QAction *target)
{
    QMenuBar *bar = window->menuBar();
    QList<QAction *> path;
    for (QAction *title : bar->actions()) {
        if (title->menu() && menuPath(title->menu(), target, &path)) {
            path.prepend(title);
            break;
        }
    }
    if (path.size() < 2)
        return false;
    // A menu may be filled again as it opens (the recent files): each entry is found anew in
    // the popup by its name and text.
    QList<QPair<QString, QString>> names;
    for (QAction *action : path)
        names.append({action->objectName(), action->text()});
    click(bar, bar->actionGeometry(path.first()).center());
    QMenu *popup = waitForPopupMenu();
    for (int i = 1; i < names.size() && popup; ++i) {
        QAction *entry = nullptr;
        for (QAction *action : popup->actions())
            if (action->objectName() == names[i].first && action->text() == names[i].second)
                entry = action;
        if (!entry)
            return false;
        const QPoint at = popup->actionGeometry(entry).center();
        QTest::mouseMove(popup->windowHandle(), at);
        QTest::mouseClick(popup->windowHandle(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        if (i + 1 < names.size())
            popup = waitForPopupMenu(popup);
    }
    return popup != nullptr;
}

// Typed into the line edit as keys sent to its window: a click gives it the focus, Ctrl+A and
// Backspace empty it, each character goes through the platform's key path.
void typeKeys(QLineEdit *edit, const QString &text)
{
    click(edit);
    QTest::keyClick(windowOf(edit), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(windowOf(edit), Qt::Key_Backspace);
    for (const QChar c : text)
        QTest::keyClick(windowOf(edit), c.toLatin1());
    QCoreApplication::processEvents();
}

QAction *commandAction(QMainWindow *window, const char *id)
{
    const QString name = QLatin1String(id);
    if (QAction *found = static_cast<ui::MainWindow *>(window)->findAction(name))
        return found;
    return window->findChild<QAction *>(name);
}

QWidget *topLevelNamed(const QString &name)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible())
            return widget;
    return nullptr;
}

// In the program's own (dark) theme, as a user sees it.
class RealWindowDay : public ShellTest
{
protected:
    AppThemeGuard theme;

    QImage shot(const QString &name, QWidget *what = nullptr)
    {
        return grabSettled(what ? what : window.get(),
                           QDir(dayShotsFolder()).filePath(QStringLiteral("day-") + name + QStringLiteral(".png")));
    }

    void showWindow()
    {
        window->resize(1440, 900);
        window->show();
        ASSERT_TRUE(waitForWindowManager(window.get())) << describeManaged(window.get()).toStdString();
        window->activateWindow();
        ASSERT_TRUE(waitForActive(window.get()));
    }

    // Ctrl+Shift+S, the export dialog told the folder and name; true once the file is written.
    bool saveAsWithKeys(const QString &file)
    {
        onDialog = [file](QDialog *dialog) { return acceptExport(dialog, file); };
        key(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        waitIdle();
        return QFileInfo::exists(file);
    }

    WarningWatch watch;
};

} // namespace

TEST_F(RealWindowDay, AUsersDayDrivenByRealInput)
{
    // Four seconds of a 440 Hz sine at half scale (-6.02 dBFS), and two one-second files for
    // the session.
    const QString song = makeWave(QStringLiteral("song.wav"), 4.0, 48000, 2);
    const QString first = makeWave(QStringLiteral("first.wav"), 1.0, 48000, 2);
    const QString second = makeWave(QStringLiteral("second.wav"), 1.0, 48000, 2);
    const double halfScaleDb = 20.0 * std::log10(0.5);
    makeWindow();
    showWindow();
    shot(QStringLiteral("01-start"));

    // Open from the start page: the chooser answered with the file.
    files = {song};
    click(window->findChild<QWidget *>(QStringLiteral("startPage.open")));
    auto *wave = window->session()->activeWaveItem();
    ASSERT_TRUE(wave);
    ASSERT_EQ(fileRequests.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([wave] { return wave->peakView() && wave->peakView()->isComplete(); }, kDesktopTimeoutMs));
    shot(QStringLiteral("02-opened"));

    // Two seconds dragged in the waveform, from 1 s to 3 s.
    auto *view = window->findChild<ui::editor::WaveView *>(QStringLiteral("editor.waveView"));
    ASSERT_TRUE(view && view->isVisible());
    const int y = view->laneRect(0).center().y();
    const QPoint from(int(std::lround(view->xForFrame(48000))), y);
    const QPoint to(int(std::lround(view->xForFrame(144000))), y);
    drag(view, from, to);
    const model::FrameRange range = wave->selection()->state().range;
    const struct {
        qint64 start, end;
    } selected{range.start, range.start + range.length};
    const double framesPerPixel = view->range().framesPerPixel;
    EXPECT_NEAR(double(selected.start), 48000.0, framesPerPixel + 1);
    EXPECT_NEAR(double(selected.end), 144000.0, framesPerPixel + 1);
    ASSERT_GT(selected.end - selected.start, 90000);
    shot(QStringLiteral("03-selected"));

    // Effects > Amplify: the gain dragged down, previewed on the fake device, applied.
    ASSERT_TRUE(clickMenuItem(window.get(), window->findAction(QStringLiteral("effects.open.amplify"))));
    QWidget *amplify = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (amplify = topLevelNamed(QStringLiteral("effectDialog.amplify"))); }, kDesktopTimeoutMs));
    ASSERT_TRUE(waitForWindowManager(amplify)) << describeManaged(amplify).toStdString();
    auto *gain = amplify->findChild<ui::SliderRow *>(QStringLiteral("param.gain"));
    ASSERT_TRUE(gain);
    const QRect groove = gain->grooveRect();
    const QPoint grip = gain->handleCenter().toPoint();
    drag(gain, grip, QPoint(groove.left() + int(std::lround(gain->toPosition(-6.0) * groove.width())), grip.y()));
    auto *editor = static_cast<ui::panels::EffectEditorWindow *>(amplify);
    const double gainDb = editor->binding()->value(QStringLiteral("gain"));
    EXPECT_NEAR(gainDb, -6.0, 1.0);
    shot(QStringLiteral("04-amplify"), amplify);

    auto *device = qobject_cast<engine::FakeAudioDevice *>(window->device());
    ASSERT_TRUE(device);
    engine::Player *player = window->engineHost()->player();
    click(amplify->findChild<QToolButton *>(QStringLiteral("effectPreviewPlay")));
    ASSERT_TRUE(editor->isPreviewing());
    playBlocks(device, player, 9600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->previewSeenPlaying(); }, kDesktopTimeoutMs));
    const core::Frames heardFrom = device->capturedFrames();
    playBlocks(device, player, 9600);
    {
        // What the device played: the selection at the dragged gain.
        float peak = 0.0f;
        for (core::Frames i = heardFrom; i < device->capturedFrames(); ++i)
            peak = std::max(peak, std::abs(device->captured(0)[i]));
        EXPECT_NEAR(20.0 * std::log10(peak), halfScaleDb + gainDb, 0.1);
    }
    click(amplify->findChild<QToolButton *>(QStringLiteral("effectPreviewPlay")));
    playBlocks(device, player, 960);
    EXPECT_FALSE(editor->isPreviewing());

    const int stepsBefore = wave->document()->historyIndex();
    QPointer<QWidget> amplifyWindow = amplify;
    click(amplify->findChild<QPushButton *>(QStringLiteral("effectApply")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wave->document()->historyIndex() == stepsBefore + 1; }, 20000));
    waitIdle();
    if (amplifyWindow)
        amplifyWindow->close();
    window->activateWindow();
    EXPECT_TRUE(waitForActive(window.get()));
    const QString appliedText = wave->document()->undoText();
    EXPECT_FALSE(appliedText.isEmpty());
    shot(QStringLiteral("05-applied"));

    // Undo and redo from the keyboard.
    key(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(wave->document()->historyIndex(), stepsBefore);
    shot(QStringLiteral("06-undone"));
    key(window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(wave->document()->historyIndex(), stepsBefore + 1);
    EXPECT_EQ(wave->document()->undoText(), appliedText);

    // A cue marker at the cursor, with its key.
    const auto markersBefore = wave->document()->data()->markers.size();
    view->setFocus();
    key(window.get(), Qt::Key_M);
    EXPECT_EQ(wave->document()->data()->markers.size(), markersBefore + 1);
    shot(QStringLiteral("07-marker"));

    // Save As FLAC: the export dialog told the folder and a name ending in .flac.
    const QString flac = path(QStringLiteral("song.flac"));
    ASSERT_TRUE(saveAsWithKeys(flac));
    EXPECT_EQ(soxi("-t", flac), "flac");
    EXPECT_EQ(soxi("-r", flac), "48000");
    EXPECT_EQ(soxi("-c", flac), "2");
    EXPECT_EQ(soxi("-s", flac), "192000");
    // Inside the selection the sine is at the applied gain; before and after it, untouched.
    const qint64 margin = 2400; // clear of the selection's edges
    EXPECT_NEAR(peakDb(flac, margin, selected.start - 2 * margin), halfScaleDb, 0.05);
    EXPECT_NEAR(peakDb(flac, selected.start + margin, selected.end - selected.start - 2 * margin), halfScaleDb + gainDb,
                0.05);
    EXPECT_NEAR(peakDb(flac, selected.end + margin, 192000 - selected.end - 2 * margin), halfScaleDb, 0.05);
    EXPECT_EQ(wave->filePath().toStdString(), flac.toStdString());
    // FLAC keeps no markers: the one made above is not in the file, which stays modified.
    EXPECT_TRUE(wave->isModified());
    EXPECT_EQ(window->lastToast(), QStringLiteral("FLAC files cannot hold markers: the markers were not saved."));
    shot(QStringLiteral("08-saved-flac"));

    // A new session of one track, two more added from the Multitrack menu.
    onDialog = [](QDialog *dialog) {
        dialog->findChild<QSpinBox *>(QStringLiteral("tracks"))->setValue(1);
        return pressOk(dialog);
    };
    key(window.get(), Qt::Key_N, Qt::ControlModifier);
    auto *mix = window->session()->activeSessionItem();
    ASSERT_TRUE(mix);
    // One audio track, and the master the session always has.
    const auto tracksAtFirst = mix->session()->data()->tracks.size();
    const auto tracksBefore = mix->session()->data()->tracks;
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(clickMenuItem(window.get(), window->findAction(QStringLiteral("multitrack.addStereoTrack"))));
    const auto tracks = mix->session()->data()->tracks;
    ASSERT_EQ(tracks.size(), tracksAtFirst + 2);
    core::Id firstTrack = 0;
    core::Id secondTrack = 0;
    {
        QSet<core::Id> before;
        for (const auto &track : tracksBefore)
            before.insert(track->id);
        for (const auto &track : tracks)
            if (!before.contains(track->id))
                (firstTrack ? secondTrack : firstTrack) = track->id;
    }
    ASSERT_TRUE(firstTrack && secondTrack);

    // The two files dropped on the added tracks at the session's start.
    auto *page = window->findChild<ui::multitrack::TrackView *>(QStringLiteral("multitrack.view"));
    ASSERT_TRUE(page && page->isVisible());
    ui::multitrack::Controller &controller = *page->controller();
    QWidget *area = page->findChild<QWidget *>(QStringLiteral("multitrack.clipArea"));
    ASSERT_TRUE(area);
    controller.setScrollX(0.0);
    const auto rowMiddle = [&](core::Id track) {
        const auto *row = controller.layout().findTrackRow(track);
        return row ? row->y + row->height / 2 - controller.viewState().scrollY : -1;
    };
    const auto drop = [&](const QString &file, core::Id track) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        const QPointF at(1.0, rowMiddle(track));
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(area, &dropped);
        QCoreApplication::processEvents();
    };
    drop(first, firstTrack);
    drop(second, secondTrack);
    auto data = mix->session()->data();
    ASSERT_EQ(data->clips.size(), 2u);
    const model::Clip *secondClip = nullptr;
    for (const auto &clip : data->clips)
        if (clip->track == secondTrack)
            secondClip = clip.get();
    ASSERT_TRUE(secondClip);
    const core::Id secondClipId = secondClip->id;
    shot(QStringLiteral("09-session-dropped"));

    // The Move tool chosen on the tool bar, the view zoomed to 240 frames a pixel, and the
    // second clip dragged 120 pixels to the right.
    QAction *moveTool = window->findAction(QStringLiteral("editor.tool.move"));
    ASSERT_TRUE(moveTool);
    QWidget *moveButton = nullptr;
    for (QObject *object : moveTool->associatedObjects())
        if (auto *button = qobject_cast<QToolButton *>(object); button && button->isVisible())
            moveButton = button;
    ASSERT_TRUE(moveButton);
    click(moveButton);
    EXPECT_TRUE(moveTool->isChecked());
    controller.setZoom(240.0, 0.0);
    controller.setScrollX(0.0);
    QCoreApplication::processEvents();
    const double sessionFramesPerPixel = controller.viewState().framesPerPixel;
    ASSERT_EQ(sessionFramesPerPixel, 240.0);
    const QPoint grab(100, rowMiddle(secondTrack));
    drag(area, grab, grab + QPoint(120, 0), 12);
    data = mix->session()->data();
    const qint64 secondStart = data->clip(secondClipId)->start;
    EXPECT_NEAR(double(secondStart), 120.0 * sessionFramesPerPixel, sessionFramesPerPixel * 2);
    EXPECT_GT(secondStart, 0);
    EXPECT_EQ(mix->session()->undoText().toStdString(), "Move Clips");
    shot(QStringLiteral("10-clip-moved"));

    // The mixer shown from its key, its dock made taller by dragging the separator above it,
    // and the first file's fader dragged down.
    if (!window->isPanelVisible(QStringLiteral("mixer")))
        key(window.get(), Qt::Key_2, Qt::AltModifier);
    QDockWidget *mixerDock = window->dockOf(QStringLiteral("mixer"));
    ASSERT_TRUE(mixerDock && mixerDock->isVisible());
    {
        // The separator is where the window shows the resize cursor, above the dock's tabs.
        const QRect dockArea = mixerDock->geometry();
        QPoint separator;
        for (int y = dockArea.top(); y > dockArea.top() - 60 && separator.isNull(); --y) {
            QTest::mouseMove(window->windowHandle(), QPoint(dockArea.center().x(), y));
            QCoreApplication::processEvents();
            if (window->cursor().shape() == Qt::SplitVCursor)
                separator = QPoint(dockArea.center().x(), y);
        }
        ASSERT_FALSE(separator.isNull()) << "no separator above the mixer";
        drag(window.get(), separator, separator - QPoint(0, 300), 10);
        // The dock already shows its faders whole, so it grows only as far as the view above
        // it can give.
        EXPECT_GT(mixerDock->height(), dockArea.height()) << "the separator moved with the mouse";
    }
    ui::multitrack::MixerView *mixer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        mixer = window->findChild<ui::multitrack::MixerView *>(QStringLiteral("multitrack.mixer"));
        return mixer && mixer->isVisible() && mixer->strip(firstTrack);
    }, kDesktopTimeoutMs));
    auto *fader = mixer->strip(firstTrack)->findChild<ui::multitrack::Fader *>(QStringLiteral("fader"));
    ASSERT_TRUE(fader && fader->isVisible());
    const int mixSteps = mix->session()->historyIndex();
    const QPoint faderGrip = fader->handleRect().center();
    drag(fader, faderGrip, faderGrip + QPoint(0, std::max(4, fader->grooveRect().height() / 8)));
    EXPECT_EQ(mix->session()->historyIndex(), mixSteps + 1);
    EXPECT_EQ(mix->session()->undoText().toStdString(), "Track Volume");
    const double volumeDb = mix->session()->data()->track(firstTrack)->volumeDb;
    EXPECT_LT(volumeDb, -0.5);
    EXPECT_DOUBLE_EQ(mix->session()->data()->track(secondTrack)->volumeDb, 0.0);
    shot(QStringLiteral("11-fader"));

    // File > Export > Multitrack Mixdown > Entire Session, to a WAV file.
    const QString mixdown = path(QStringLiteral("mixdown.wav"));
    onDialog = [&](QDialog *dialog) { return acceptExport(dialog, mixdown); };
    ASSERT_TRUE(clickMenuItem(window.get(), window->findAction(QStringLiteral("app.exportMixdown.session"))));
    waitIdle();
    ASSERT_TRUE(QFileInfo::exists(mixdown));
    EXPECT_EQ(soxi("-r", mixdown), "48000");
    EXPECT_EQ(soxi("-c", mixdown), "2");
    EXPECT_EQ(soxi("-s", mixdown).toLongLong(), secondStart + 48000);
    // Where only the first file plays it is the fader's volume below where only the second does.
    const qint64 onlyFirstEnd = std::min<qint64>(48000, secondStart);
    const qint64 onlySecondStart = std::max<qint64>(48000, secondStart);
    ASSERT_GT(onlyFirstEnd, 4800);
    const double firstPeak = peakDb(mixdown, 1200, onlyFirstEnd - 2400);
    const double secondPeak = peakDb(mixdown, onlySecondStart + 1200, secondStart + 48000 - onlySecondStart - 2400);
    EXPECT_NEAR(firstPeak - secondPeak, volumeDb, 0.05);
    shot(QStringLiteral("12-mixed-down"));

    // Quit from the keyboard: the session's changes are not kept.
    answers[QStringLiteral("unsavedChanges")] = 1; // Don't Save
    key(window.get(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kDesktopTimeoutMs));
    EXPECT_TRUE(asked.contains(QStringLiteral("unsavedChanges")));

    // Started again: File > Open Recent brings back the FLAC file, as it was saved.
    makeWindow();
    showWindow();
    window->refreshRecentMenu();
    QAction *recent = nullptr;
    for (QAction *action : window->menus()->recentMenu()->actions())
        if (action->objectName().startsWith(QStringLiteral("app.recent.")) && !recent)
            recent = action;
    ASSERT_TRUE(recent);
    EXPECT_TRUE(recent->text().endsWith(QStringLiteral("song.flac"))) << window->session()->recentFiles().join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(clickMenuItem(window.get(), recent));
    auto *reopened = window->session()->activeWaveItem();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->filePath().toStdString(), flac.toStdString());
    EXPECT_EQ(reopened->document()->length(), 192000);
    ASSERT_TRUE(QTest::qWaitFor([reopened] { return reopened->peakView() && reopened->peakView()->isComplete(); }, kDesktopTimeoutMs));
    shot(QStringLiteral("13-reopened"));
    EXPECT_TRUE(WarningWatch::take().isEmpty());
}

// Killed in the middle of the day (a run that has inverted the file and changed the
// session's tempo, saved them automatically and been sent SIGKILL): the next start offers
// both in the recovery dialog, a click on each row and on Open brings them back, and the file
// saved from the recovered one is, by sox, the original turned upside down.
TEST_F(RealWindowDay, KilledMidDayTheRecoveryDialogRestoresTheEdits)
{
    const QString wave = makeWave(QStringLiteral("day.wav"), 0.5);
    const QString sessionFile = makeSession(QStringLiteral("day mix.cvaudio"), {wave});
    ASSERT_TRUE(killEditingRun(wave, sessionFile));

    makeWindow();
    showWindow();
    // The dialog shown on the screen and answered with the mouse: the row of that name, then Open.
    QString rowName;
    int shown = 0;
    onDialog = [&](QDialog *dialog) {
        dialog->show();
        EXPECT_TRUE(waitForWindowManager(dialog)) << describeManaged(dialog).toStdString();
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("recoveryList"));
        QTreeWidgetItem *row = nullptr;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == rowName)
                row = list->topLevelItem(i);
        EXPECT_TRUE(row) << rowName.toStdString();
        if (!row)
            return int(ui::RecoveryDialog::NotNow);
        click(list->viewport(), list->visualItemRect(row).center());
        shot(QStringLiteral("20-recovery-%1").arg(++shown), dialog);
        QPushButton *open = dialog->findChild<QPushButton *>(QStringLiteral("recoveryOpen"));
        click(open);
        EXPECT_TRUE(QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, kDesktopTimeoutMs));
        return dialog->result();
    };
    rowName = QStringLiteral("day mix.cvaudio");
    ASSERT_TRUE(window->offerRecovery());
    services::SessionItem *mix = window->session()->activeSessionItem();
    ASSERT_TRUE(mix);
    EXPECT_TRUE(mix->isModified());
    EXPECT_DOUBLE_EQ(mix->session()->data()->settings.tempo.first().bpm, 101.0);
    EXPECT_EQ(mix->session()->data()->settings.tempo.first().beatsPerBar, 7);
    EXPECT_EQ(mix->session()->data()->clips.size(), 1u);

    rowName = QStringLiteral("day.wav");
    ASSERT_TRUE(window->offerRecovery());
    services::WaveItem *recovered = window->session()->activeWaveItem();
    ASSERT_TRUE(recovered);
    EXPECT_TRUE(recovered->isModified());
    shot(QStringLiteral("21-recovered"));

    // Saved under another name, it cancels the original mixed in.
    const QString saved = path(QStringLiteral("day recovered.wav"));
    ASSERT_TRUE(saveAsWithKeys(saved));
    EXPECT_EQ(soxi("-s", saved), "24000");
    EXPECT_NEAR(peakDb(saved, 0, 24000), 20.0 * std::log10(0.5), 0.05);
    EXPECT_LT(soxPeakDb({QStringLiteral("-m"), wave, saved}), -80.0);

    answers[QStringLiteral("unsavedChanges")] = 1; // Don't Save
    EXPECT_TRUE(window->closeAllItems());
    EXPECT_TRUE(WarningWatch::take().isEmpty());
}

// Run by the test below in a process of its own on the same desktop, which that test kills:
// t1.wav opened, all of it copied with Ctrl+A and Ctrl+C, a new file "ns2" made with
// Ctrl+Shift+N and the tone pasted into it with Ctrl+V, the autosave's tick, then back in
// t1.wav's tab (a click on it) Ctrl+A, Edit > Silence and Ctrl+S. ns2 stays untouched.
TEST_F(RealWindowDay, DISABLED_PastesAToneThenSilencesAndSavesItsSource)
{
    const QString folder = qEnvironmentVariable("WL_RECOVERY_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "run by RealWindowDay.KilledAfterThePastesSourceWasSavedTheRecoveryIsTheTone";
    qputenv("WAVELARK_SETTINGS_DIR", QDir(folder).filePath(QStringLiteral("settings")).toUtf8());
    ui::applySettingsFolderOverride();
    makeWindow();
    showWindow();
    files = {QDir(folder).filePath(QStringLiteral("t1.wav"))};
    key(window.get(), Qt::Key_O, Qt::ControlModifier);
    services::WaveItem *tone = window->session()->activeWaveItem();
    ASSERT_TRUE(tone);
    ASSERT_TRUE(QTest::qWaitFor([tone] { return tone->peakView() && tone->peakView()->isComplete(); }, kDesktopTimeoutMs));
    key(window.get(), Qt::Key_A, Qt::ControlModifier);
    key(window.get(), Qt::Key_C, Qt::ControlModifier);
    onDialog = [](QDialog *dialog) {
        dialog->findChild<QLineEdit *>(QStringLiteral("name"))->setText(QStringLiteral("ns2"));
        return pressOk(dialog);
    };
    key(window.get(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    services::WaveItem *pasted = window->session()->activeWaveItem();
    ASSERT_TRUE(pasted && pasted != tone);
    key(window.get(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(pasted->document()->length(), 48000);
    ASSERT_TRUE(window->session()->autosaveNow().ok);

    auto *tabs = window->findChild<QTabBar *>(QStringLiteral("shell.itemTabs"));
    ASSERT_TRUE(tabs);
    click(tabs, tabs->tabRect(0).center());
    ASSERT_EQ(window->session()->activeWaveItem(), tone);
    key(window.get(), Qt::Key_A, Qt::ControlModifier);
    ASSERT_TRUE(clickMenuItem(window.get(), commandAction(window.get(), "editor.silence")));
    key(window.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([tone] { return !tone->isModified(); }, kDesktopTimeoutMs));
    EXPECT_TRUE(pasted->isModified());
    shot(QStringLiteral("30-pasted-then-source-saved"));
    QCoreApplication::processEvents();
    QFile ready(QDir(folder).filePath(QStringLiteral("ready")));
    ASSERT_TRUE(ready.open(QIODevice::WriteOnly));
    ready.close();
    for (;;)
        QTest::qWait(1000);
}

// A tone pasted into a new file whose source is then silenced and saved, and the program
// killed (SIGKILL) with the new file untouched: the next start offers "ns2", a click on its
// row and on Open bring it back, and the file saved from it is, by sox, the tone.
TEST_F(RealWindowDay, KilledAfterThePastesSourceWasSavedTheRecoveryIsTheTone)
{
    // One second of 1 kHz at a quarter of full scale (-12.04 dBFS), and a copy to compare with.
    const QString t1 = path(QStringLiteral("t1.wav"));
    int code = -1;
    runTool(QStringLiteral("sox"),
            {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
             QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), t1, QStringLiteral("synth"), QStringLiteral("1"),
             QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("vol"), QStringLiteral("0.25")},
            &code);
    ASSERT_EQ(code, 0);
    const QString tone = path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(QFile::copy(t1, tone));
    const double toneDb = soxPeakDb({tone});
    ASSERT_NEAR(toneDb, 20.0 * std::log10(0.25), 0.01);
    {
        const QString folder = QFileInfo(t1).absolutePath();
        // The first run's own temporary folders go inside this test's.
        const QString childTemp = path(QStringLiteral("first-run-temp"));
        ASSERT_TRUE(QDir().mkpath(childTemp));
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WL_RECOVERY_FOLDER"), folder);
        env.insert(QStringLiteral("TMPDIR"), childTemp);
        env.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
        env.remove(QStringLiteral("GTEST_SHARD_INDEX"));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"),
                   QStringLiteral("--gtest_filter=RealWindowDay.DISABLED_PastesAToneThenSilencesAndSavesItsSource")});
        const QString ready = QDir(folder).filePath(QStringLiteral("ready"));
        // Whether it got there is asserted once the child is gone.
        (void)QTest::qWaitFor([&] { return QFileInfo::exists(ready) || run.state() == QProcess::NotRunning; },
                              4 * kDesktopTimeoutMs);
        run.kill(); // SIGKILL
        ASSERT_TRUE(run.waitForFinished(10000));
        ASSERT_TRUE(QFileInfo::exists(ready)) << "the first run did not get through its steps";
    }
    EXPECT_LT(soxPeakDb({t1}), -150.0) << "t1.wav was saved silent";

    makeWindow();
    showWindow();
    onDialog = [&](QDialog *dialog) {
        dialog->show();
        EXPECT_TRUE(waitForWindowManager(dialog)) << describeManaged(dialog).toStdString();
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("recoveryList"));
        EXPECT_EQ(list->topLevelItemCount(), 1);
        if (list->topLevelItemCount() < 1 || list->topLevelItem(0)->text(0) != QLatin1String("ns2"))
            return int(ui::RecoveryDialog::NotNow);
        click(list->viewport(), list->visualItemRect(list->topLevelItem(0)).center());
        shot(QStringLiteral("31-recovery"), dialog);
        click(dialog->findChild<QPushButton *>(QStringLiteral("recoveryOpen")));
        EXPECT_TRUE(QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, kDesktopTimeoutMs));
        return dialog->result();
    };
    ASSERT_TRUE(window->offerRecovery());
    services::WaveItem *recovered = window->session()->activeWaveItem();
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->displayName(), QStringLiteral("ns2"));
    ASSERT_TRUE(QTest::qWaitFor([recovered] { return recovered->peakView() && recovered->peakView()->isComplete(); },
                                kDesktopTimeoutMs));
    shot(QStringLiteral("32-recovered"));

    const QString saved = path(QStringLiteral("ns2.wav"));
    ASSERT_TRUE(saveAsWithKeys(saved));
    EXPECT_EQ(soxi("-s", saved), "48000");
    const double recoveredDb = soxPeakDb({saved});
    std::printf("the recovered ns2's peak: %.2f dBFS (the tone's: %.2f dBFS)\n", recoveredDb, toneDb);
    EXPECT_NEAR(recoveredDb, toneDb, 0.01);
    // The new file is stereo, as new files are by default: the mono tone went into both channels.
    const QString bothChannels = path(QStringLiteral("tone in both channels.wav"));
    runTool(QStringLiteral("sox"), {tone, bothChannels, QStringLiteral("remix"), QStringLiteral("1"), QStringLiteral("1")},
            &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(soxi("-c", saved), "2");
    EXPECT_LT(soxPeakDb({QStringLiteral("-m"), QStringLiteral("-v"), QStringLiteral("1"), bothChannels, QStringLiteral("-v"),
                         QStringLiteral("-1"), saved}), -80.0)
        << "the recovered audio is the tone, sample for sample";
    EXPECT_TRUE(window->closeAllItems());
    EXPECT_TRUE(WarningWatch::take().isEmpty());
}

// Three faults found by a user, driven as that user: Save As with "edit1.flac" typed while the
// format box shows WAV follows the name, shows the markers box unticked and leaves the file
// modified, since FLAC keeps no markers (ffprobe finds no chapters); an effect opened from the
// menu is the last effect, and Apply Last Effect repeats the settings the Amplify was applied
// with, not those moved in a window closed unapplied; and "Mix v1.2" typed in Export File writes
// "Mix v1.2.wav". The file sox measures carries both amplifies.
TEST_F(RealWindowDay, MarkersOnSaveAsTheLastAppliedEffectAndADottedExportName)
{
    if (qEnvironmentVariableIsEmpty("WL_REAL_DESKTOP"))
        GTEST_SKIP() << "needs the real desktop rig (tests/desktop/real-desktop.sh)";
    const QString song = makeWave(QStringLiteral("song.wav"), 2.0, 44100, 2);
    const double halfScaleDb = 20.0 * std::log10(0.5);
    makeWindow();
    showWindow();
    files = {song};
    click(window->findChild<QWidget *>(QStringLiteral("startPage.open")));
    services::WaveItem *wave = window->session()->activeWaveItem();
    ASSERT_TRUE(wave);
    ASSERT_TRUE(QTest::qWaitFor([wave] { return wave->peakView() && wave->peakView()->isComplete(); }, kDesktopTimeoutMs));
    auto *view = window->findChild<ui::editor::WaveView *>(QStringLiteral("editor.waveView"));
    ASSERT_TRUE(view && view->isVisible());

    // Three cue markers with M, the cursor put by a click at a quarter, a half and three quarters.
    const int y = view->laneRect(0).center().y();
    for (const double at : {0.25, 0.5, 0.75}) {
        click(view, QPoint(int(std::lround(view->xForFrame(core::Frames(88200 * at)))), y));
        key(window.get(), Qt::Key_M);
    }
    const model::MarkerList markers = wave->document()->data()->markers;
    ASSERT_EQ(markers.size(), 3);
    shot(QStringLiteral("30-markers"));

    // Ctrl+Shift+S, "edit1.flac" typed key by key: the format box follows before OK.
    QString formatShown;
    bool markersTicked = false;
    onDialog = [&](QDialog *dialog) {
        dialog->show();
        EXPECT_TRUE(waitForWindowManager(dialog)) << describeManaged(dialog).toStdString();
        dialog->findChild<QLineEdit *>(QStringLiteral("folder"))->setText(QDir::toNativeSeparators(QFileInfo(song).absolutePath()));
        typeKeys(dialog->findChild<QLineEdit *>(QStringLiteral("fileName")), QStringLiteral("edit1.flac"));
        formatShown = dialog->findChild<QComboBox *>(QStringLiteral("format"))->currentData().toString();
        auto *box = dialog->findChild<QCheckBox *>(QStringLiteral("includeMarkers"));
        markersTicked = box->isChecked() && box->isEnabled();
        shot(QStringLiteral("31-save-as-flac"), dialog);
        click(dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"))->button(QDialogButtonBox::Ok));
        EXPECT_TRUE(QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, kDesktopTimeoutMs));
        return dialog->result();
    };
    key(window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    waitIdle();
    EXPECT_EQ(formatShown, QStringLiteral("flac"));
    EXPECT_FALSE(markersTicked);
    const QString flac = path(QStringLiteral("edit1.flac"));
    ASSERT_EQ(soxi("-t", flac), "flac");
    int code = -1;
    const QJsonObject probed = QJsonDocument::fromJson(runTool(QStringLiteral("ffprobe"),
                                                               {"-v", "error", "-show_chapters", "-of", "json", flac},
                                                               &code))
                                   .object();
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(probed.value(QStringLiteral("chapters")).toArray().isEmpty());
    EXPECT_TRUE(media::probeFile(flac).markers.isEmpty());
    EXPECT_TRUE(wave->isModified());
    EXPECT_EQ(window->lastToast(), QStringLiteral("FLAC files cannot hold markers: the markers were not saved."));

    // The equalizer opened from the menu is the last effect at once; a control dragged, closed
    // without applying.
    ASSERT_TRUE(clickMenuItem(window.get(), commandAction(window.get(), "effects.open.parametricEq")));
    QWidget *eq = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (eq = topLevelNamed(QStringLiteral("effectDialog.parametricEq"))); }, kDesktopTimeoutMs));
    ASSERT_TRUE(waitForWindowManager(eq)) << describeManaged(eq).toStdString();
    QAction *applyLast = commandAction(window.get(), "effects.applyLast");
    ASSERT_TRUE(applyLast);
    EXPECT_EQ(applyLast->text(), QStringLiteral("Apply Last Effect (Parametric Equalizer)"));
    ui::SliderRow *control = nullptr;
    for (ui::SliderRow *row : eq->findChildren<ui::SliderRow *>())
        if (!control && row->isVisible() && !row->visibleRegion().isEmpty())
            control = row;
    ASSERT_TRUE(control);
    const QPoint handle = control->handleCenter().toPoint();
    drag(control, handle, handle + QPoint(40, 0));
    shot(QStringLiteral("32-eq-moved"), eq);
    QPointer<QWidget> eqWindow = eq;
    click(eq->findChild<QPushButton *>(QStringLiteral("effectClose")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return eqWindow.isNull() || !eqWindow->isVisible(); }, kDesktopTimeoutMs));

    // Amplify from the menu, its gain dragged to about -6 dB and applied.
    const auto openAmplify = [&]() -> QWidget * {
        EXPECT_TRUE(clickMenuItem(window.get(), commandAction(window.get(), "effects.open.amplify")));
        QWidget *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (found = topLevelNamed(QStringLiteral("effectDialog.amplify"))); }, kDesktopTimeoutMs));
        EXPECT_TRUE(found && waitForWindowManager(found)) << (found ? describeManaged(found).toStdString() : std::string());
        return found;
    };
    const auto dragGain = [&](QWidget *amplify, double db) {
        auto *gain = amplify->findChild<ui::SliderRow *>(QStringLiteral("param.gain"));
        ASSERT_TRUE(gain);
        const QRect groove = gain->grooveRect();
        const QPoint grip = gain->handleCenter().toPoint();
        drag(gain, grip, QPoint(groove.left() + int(std::lround(gain->toPosition(db) * groove.width())), grip.y()));
    };
    QWidget *amplify = openAmplify();
    ASSERT_TRUE(amplify);
    dragGain(amplify, -6.0);
    const double gainDb = static_cast<ui::panels::EffectEditorWindow *>(amplify)->binding()->value(QStringLiteral("gain"));
    EXPECT_NEAR(gainDb, -6.0, 1.0);
    int steps = wave->document()->historyIndex();
    click(amplify->findChild<QPushButton *>(QStringLiteral("effectApply")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wave->document()->historyIndex() == steps + 1; }, 20000));
    waitIdle();

    // Amplify opened again, its gain dragged elsewhere and closed without applying.
    amplify = openAmplify();
    ASSERT_TRUE(amplify);
    dragGain(amplify, -20.0);
    QPointer<QWidget> amplifyWindow = amplify;
    click(amplify->findChild<QPushButton *>(QStringLiteral("effectClose")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return amplifyWindow.isNull() || !amplifyWindow->isVisible(); }, kDesktopTimeoutMs));
    window->activateWindow();
    EXPECT_TRUE(waitForActive(window.get()));

    // Effects > Apply Last Effect repeats the Amplify as it was applied, one more "Amplify" step.
    EXPECT_EQ(applyLast->text(), QStringLiteral("Apply Last Effect (Amplify)"));
    steps = wave->document()->historyIndex();
    ASSERT_TRUE(clickMenuItem(window.get(), applyLast));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wave->document()->historyIndex() == steps + 1; }, 20000));
    waitIdle();
    EXPECT_EQ(wave->document()->undoText(), QStringLiteral("Amplify"));
    shot(QStringLiteral("33-applied-last"));

    // File > Export > File..., "Mix v1.2" typed with WAV chosen.
    onDialog = [&](QDialog *dialog) {
        dialog->show();
        EXPECT_TRUE(waitForWindowManager(dialog)) << describeManaged(dialog).toStdString();
        dialog->findChild<QLineEdit *>(QStringLiteral("folder"))->setText(QDir::toNativeSeparators(QFileInfo(song).absolutePath()));
        EXPECT_TRUE(chooseData(dialog, "format", QStringLiteral("wav")));
        typeKeys(dialog->findChild<QLineEdit *>(QStringLiteral("fileName")), QStringLiteral("Mix v1.2"));
        shot(QStringLiteral("34-export-dotted"), dialog);
        click(dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttons"))->button(QDialogButtonBox::Ok));
        EXPECT_TRUE(QTest::qWaitFor([dialog] { return !dialog->isVisible(); }, kDesktopTimeoutMs));
        return dialog->result();
    };
    ASSERT_TRUE(clickMenuItem(window.get(), commandAction(window.get(), "app.exportFile")));
    waitIdle();
    const QString mix = path(QStringLiteral("Mix v1.2.wav"));
    ASSERT_TRUE(QFileInfo::exists(mix)) << QDir(QFileInfo(song).absolutePath()).entryList(QDir::Files).join(' ').toStdString();
    EXPECT_EQ(soxi("-t", mix), "wav");
    EXPECT_EQ(soxi("-s", mix), "88200");
    // The half-scale sine after the gain twice: sox measures the sum of the decibels.
    EXPECT_NEAR(soxPeakDb({mix}), halfScaleDb + 2 * gainDb, 0.05);
    answers[QStringLiteral("unsavedChanges")] = 1; // Don't Save
    EXPECT_TRUE(window->closeAllItems());
    EXPECT_TRUE(WarningWatch::take().isEmpty());
}

} // namespace cv::test
