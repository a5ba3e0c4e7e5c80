/*
 * Wraps an effect's factories on registration so that what they create already knows the
 * descriptor's parameter list. The two kinds get it differently: a real-time processor is handed
 * the list once, right after it is made, while an offline effect is put inside a forwarding
 * wrapper that completes the values on every call that takes them. Size estimate, memory check and
 * rendering therefore all work from the same completed values.
 */
#include "dsp/fx/EffectRegistration.h"

#include "core/OfflineEffect.h"
#include "dsp/fx/Processor.h"

#include <memory>
#include <utility>

namespace cv::dsp::fx {

namespace {

// An offline effect that renders the values it is handed with the descriptor's defaults
// filled in.
class FilledOffline final : public core::OfflineEffect
{
public:
    FilledOffline(std::unique_ptr<core::OfflineEffect> effect, const QList<core::ParamSpec> &parameters)
        : m_effect(std::move(effect)), m_parameters(parameters)
    {
    }

    bool render(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                core::AudioBuffer *out, const core::ProgressFn &progress, QString *error) override
    {
        return m_effect->render(source, start, length, filled(params), out, progress, error);
    }

    bool renderTo(core::AudioSource &source, core::Frames start, core::Frames length, const core::ParamValues &params,
                  const core::OfflineSink &sink, const core::ProgressFn &progress, QString *error) override
    {
        return m_effect->renderTo(source, start, length, filled(params), sink, progress, error);
    }

    // Stretch sizes its output from its ratio, a generator from its length at the rate: the
    // length check reads it before anything runs.
    core::Frames outputFrames(core::Frames length, const core::ParamValues &params, int sampleRate) const override
    {
        return m_effect->outputFrames(length, filled(params), sampleRate);
    }

    QString notice() const override { return m_effect->notice(); }

    bool fitsInMemory(int channels, core::Frames length, const core::ParamValues &params,
                      QString *error) const override
    {
        return m_effect->fitsInMemory(channels, length, filled(params), error);
    }

private:
    // Returns by value on both paths, so the caller's params are never modified; a set that
    // already has every number skips the merge.
    core::ParamValues filled(const core::ParamValues &params) const
    {
        return core::hasEveryNumber(m_parameters, params) ? params : core::withDefaults(m_parameters, params);
    }

    std::unique_ptr<core::OfflineEffect> m_effect;
    QList<core::ParamSpec> m_parameters;
};

} // namespace

void addEffect(core::EffectCatalog &catalog, core::EffectDescriptor descriptor)
{
    // The original factory is copied out first, because the lambda replacing it must call that one
    // and not itself. An empty factory stays empty.
    if (const core::ProcessorFactory make = descriptor.makeProcessor) {
        descriptor.makeProcessor = [make, parameters = descriptor.parameters] {
            std::unique_ptr<core::EffectProcessor> made = make();
            // A null result, or a processor not derived from Processor, fails the cast and is
            // returned as made.
            if (auto *processor = dynamic_cast<Processor *>(made.get()))
                processor->setParameters(parameters);
            return made;
        };
    }
    if (const core::OfflineFactory make = descriptor.makeOffline) {
        descriptor.makeOffline = [make, parameters = descriptor.parameters]() -> std::unique_ptr<core::OfflineEffect> {
            std::unique_ptr<core::OfflineEffect> made = make();
            // Null has to stay null here, since FilledOffline dereferences its effect without
            // checking.
            if (!made)
                return nullptr;
            return std::make_unique<FilledOffline>(std::move(made), parameters);
        };
    }
    catalog.add(descriptor);
}

} // namespace cv::dsp::fx
