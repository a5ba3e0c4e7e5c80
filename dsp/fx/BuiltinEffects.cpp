#include "dsp/fx/BuiltinEffects.h"

#include "core/EffectCatalog.h"
#include "dsp/fx/amplitude/AmplitudeEffects.h"
#include "dsp/fx/delay/DelayModulationEffects.h"
#include "dsp/fx/dynamics/DynamicsEffects.h"
#include "dsp/fx/filter/FilterEqEffects.h"
#include "dsp/fx/generate/Generators.h"
#include "dsp/fx/restoration/RestorationEffects.h"
#include "dsp/fx/reverb/ReverbEffects.h"
#include "dsp/fx/special/SpecialEffects.h"
#include "dsp/fx/stereo/StereoEffects.h"
#include "dsp/fx/timepitch/TimePitchEffects.h"

#include <initializer_list>
#include <mutex>

namespace cv::dsp::fx {

namespace {

void registerFamilies()
{
    core::EffectCatalog &catalog = core::EffectCatalog::instance();
    // "amplify" is the first effect of the first family, so its presence means the
    // catalog was filled some other way before.
    if (catalog.find(QStringLiteral("amplify")))
        return;

    // The order in which the families register is the order in which lists show them:
    // amplitude, dynamics, filter and EQ, restoration, time and pitch, delay and
    // modulation, reverb, stereo, special, generate.
    using Registration = void (*)(core::EffectCatalog &);
    const std::initializer_list<Registration> families = {registerAmplitude, registerDynamics, registerFilterEq,
                                                          registerRestoration, registerTimePitch,
                                                          registerDelayModulation, registerReverb,
                                                          registerStereo, registerSpecial, registerGenerate};
    for (const Registration registerFamily : families)
        registerFamily(catalog);
}

} // namespace

void registerBuiltinEffects()
{
    // Renders and titles on job threads call this lazily; the catalog is written only
    // here, so the first caller fills it while any others wait, and none reads a half-built list.
    static std::once_flag once;
    std::call_once(once, registerFamilies);
}

} // namespace cv::dsp::fx
