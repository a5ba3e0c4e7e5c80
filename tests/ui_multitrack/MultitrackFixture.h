#pragma once

// A services Session in a settings folder of its own, with an engine host on an unpaced fake
// device registered for the multitrack module, a UI state, and a controller attached to them
// whose notices the test collects. The test delivers the device's blocks itself, so the
// transport moves exactly as far as it says.

#include "engine/Graph.h"
#include "engine/live/FakeAudioDevice.h"
#include "engine/live/Player.h"
#include "model/Session.h"
#include "model/SessionData.h"
#include "model/SessionSelection.h"
#include "services/MultitrackService.h"
#include "services/Preferences.h"
#include "services/Session.h"
#include "services/SessionItem.h"
#include "services/live/EngineHost.h"
#include "services/live/TransportService.h"
#include "support/ScopedEnv.h"
#include "support/WavFiles.h"
#include "ui/kit/UiState.h"
#include "ui/multitrack/Controller.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace cv::test {

struct MultitrackFixture {
    QTemporaryDir data;
    ScopedEnv env{"WAVELARK_SETTINGS_DIR", data.path().toUtf8()};
    QTemporaryDir work;
    std::unique_ptr<services::Session> session = std::make_unique<services::Session>();
    engine::FakeAudioDevice device;
    std::unique_ptr<services::EngineHost> host;
    ui::UiState uiState;
    std::unique_ptr<ui::multitrack::Controller> controller;
    QStringList notices;

    // Without an engine the controller has nothing to play on: its transport calls do
    // nothing and recording says why it cannot start.
    explicit MultitrackFixture(bool withEngine = true)
    {
        session->preferences()->setReturnOnStop(false);
        if (withEngine) {
            host = std::make_unique<services::EngineHost>(session.get(), &device);
            services::EngineHosts::instance()->set(session.get(), host.get());
        }
        controller = std::make_unique<ui::multitrack::Controller>();
        controller->attach(services());
    }

    ~MultitrackFixture()
    {
        controller.reset();
        services::EngineHosts::instance()->clear(session.get());
        host.reset();
        session.reset();
    }

    ui::panels::EditorServices services()
    {
        ui::panels::EditorServices s;
        s.session = session.get();
        s.uiState = &uiState;
        s.showMessage = [this](const QString &text) { notices.append(text); };
        return s;
    }

    // A new session of `tracks` stereo audio tracks, made the active item.
    services::SessionItem *newSession(int tracks = 2, int rate = 48000)
    {
        services::SessionItem *item = nullptr;
        const services::OpResult made =
            session->newSession(services::NewSessionSettings{QString(), rate, 32, core::fromChannelCount(2), tracks, {}},
                                &item);
        EXPECT_TRUE(made.ok) << made.message.toStdString();
        return item;
    }

    // A WAV of `frames` frames of a quiet constant on both channels.
    QString wav(const QString &name, core::Frames frames, int rate = 48000) const
    {
        const QString path = work.filePath(name);
        EXPECT_TRUE(writeFloatWav(path, {std::vector<float>(size_t(frames), 0.25f), std::vector<float>(size_t(frames), 0.25f)},
                                  rate));
        return path;
    }

    // Puts a file of `frames` frames on the track at `start`; the new clip's id.
    core::Id addClip(services::SessionItem *item, int trackIndex, core::Frames start, core::Frames frames)
    {
        const core::Id track = trackId(item, trackIndex);
        const QString path = wav(QStringLiteral("clip%1.wav").arg(++m_files), frames, item->session()->data()->settings.sampleRate);
        const services::OpResult inserted = session->multitrackService()->insertFile(item, track, path, start);
        EXPECT_TRUE(inserted.ok) << inserted.message.toStdString();
        const auto clips = item->session()->data()->clipsOnTrack(track);
        return clips.isEmpty() ? 0 : clips.back()->id;
    }

    static core::Id trackId(services::SessionItem *item, int index) { return item->session()->data()->tracks[index]->id; }

    engine::Player &player() const { return *host->player(); }
    services::TransportService &transport() const { return *host->transport(); }

    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Delivers blocks of audio, each once its streams are ready (the stream worker fills
    // them on its own thread), then publishes the player's state as signals.
    void run(core::Frames frames)
    {
        deliver(frames, true);
        settle();
    }

    // Delivers blocks of audio as `run` does, but nothing reaches the views: the transport's
    // position moves on with no signal and no event handled, as on a machine too busy to
    // tell them.
    void advance(core::Frames frames) { deliver(frames, false); }

private:
    void deliver(core::Frames frames, bool publish)
    {
        const int block = std::max(1, device.outputConfig().blockFrames);
        EXPECT_TRUE(player().waitForPlans());
        for (core::Frames done = 0; done < frames; done += block) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (player().state() != engine::TransportState::Stopped
                   && !player().graph().streamsReady(player().position(), block, 0, 0)
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            device.process(block);
            if (publish)
                player().tick();
        }
    }

    int m_files = 0;
};

inline model::AutomationTarget target(model::TargetKind kind)
{
    model::AutomationTarget t;
    t.kind = kind;
    return t;
}

} // namespace cv::test
