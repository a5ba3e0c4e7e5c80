/*
 * Runs library panels over a real session whose engine plays into a fake device, and makes and
 * measures audio files with sox. The rig's constructor sets the settings folder, builds the
 * session, then the host on top of it, and fills the services a panel is attached with. Requests a
 * panel makes to the shell end up in string lists. Sound moves only when a test calls run(), which
 * hands the device one block after another.
 */
#include "LibraryRig.h"

#include "engine/Graph.h"
#include "engine/live/Player.h"
#include "model/Session.h"
#include "services/Preferences.h"
#include "support/ExternalTools.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QWindow>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <chrono>
#include <cstring>
#include <thread>

namespace cv::test {

bool haveSox()
{
    return haveTool("sox");
}

void synth(const QString &path, int rate, int channels, double seconds, const char *signal, int bits)
{
    int code = 0;
    QByteArray err;
    runTool(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
             QString::number(channels), QStringLiteral("-b"), QString::number(bits), path, QStringLiteral("synth"),
             QString::number(seconds), QString::fromLatin1(signal), QStringLiteral("440"), QStringLiteral("vol"),
             QStringLiteral("0.5")},
            &code, &err);
    ASSERT_EQ(code, 0) << err.toStdString();
}

std::vector<float> soxSamples(const QString &path)
{
    int code = 0;
    const QByteArray raw =
        runTool(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-")}, &code);
    EXPECT_EQ(code, 0);
    // Rounds down to whole floats: 10 bytes give 2 samples, and the copy below takes 8 bytes, so
    // it stays inside both buffers.
    std::vector<float> out(size_t(raw.size()) / sizeof(float));
    std::memcpy(out.data(), raw.constData(), out.size() * sizeof(float));
    return out;
}

double soxPeak(const QString &path)
{
    int code = 0;
    QByteArray err;
    // The stat effect prints its report to standard error, so the text is read from err and not
    // from the output.
    runTool(QStringLiteral("sox"), {path, QStringLiteral("-n"), QStringLiteral("stat")}, &code, &err);
    EXPECT_EQ(code, 0);
    // Takes 0.5 from "Maximum amplitude:     0.500000". This is the highest signed sample, not the
    // largest magnitude. Without a match the test fails and 0 is returned.
    const QRegularExpression line(QStringLiteral("Maximum amplitude:\\s*([-0-9.eE]+)"));
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(err));
    EXPECT_TRUE(match.hasMatch()) << err.toStdString();
    return match.captured(1).toDouble();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

int pressButton(QDialog *dialog, const QString &buttonName)
{
    auto *button = dialog->findChild<QPushButton *>(buttonName);
    EXPECT_NE(button, nullptr) << buttonName.toStdString() << " in " << dialog->objectName().toStdString();
    // EXPECT_NE does not leave the function, so the null button is caught here; 0 is also the code
    // of a rejected dialog.
    if (!button)
        return 0;
    // click() runs the connected slots before it returns, so the result read next already reflects
    // the press.
    button->click();
    return dialog->result();
}

QAction *menuAction(QMenu *menu, const QString &name)
{
    // Looks at the menu's own actions only; those inside submenus are not found.
    for (QAction *action : menu->actions())
        if (action->objectName() == name)
            return action;
    ADD_FAILURE() << "no action " << name.toStdString() << " in " << menu->objectName().toStdString();
    return nullptr;
}

void doubleClick(QWidget *widget, const QPoint &pos)
{
    // The event goes to the native window, so the position is mapped from the widget to its
    // top-level window. That window has no handle until it has been created.
    QWidget *top = widget->window();
    ASSERT_NE(top->windowHandle(), nullptr) << "the widget is not shown";
    QTest::mouseDClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, pos));
}

QTreeWidgetItem *findRow(QTreeWidget *tree, const QString &text)
{
    // Visits a parent before its children. No match gives null without failing the test, so it can
    // also show that a row is absent.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text)
            return *it;
    return nullptr;
}

// The settings variable is set ahead of the session because members are initialised in the order
// they are declared; the session then starts with this rig's folder.
LibraryRig::LibraryRig()
    : settingsEnv("WAVELARK_SETTINGS_DIR", data.path().toUtf8())
    , session(std::make_unique<services::Session>())
{
    host = std::make_unique<services::EngineHost>(session.get(), &device);
    services.session = session.get();
    services.uiState = &state;
    services.showMessage = [this](const QString &text) { messages.append(text); };
    services.openDialog = [this](const QString &id) { dialogsOpened.append(id); };
    services.showPanel = [this](const QString &id) { panelsShown.append(id); };
}

LibraryRig::~LibraryRig()
{
    // The host was given plain pointers to the session and the device, so it goes first, while
    // both still exist.
    host.reset();
    session.reset();
}

QString LibraryRig::path(const QString &name) const
{
    return QDir(work.path()).filePath(name);
}

QString LibraryRig::settingsFile() const
{
    return QDir(data.path()).filePath(QStringLiteral("settings.ini"));
}

QVariant LibraryRig::storedSetting(const QString &key) const
{
    // Writes pending values to the file, which the separate settings object below then reads.
    session->preferences()->sync();
    QSettings settings(settingsFile(), QSettings::IniFormat);
    return settings.value(key);
}

services::WaveItem *LibraryRig::openWave(const QString &file)
{
    services::OpenItem *item = nullptr;
    const services::OpResult result = session->open(file, &item);
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    return qobject_cast<services::WaveItem *>(item);
}

services::SessionItem *LibraryRig::newSession(int audioTracks)
{
    services::NewSessionSettings settings;
    settings.trackCount = audioTracks;
    services::SessionItem *item = nullptr;
    const services::OpResult result = session->newSession(settings, &item);
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    return item;
}

void LibraryRig::run(qint64 frames)
{
    engine::Player &player = *host->player();
    // At least 1, since a block of 0 frames would keep the loop from advancing. Whole blocks are
    // delivered: with blocks of 256, a request for 1000 frames plays 1024.
    const int block = std::max(1, device.outputConfig().blockFrames);
    EXPECT_TRUE(player.waitForPlans());
    for (qint64 done = 0; done < frames; done += block) {
        // The stream worker fills the streams on its own thread; a test delivering blocks at
        // full speed would outrun it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Ends when the streams hold the next block, the player has stopped or five seconds have
        // passed. After a timeout the block is delivered all the same, so a stall shows in what
        // the test checks.
        while (player.state() != engine::TransportState::Stopped
               && !player.graph().streamsReady(player.position(), block, 0, 0)
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        device.process(block);
        player.tick();
    }
    // Events posted during the blocks are handled here, before the caller looks at a panel.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool LibraryRig::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    // Handles events while it polls, so the condition may depend on queued signals.
    return QTest::qWaitFor(condition, timeoutMs);
}

} // namespace cv::test
