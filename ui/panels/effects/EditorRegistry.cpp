/*
 * Keeps one map from effect or family ids to editor factories and makes editors from it. Both ways
 * in, registering and looking up, first fill the map with the built-in rows, once per process. A
 * look-up tries the effect's own id before its family's, so an effect can have an editor of its
 * own while its relatives share one. Making an editor goes from the binding to its descriptor,
 * from there to a factory, and gives null as soon as one of these is lacking.
 */
#include "ui/panels/effects/EditorRegistry.h"

#include "core/EffectDescriptor.h"
#include "ui/panels/effects/CustomEditor.h"
#include "ui/panels/effects/DeHummerEditor.h"
#include "ui/panels/effects/DelayTapsEditor.h"
#include "ui/panels/effects/DynamicsEditors.h"
#include "ui/panels/effects/EffectBinding.h"
#include "ui/panels/effects/EnvelopeEditors.h"
#include "ui/panels/effects/FftFilterEditor.h"
#include "ui/panels/effects/FieldEditors.h"
#include "ui/panels/effects/FilterResponseEditor.h"
#include "ui/panels/effects/GeneratePreviewEditor.h"
#include "ui/panels/effects/GraphicEqEditor.h"
#include "ui/panels/effects/MultibandBandsEditor.h"
#include "ui/panels/effects/NoiseReductionEditor.h"
#include "ui/panels/effects/ParametricEqEditor.h"
#include "ui/panels/effects/ReverbEditors.h"

#include <QHash>

namespace cv::ui::panels {

namespace {

// Created on the first call, so a registration made while other static objects are still being set
// up finds a working map.
QHash<QString, EditorFactory> &editorMap()
{
    static QHash<QString, EditorFactory> map;
    return map;
}

// The editors of filters and restoration effects, by effect or family id. Each editor
// class adds its row here as it is written.
void registerSpectralEditors()
{
    QHash<QString, EditorFactory> &map = editorMap();
    map.insert(QStringLiteral("parametricEq"), makeEditor<ParametricEqEditor>());
    map.insert(QStringLiteral("fftFilter"), makeEditor<FftFilterEditor>());
    map.insert(QStringLiteral("noiseReduction"), makeEditor<NoiseReductionEditor>());
    map.insert(QStringLiteral("graphicEq"), makeEditor<GraphicEqEditor>());
    map.insert(QStringLiteral("filterResponse"), makeEditor<FilterResponseEditor>());
    map.insert(QStringLiteral("notchFilter"), makeEditor<FilterResponseEditor>());
    map.insert(QStringLiteral("deHummer"), makeEditor<DeHummerEditor>());
}

// The editors of dynamics, space, time, generators, mixing and envelopes.
void registerOtherEditors()
{
    QHash<QString, EditorFactory> &map = editorMap();
    // The limiter's own entry wins over the family "dynamics" it shares with the compressor.
    map.insert(QStringLiteral("dynamics"), makeEditor<DynamicsCurveEditor>());
    map.insert(QStringLiteral("limiter"), makeEditor<LimiterHistoryEditor>());
    map.insert(QStringLiteral("multibandCompressor"), makeEditor<MultibandBandsEditor>());
    map.insert(QStringLiteral("convolutionReverb"), makeEditor<ConvolutionImpulseEditor>());
    map.insert(QStringLiteral("studioReverb"), makeEditor<ReverbSketchEditor>());
    map.insert(QStringLiteral("delay"), makeEditor<DelayTapsEditor>());
    map.insert(QStringLiteral("echo"), makeEditor<DelayTapsEditor>());
    map.insert(QStringLiteral("generateTone"), makeEditor<GeneratePreviewEditor>());
    map.insert(QStringLiteral("generateNoise"), makeEditor<GeneratePreviewEditor>());
    map.insert(QStringLiteral("pitchShift"), makeEditor<PitchFieldsEditor>());
    map.insert(QStringLiteral("stretch"), makeEditor<StretchFieldsEditor>());
    map.insert(QStringLiteral("channelMixer"), makeEditor<ChannelMatrixEditor>());
    map.insert(QStringLiteral("fadeIn"), makeEditor<FadeCurveEditor>());
    map.insert(QStringLiteral("fadeOut"), makeEditor<FadeCurveEditor>());
    map.insert(QStringLiteral("gainEnvelope"), makeEditor<GainEnvelopeEditor>());
}

// Runs the two built-in lists on the first call and returns at once on later ones. Those lists
// insert straight into the map: going through registerEditor() would lead back here.
void fillOnce()
{
    static bool filled = false;
    if (filled)
        return;
    filled = true;
    registerSpectralEditors();
    registerOtherEditors();
}

} // namespace

void registerEditor(const QString &key, EditorFactory factory)
{
    if (key.isEmpty() || !factory)
        return;
    // The built-in rows go in first, so that a later registration replaces them.
    fillOnce();
    // insert() replaces the value of a key that exists, so the last registration of a key wins.
    editorMap().insert(key, std::move(factory));
}

// The pointer leads into the map itself. A later registerEditor() can move or replace the entry,
// so use it at once, as createCustomEditor() does, and do not store it.
const EditorFactory *findEditorFactory(const core::EffectDescriptor &descriptor)
{
    fillOnce();
    const QHash<QString, EditorFactory> &map = editorMap();
    if (const auto it = map.constFind(descriptor.id); it != map.cend())
        return &it.value();
    // Reached when the id has no row. An effect of family "dynamics" without a row of its own gets
    // DynamicsCurveEditor here, whereas "limiter" has already returned LimiterHistoryEditor.
    if (!descriptor.familyId.isEmpty()) {
        if (const auto it = map.constFind(descriptor.familyId); it != map.cend())
            return &it.value();
    }
    return nullptr;
}

CustomEditor *createCustomEditor(EffectBinding *binding, const EditorServices &services, QWidget *parent)
{
    const core::EffectDescriptor *descriptor = binding ? binding->descriptor() : nullptr;
    if (!descriptor)
        return nullptr;
    const EditorFactory *factory = findEditorFactory(*descriptor);
    return factory ? (*factory)(binding, services, parent) : nullptr;
}

} // namespace cv::ui::panels
