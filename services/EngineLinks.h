#pragma once

#include "services/PreviewEngine.h"

namespace cv::services {

class SessionRenderer;

// What the engine host lends the services Session; neither is owned, both are null
// without an engine.
struct EngineLinks {
    PreviewEngine *preview = nullptr;
    SessionRenderer *renderer = nullptr;
};

} // namespace cv::services
