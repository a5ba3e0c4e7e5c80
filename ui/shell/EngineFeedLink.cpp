#include "ui/shell/EngineFeedLink.h"

#include "engine/LiveAnalysis.h"
#include "engine/live/Player.h"
#include "ui/panels/framework/EngineFeed.h"

namespace cv::ui {

using panels::EngineFeed;

void linkEngineFeed(engine::Player *player)
{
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
    // The feed rests while nothing plays or records; either starts with a state change.
    QObject::connect(player, &engine::Player::stateChanged, EngineFeed::instance(), &EngineFeed::wake);
}

void unlinkEngineFeed(engine::Player *player)
{
    if (player && EngineFeed::hooks().liveAnalysis == &player->analysis())
        EngineFeed::install({});
}

} // namespace cv::ui
