#pragma once

namespace cv::services {

// The engine's preview of files and effects, as the services reach it. The engine host
// implements it; the console program has none.
class PreviewEngine
{
public:
    virtual ~PreviewEngine() = default;
};

class SessionRenderer;

// What the engine host lends the services Session; neither is owned, both are null
// without an engine.
struct EngineLinks {
    PreviewEngine *preview = nullptr;
    SessionRenderer *renderer = nullptr;
};

} // namespace cv::services
