#pragma once

namespace cv::engine {
class AutomationWriter;
class Player;
class Recorder;
}

namespace cv::services {
class EngineHost;
class Session;
}

// The multitrack module's tie to the program's audio engine: the shell registers the engine
// host of its services Session after making it and clears the registration before
// destroying it. The controller plays, records and writes automation through the host's
// services when its services Session is the registered one, and on the engine objects
// directly otherwise. One registration per process; main thread only.
namespace cv::ui::multitrack {

struct EngineObjects {
    engine::Player *player = nullptr;
    engine::Recorder *recorder = nullptr;
    engine::AutomationWriter *automationWriter = nullptr;
    bool noEngine = true;
};

// Registers the host of this services Session, replacing any earlier registration; a null
// host clears it.
void setEngineHost(services::Session *session, services::EngineHost *host);
// Clears the registration when it is this services Session's; else does nothing.
void clearEngineHost(const services::Session *session);
// The registered host when `session` is the registered services Session; else null.
services::EngineHost *engineHostFor(const services::Session *session);
// The registered host's engine objects; all null, with noEngine set, when none is.
EngineObjects engineObjects();

} // namespace cv::ui::multitrack
