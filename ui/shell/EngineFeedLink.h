#pragma once

namespace cv::engine {
class Player;
}

namespace cv::ui {

// Hands the player's live measurements to the panels' engine meter feed, which the meters,
// the effect editors' readouts and their spectrum plots read, right after the engine is
// made; `unlinkEngineFeed` takes them back before the engine goes (only when they are
// still this player's).
void linkEngineFeed(engine::Player *player);
void unlinkEngineFeed(engine::Player *player);

} // namespace cv::ui
