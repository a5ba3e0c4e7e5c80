#pragma once

// The library's panels over real services: a services Session with its own settings folder,
// an engine host on the fake device (previews are heard there, block by block), a UI state,
// and the panel services whose requests to the shell the rig records. Files are made by sox.

#include "engine/live/FakeAudioDevice.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/WaveItem.h"
#include "services/live/EngineHost.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/EditorServices.h"
#include "ui/panels/framework/PanelDialogs.h"

#include "support/ScopedEnv.h"
#include "support/ui/HookGuard.h"
#include "ui_framework/QtPrinters.h"

#include <QDialog>
#include <QMenu>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

namespace cv::test {

bool haveSox();
// A file made by sox: `seconds` of a synthesised signal at half scale.
void synth(const QString &path, int rate, int channels, double seconds, const char *signal = "sine", int bits = 16);
// What sox decodes: interleaved 32-bit floats.
std::vector<float> soxSamples(const QString &path);
// sox's "Maximum amplitude" of a file.
double soxPeak(const QString &path);
void writeBytes(const QString &path, const QByteArray &bytes);

// Presses the button of that object name in a dialog a hook received; its result code.
int pressButton(QDialog *dialog, const QString &buttonName);
// The action of that object name in a menu a hook received.
QAction *menuAction(QMenu *menu, const QString &name);
// A double click as the window system delivers it (press, release, press, release through
// the widget's window), so that Qt makes the double-click event itself.
void doubleClick(QWidget *widget, const QPoint &pos);
// The first row of a tree whose column 0 shows the text, children included.
QTreeWidgetItem *findRow(QTreeWidget *tree, const QString &text);

class LibraryRig
{
public:
    LibraryRig();
    ~LibraryRig();
    LibraryRig(const LibraryRig &) = delete;
    LibraryRig &operator=(const LibraryRig &) = delete;

    QString path(const QString &name) const;
    QString settingsFile() const;
    // The value stored in settings.ini, read by a settings object of the test's own.
    QVariant storedSetting(const QString &key) const;
    services::WaveItem *openWave(const QString &path);
    // A session with the tracks given (audio tracks), untitled.
    services::SessionItem *newSession(int audioTracks = 2);
    // Delivers `frames` of the device's output, each block once the player's streams hold it.
    void run(qint64 frames);
    // Until the condition holds or the deadline passes; whether it holds.
    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 30000);

    QTemporaryDir data;
    ScopedEnv settingsEnv;
    QTemporaryDir work;
    std::unique_ptr<services::Session> session;
    engine::FakeAudioDevice device;
    std::unique_ptr<services::EngineHost> host;
    ui::UiState state;
    ui::panels::EditorServices services;
    QStringList messages;
    QStringList dialogsOpened;
    QStringList panelsShown;
};

} // namespace cv::test
