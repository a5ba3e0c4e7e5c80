#include "ui/panels/effects/EffectLauncher.h"

#include "core/EffectCatalog.h"
#include "services/OpenItem.h"
#include "services/Session.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"

namespace cv::ui::panels {

bool openEffectById(const EditorServices &services, const QString &effectId)
{
    if (!core::EffectCatalog::instance().find(effectId) || !services.session)
        return false;
    const services::OpenItem *target = services.session->activeItem();
    if (!target || target->isBusy())
        return false;
    if (services.uiState && bus::lastEffect.value(services.uiState, QString()) != effectId)
        bus::lastEffect.set(services.uiState, effectId);
    return true;
}

} // namespace cv::ui::panels
