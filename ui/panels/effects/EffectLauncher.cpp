/*
 * Opens an effect's window on the active audio file and records the effect's id in the UI state
 * only after every check has passed, so a refused attempt keeps the id recorded before.
 */
#include "ui/panels/effects/EffectLauncher.h"

#include "core/EffectCatalog.h"
#include "services/OpenItem.h"
#include "services/Session.h"
#include "services/WaveItem.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"
#include "ui/panels/effects/EffectEditorWindow.h"
#include "ui/panels/framework/PanelWidgets.h"

namespace cv::ui::panels {

bool openEffect(const EditorServices &services, const QString &effectId)
{
    if (!core::EffectCatalog::instance().find(effectId) || !services.session)
        return false;
    // An active audio file is not tested for being busy; only the other branch does that.
    if (services::WaveItem *wave = services.session->activeWaveItem()) {
        if (!openEffectWindow(services, wave, effectId))
            return false;
    } else {
        const services::OpenItem *target = services.session->activeItem();
        if (!target || target->isBusy())
            return false;
    }
    setPropertyIfChanged(services.uiState, bus::lastEffect.name, effectId);
    return true;
}

} // namespace cv::ui::panels
