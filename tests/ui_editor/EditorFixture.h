#pragma once

// A services Session over a settings folder of its own with the UI state the shell would
// hand the editor, files made by sox or sample by sample in a folder of the test, and, when
// asked for, an engine host on an unpaced fake device whose blocks the test delivers.

#include "support/ExternalTools.h"
#include "support/WavFiles.h"

#include "engine/Graph.h"
#include "engine/live/FakeAudioDevice.h"
#include "engine/live/Player.h"
#include "model/WaveDocument.h"
#include "services/BlockStoreImpl.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "services/live/EngineHost.h"
#include "ui/kit/UiState.h"
#include "ui/panels/framework/EditorServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace cv::test {

// Sets an environment variable for the life of the object and puts the old value back.
class EnvOverride
{
public:
    EnvOverride(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvOverride()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Turns the event loop until the condition holds or the deadline passes; its last answer.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return true;
}

struct EditorFixture {
    QTemporaryDir data;
    EnvOverride env{"WAVELARK_SETTINGS_DIR", data.path().toUtf8()};
    QTemporaryDir work;
    std::unique_ptr<services::Session> session = std::make_unique<services::Session>();
    ui::UiState uiState;
    QStringList messages; // what the editor showed through the host's hook

    ui::panels::EditorServices services()
    {
        ui::panels::EditorServices s;
        s.session = session.get();
        s.uiState = &uiState;
        s.showMessage = [this](const QString &text) { messages.append(text); };
        return s;
    }

    QString path(const QString &name) const { return work.filePath(name); }
    QString settingsFile() const { return data.filePath(QStringLiteral("settings.ini")); }

    // A file made by `sox -R -n -r RATE -c CHANNELS -b 16 FILE synth ...`.
    QString soxFile(const QString &name, int rate, int channels, const QStringList &synth) const
    {
        const QString file = path(name);
        int exitCode = -1;
        QByteArray err;
        runTool(QStringLiteral("sox"),
                QStringList{QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                            QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
                            QStringLiteral("16"), file, QStringLiteral("synth")}
                    + synth,
                &exitCode, &err);
        EXPECT_EQ(exitCode, 0) << err.toStdString();
        return file;
    }

    // The samples of a file as sox decodes them, channel by channel.
    std::vector<std::vector<float>> soxSamples(const QString &file, int channels) const
    {
        const QString raw = path(QStringLiteral("decoded.f32"));
        int exitCode = -1;
        runTool(QStringLiteral("sox"),
                {file, QStringLiteral("-e"), QStringLiteral("floating-point"), QStringLiteral("-b"),
                 QStringLiteral("32"), QStringLiteral("-t"), QStringLiteral("raw"), raw},
                &exitCode);
        EXPECT_EQ(exitCode, 0);
        QFile in(raw);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        const auto *values = reinterpret_cast<const float *>(bytes.constData());
        const size_t frames = size_t(bytes.size()) / sizeof(float) / size_t(channels);
        std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(frames));
        for (size_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < size_t(channels); ++c)
                out[c][f] = values[f * size_t(channels) + c];
        return out;
    }

    QString floatFile(const QString &name, const std::vector<std::vector<float>> &channels, int rate) const
    {
        const QString file = path(name);
        EXPECT_TRUE(writeFloatWav(file, channels, rate));
        return file;
    }

    services::WaveItem *open(const QString &file) const
    {
        services::OpenItem *item = nullptr;
        const services::OpResult result = session->open(file, &item);
        EXPECT_TRUE(result.ok) << result.message.toStdString();
        return qobject_cast<services::WaveItem *>(item);
    }

    model::BlockStore *store() const { return session->blockStore(); }
};

// The fixture with an engine host on a fake device that runs only when the test delivers
// its blocks.
struct LiveEditorFixture : EditorFixture {
    engine::FakeAudioDevice device;
    std::unique_ptr<services::EngineHost> host
        = std::make_unique<services::EngineHost>(session.get(), &device);

    ~LiveEditorFixture() { host.reset(); }

    engine::Player &player() const { return *host->player(); }
    int block() const { return device.outputConfig().blockFrames; }

    // Delivers `frames` frames of audio block by block, each once the player's streams hold
    // it, then lets the published state reach the services as signals.
    void run(qint64 frames)
    {
        deliver(frames, true);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Delivers audio as `run` does, but nothing reaches the views: the transport's position
    // moves on with no signal and no event handled, as on a machine too busy to tell them.
    void advance(qint64 frames) { deliver(frames, false); }

private:
    void deliver(qint64 frames, bool publish)
    {
        const int n = std::max(1, block());
        EXPECT_TRUE(player().waitForPlans());
        for (qint64 done = 0; done < frames; done += n) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (player().state() != engine::TransportState::Stopped
                   && !player().graph().streamsReady(player().position(), block(), 0, 0)
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            device.process(n);
            if (publish)
                player().tick();
        }
    }
};

} // namespace cv::test
