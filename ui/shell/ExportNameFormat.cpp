/*
 * Settles which format an export is written in once a name has been typed, by looking its suffix
 * up in the media module's format table. The chosen settings pass through unless the suffix
 * belongs to another format, in which case the caller's `propose` supplies new ones. No file is
 * touched here; the caller must look at `problem` before it uses the path and spec.
 */
#include "ui/shell/ExportNameFormat.h"

#include "media/EncoderProbe.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace cv::ui {

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("cv::ui::ExportNameFormat", source);
}

const media::FormatDef *formatRow(const QString &id)
{
    for (const media::FormatDef &row : media::formatTable()) {
        if (row.id == id)
            return &row;
    }
    return nullptr;
}

} // namespace

QString formatSuffix(const QString &format)
{
    const media::FormatDef *row = formatRow(format);
    // first() needs a non-empty list, so a row in the format table must carry at least one
    // extension, written without its dot.
    return row ? row->extensions.first() : QStringLiteral("wav");
}

TypedExport exportForTypedName(const QString &typed, const media::ExportSpec &chosen,
                               const std::function<media::ExportSpec(const QString &)> &propose)
{
    TypedExport result{typed, chosen, QString()};
    if (typed.isEmpty() || QFileInfo(typed).fileName().isEmpty())
        return result; // the writer refuses a name that names no file
    const media::FormatDef *chosenRow = formatRow(chosen.format);
    const QString suffix = QFileInfo(typed).suffix().toLower();
    if (suffix.isEmpty()) {
        result.path = typed + QLatin1Char('.') + formatSuffix(chosen.format);
        return result;
    }
    // All of the format's extensions count, so a typed suffix that is not the first one is kept as
    // it stands.
    if (chosenRow && chosenRow->extensions.contains(suffix))
        return result;
    const QString fileName = QFileInfo(typed).fileName();
    const media::FormatDef *typedRow = formatRow(media::formatForExtension(suffix));
    if (!typedRow) {
        // A dot inside a name ("Mix v1.2", "my.song") names no format: the chosen one's suffix follows.
        result.path = typed + QLatin1Char('.') + formatSuffix(chosen.format);
        return result;
    }
    result.spec = propose(typed);
    if (result.spec.format.isEmpty()) {
        result.problem =
            text("This computer cannot write %1 files (\"%2\"). Choose another format.").arg(typedRow->label, fileName);
        return result;
    }
    // What the user chose apart from the format itself still holds.
    result.spec.sampleRate = chosen.sampleRate;
    // Codec, sample format and bit rate are not carried over; they stay as `propose` set them for
    // the new format.
    result.spec.channels = chosen.channels;
    result.spec.mixMatrix = chosen.mixMatrix;
    result.spec.metadata = chosen.metadata;
    result.spec.markers = chosen.markers;
    result.spec.resampleQuality = chosen.resampleQuality;
    return result;
}

} // namespace cv::ui
