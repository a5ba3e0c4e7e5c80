#pragma once

#include "media/ExportSpec.h"

#include <QString>

namespace cv::ui {

// Export settings as the JSON text the shell remembers them in: "format", "codec",
// "sampleRate" (0..768000), "channels" (0..32), "sampleFormat", "dither", "bitRate",
// "compressionLevel" and "resampleQuality". Reading starts from a fresh spec; a value
// that is missing, of the wrong type or out of range keeps the fresh spec's.
media::ExportSpec exportSpecFromJson(const QString &json);
QString exportSpecToJson(const media::ExportSpec &spec);

// Replaces format, codec, sample rate, channels, sample type, bit rate and dither of the
// spec by the remembered ones; an empty text changes nothing. The other fields stay.
void applyStoredExportSpec(media::ExportSpec &spec, const QString &json);
// The text that remembers those seven fields; the others are written at their defaults.
QString storedExportSpec(const media::ExportSpec &spec);

} // namespace cv::ui
