#pragma once

#include "media/ExportSpec.h"

#include <QString>

#include <functional>

namespace cv::ui {

// What the answer of an export dialog writes: the format follows the name typed.
struct TypedExport {
    QString path;
    media::ExportSpec spec;
    QString problem; // why nothing can be written; empty when the path and settings hold
};

// The chosen export settings when the typed name's suffix is one of their format's; else,
// for a suffix of another format, those `propose` gives for the typed name, keeping the rate,
// channel count, channel mix, tags and markers chosen. A name without a suffix, or with one
// that no format has (a dot inside the name), gets the chosen format's first. A format this
// computer cannot write is a problem.
// The suffix a new file of the format gets; "wav" for a format the table does not know.
QString formatSuffix(const QString &format);

TypedExport exportForTypedName(const QString &typed, const media::ExportSpec &chosen,
                               const std::function<media::ExportSpec(const QString &)> &propose);

} // namespace cv::ui
