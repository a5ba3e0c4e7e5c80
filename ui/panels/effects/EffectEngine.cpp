#include "ui/panels/effects/EffectEngine.h"

#include "engine/LiveAnalysis.h"
#include "engine/RenderRuntime.h"
#include "engine/live/Player.h"

#include <memory>
#include <mutex>

namespace cv::ui::panels {

EffectEngineHooks &effectEngineHooks()
{
    static EffectEngineHooks hooks;
    return hooks;
}

double liveReadout(quint64 instanceId, const QString &name)
{
    engine::Player *player = effectEngineHooks().player;
    if (!player || instanceId == 0)
        return 0.0;
    engine::LiveAnalysis &analysis = player->analysis();
    std::shared_ptr<engine::SlotRuntime> runtime;
    {
        std::lock_guard guard(analysis.lock);
        runtime = analysis.slotRuntimes.value(instanceId).lock();
    }
    return runtime && runtime->processor ? runtime->processor->readout(name) : 0.0;
}

} // namespace cv::ui::panels
