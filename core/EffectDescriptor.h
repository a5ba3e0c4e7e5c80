#pragma once

#include "core/EffectPreset.h"
#include "core/EffectProcessor.h"
#include "core/OfflineEffect.h"
#include "core/ParamSpec.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace cv::core {

// The categories effects are listed under; see categoryName.
enum EffectCategory : int {
    CategoryAmplitude = 0,
    CategoryDynamics = 1,
    CategoryFilterEq = 2,
    CategoryRestoration = 3,
    CategoryTimePitch = 4,
    CategoryDelayModulation = 5,
    CategoryReverb = 6,
    CategoryStereo = 7,
    CategorySpecial = 8,
    CategoryGenerate = 9,
};

// Everything the system knows of one effect; copied into the EffectCatalog.
// Usable in a rack only when realtime and makeProcessor is set; applicable to a
// file when either factory is set.
struct EffectDescriptor {
    QString id;
    QString name;
    EffectCategory category = CategoryAmplitude;
    QString description;
    QList<ParamSpec> parameters;                              // display order
    QList<EffectPreset> presets{EffectPreset::defaultPreset()}; // "(Default)" first
    QStringList readouts;                                     // names the processor answers in readout
    bool realtime = true;
    bool changesLength = false;
    bool sideChain = false;
    bool offlineQuality = false;
    // The offline render streams (OfflineEffect::renderTo): its memory does not grow with
    // the range, so no range is too long for it.
    bool offlineStreams = false;
    QString familyId; // second key under which a custom editor is found
    ProcessorFactory makeProcessor;
    OfflineFactory makeOffline;

    EffectDescriptor() = default;
    EffectDescriptor(const QString &id, const QString &name, EffectCategory category,
                     const QString &description);
};

} // namespace cv::core
