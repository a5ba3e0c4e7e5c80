#include "model/EffectParams.h"

#include "core/EffectCatalog.h"

namespace cv::model {

const core::ParamSpec *findParam(const core::EffectDescriptor &descriptor, const QString &id)
{
    for (const core::ParamSpec &spec : descriptor.parameters) {
        if (spec.id == id)
            return &spec;
    }
    return nullptr;
}

core::ParamValues normalizeEffectParams(const QString &effect, const core::ParamValues &values)
{
    const core::EffectDescriptor *descriptor = core::EffectCatalog::instance().find(effect);
    if (!descriptor)
        return values;
    return core::normalizeParams(*descriptor, values);
}

} // namespace cv::model
