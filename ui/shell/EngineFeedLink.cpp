#include "ui/shell/EngineFeedLink.h"

#include "engine/LiveAnalysis.h"
#include "engine/live/Player.h"
#include "services/live/DeviceService.h"
#include "services/live/EngineHost.h"
#include "services/live/RecordingService.h"
#include "ui/panels/framework/EngineFeed.h"

namespace cv::ui {

using panels::EngineFeed;

void linkEngineFeed(services::EngineHost *host)
{
    engine::Player *player = host->player();
    EngineFeed::Hooks hooks;
    hooks.liveAnalysis = &player->analysis();
    hooks.inputMeter = [player]() -> std::shared_ptr<engine::TrackMeter> {
        const engine::AudioDevice *device = player->device();
        return device && device->isInputOpen() ? player->sharedInputMeter() : nullptr;
    };
    hooks.isRunning = [player] { return player->state() != engine::TransportState::Stopped; };
    hooks.readingsFalling = [player] { return player->readingsFalling(); };
    hooks.playPosition = [player] { return qint64(player->position()); };
    EngineFeed::install(hooks);
    // The feed rests while nothing plays, records or listens, and starts again with a change
    // of the transport's state, of a recording (one into a file leaves the transport stopped)
    // or of the open input.
    EngineFeed *feed = EngineFeed::instance();
    QObject::connect(player, &engine::Player::stateChanged, feed, &EngineFeed::wake);
    QObject::connect(host->recording(), &services::RecordingService::started, feed, &EngineFeed::wake);
    QObject::connect(host->recording(), &services::RecordingService::stopped, feed, &EngineFeed::wake);
    QObject::connect(host->devices(), &services::DeviceService::configurationChanged, feed, &EngineFeed::wake);
}

void unlinkEngineFeed(services::EngineHost *host)
{
    if (host && EngineFeed::hooks().liveAnalysis == &host->player()->analysis())
        EngineFeed::install({});
}

} // namespace cv::ui
