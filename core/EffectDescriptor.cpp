/*
 * Sets the four fields that identify an effect; the others keep the defaults of their
 * declarations.
 */
#include "core/EffectDescriptor.h"

namespace cv::core {

EffectDescriptor::EffectDescriptor(const QString &effectId, const QString &displayName,
                                   EffectCategory effectCategory, const QString &text)
    : id(effectId)
    , name(displayName)
    , category(effectCategory)
    , description(text)
{
}

} // namespace cv::core
