#pragma once

#include "media/ExportSpec.h"

#include <QString>

namespace cv::ui::panels {

// Export settings as the one line of JSON in which dialogs, panels and settings pass them
// on: an object of nine members, "bitRate", "channels", "codec", "compressionLevel",
// "dither", "format", "resampleQuality", "sampleFormat" and "sampleRate", with the sample
// format, the dither and the resample quality by name ("s24", "triangular", "best"). The
// other fields of the export settings (markers, metadata, broadcast information ...) never
// travel.

// Never fails: whatever the text holds, each member that is missing, of the wrong type or
// out of range leaves its field at the value of fresh export settings, on its own. An empty
// "format" stands: it means that each source keeps its own format.
media::ExportSpec exportSpecFromJson(const QString &json);
// The canonical text: compact, members in key order, out-of-range names clamped.
QString exportSpecToJson(const media::ExportSpec &spec);

} // namespace cv::ui::panels
