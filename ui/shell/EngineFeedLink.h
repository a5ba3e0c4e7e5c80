#pragma once

namespace cv::services {
class EngineHost;
}

namespace cv::ui {

// Hands the engine's live measurements to the panels' engine meter feed, which the meters,
// the effect editors' readouts and their spectrum plots read, right after the engine is
// made; `unlinkEngineFeed` takes them back before the engine goes (only when they are
// still this host's).
void linkEngineFeed(services::EngineHost *host);
void unlinkEngineFeed(services::EngineHost *host);

} // namespace cv::ui
