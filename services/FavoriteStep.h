#pragma once

#include "core/ParamValues.h"
#include "model/EffectRack.h"
#include "services/EffectRequest.h"
#include "services/Operations.h"

#include <QJsonObject>
#include <QString>

namespace cv::services {

// One recorded processing step of a favorite: an effect, a rack, an edit by name with its
// arguments, or a sample-type conversion. A plain value, copied freely.
struct FavoriteStep {
    QString kind; // "effect", "rack", "edit" or "convert"
    QString effectId;
    core::ParamValues params;
    int tailMode = TailCut;
    model::EffectRack rack;
    QString op;
    QJsonObject args;

    // The conversion a "convert" step's arguments describe; missing or mistyped keys take
    // their defaults and the quality is kept within 0..3.
    ConvertSpec convertSpec() const;

    bool operator==(const FavoriteStep &) const = default;
};

FavoriteStep editStep(const QString &op, const QJsonObject &args = {});
FavoriteStep effectStep(const QString &effectId, const core::ParamValues &params, int tailMode);
FavoriteStep rackStep(const model::EffectRack &rack, int tailMode);
// The spec's fields as the step's arguments; "mixMatrix" only when it has a row.
FavoriteStep convertStep(const ConvertSpec &spec);

} // namespace cv::services
