#pragma once

#include "support/ExternalTools.h"
#include "support/ScopedEnv.h"
#include "support/ui/AppThemeGuard.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/Startup.h"

#include <QDialog>
#include <QTabBar>
#include <QDir>
#include <QString>
#include <QVariant>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <string>

class QMenu;

namespace cv::engine {
class FakeAudioDevice;
class Player;
}

namespace cv::services {
class WaveItem;
}

namespace cv::test {

// Delivers the device's blocks on this thread, each once the player's streams hold it, then
// lets the queued signals run.
void playBlocks(engine::FakeAudioDevice *device, engine::Player *player, core::Frames frames);
// The text a tab of the bar shows as Qt draws it: its title cut to the room the style leaves
// beside its close button.
QString shownTabText(const QTabBar *bar, int index);

// Chooses the entry holding the data in the dialog's combo of that object name, as a user's
// pick does (the combo emits); false when there is no such combo or entry.
bool chooseData(QWidget *dialog, const char *combo, const QVariant &data);
// Types the text into the dialog's line edit of that object name, replacing what it held.
void typeText(QWidget *dialog, const char *edit, const QString &text);
// Presses the dialog's "buttons" OK and returns the dialog's result.
int pressOk(QDialog *dialog);

// The body of a run that is killed: opens the file, changes it, saves it automatically,
// says "ready" on its standard output and waits to be killed.
int editAndHang(const QString &file);
// Runs editAndHang on the file (and the session, when given) in a child process of this test
// program, and kills it with SIGKILL once it is ready; false when it never said so.
bool killEditingRun(const QString &file, const QString &session = {});

// What a key typed in the wrong place may change, as one text that a failure prints: the
// file's audio and history, its selection, the window's view, its playhead and its title
// (with the "*" of a changed file).
std::string fileAndViewState(ui::MainWindow &window, services::WaveItem *item);

// The popup menu open now, other than `other`, once it shows; null when none opens in time.
QMenu *waitForPopupMenu(QMenu *other = nullptr);

// A desktop without a web browser for as long as it lives: a PATH holding only the desktop's
// tools a real-window run itself starts (xdotool, xprop, xwininfo), and neither BROWSER nor
// DEFAULT_BROWSER. The three are put back when it goes.
class WithoutAWebBrowser
{
public:
    WithoutAWebBrowser();
    // Every tool was found and linked into the folder.
    bool ready() const { return m_ready; }

private:
    QTemporaryDir m_tools;
    bool m_ready = false;
    std::unique_ptr<ScopedEnv> m_path;
    ScopedEnv m_browser{"BROWSER"};
    ScopedEnv m_defaultBrowser{"DEFAULT_BROWSER"};
};

// A main window on the fake device over a settings folder of its own, with every prompt
// answered by the test: messages by id (unanswered ones fail the test), files and texts from
// queues, dialogs by a function. Every question asked is recorded.
class ShellTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh window (the old one is destroyed first), on the fake device unless a factory
    // makes another.
    ui::MainWindow *makeWindow(ui::DeviceFactory deviceFactory = {});
    QString settingsFolder() const { return path(QStringLiteral("settings")); }
    QString path(const QString &name) const { return QDir(m_folder.path()).filePath(name); }
    // A sox-made sine: seconds long, at the rate and channel count given.
    QString makeWave(const QString &name, double seconds = 0.5, int rate = 48000, int channels = 2);
    // "whole.wav" as makeWave makes it, 1 s of 48 kHz 16-bit stereo (192000 data bytes), and
    // a copy of it cut after half of its data: 24000 frames of the 48000 its header promises.
    QString makeCutWave(const QString &name);
    // A session of two tracks written through the services, closed again; the media given
    // one after another on the first track.
    QString makeSession(const QString &name, const QStringList &media = {});
    void waitIdle();
    // Shows the window and waits until it is active, so that keys reach its window-wide
    // commands, then opens the file: the active audio file, or null when a step failed.
    services::WaveItem *showAndOpen(const QString &path);
    // Puts the path into the export dialog's folder and name fields and presses its OK, as
    // a user does; the dialog's result (its own checks may keep it open).
    static int acceptExport(QDialog *dialog, const QString &path);

    std::unique_ptr<ui::MainWindow> window;
    // The modules' panels the next window registers; empty: the program's own.
    QList<ui::PanelSource> panelSources;
    QHash<QString, int> answers;        // message id -> button index
    QStringList asked;                  // message ids in order
    QList<ui::MessageRequest> requests; // every message asked
    QStringList files;                  // answers of file prompts, first first
    QList<ui::FileRequest> fileRequests;
    QStringList texts;
    QList<ui::TextRequest> textRequests;
    std::function<int(QDialog *)> onDialog;
    QStringList dialogs; // object names of the dialogs run

private:
    QTemporaryDir m_folder;
};

// A test driven through the X server on the real desktop of tests/desktop/real-desktop.sh
// (xdotool there), in the program's theme; skipped elsewhere.
class RealDesktopTest : public ShellTest
{
protected:
    void SetUp() override;

    AppThemeGuard theme;
};

} // namespace cv::test
