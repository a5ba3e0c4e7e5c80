#include "core/EffectCatalog.h"
#include "dsp/fx/BuiltinEffects.h"

#include <gtest/gtest.h>

using namespace cv;

TEST(BuiltinEffects, RegisteringTwiceChangesNothing)
{
    dsp::fx::registerBuiltinEffects();
    QStringList first;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all())
        first.append(descriptor->id);
    dsp::fx::registerBuiltinEffects();
    QStringList second;
    for (const core::EffectDescriptor *descriptor : core::EffectCatalog::instance().all())
        second.append(descriptor->id);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.removeDuplicates(), 0);
}
