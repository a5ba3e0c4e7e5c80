#include "ui/panels/framework/EditorServices.h"

#include "services/Preferences.h"
#include "services/Session.h"
#include "ui/kit/PropertyBus.h"
#include "ui/kit/UiState.h"

namespace cv::ui::panels {

int EditorServices::timeFormat() const
{
    // A text that is no number reads as 0, which is a format; an index out of range is not.
    if (uiState) {
        if (const std::optional<int> index = bus::timeFormat.get(uiState); index && *index >= 0 && *index <= 6)
            return *index;
    }
    if (session && session->preferences())
        return session->preferences()->timeFormat();
    return 0;
}

} // namespace cv::ui::panels
