#pragma once

#include "media/AudioFileInfo.h"
#include "media/EncoderProbe.h"
#include "media/ExportSpec.h"
#include "model/WaveData.h"

#include <QList>
#include <QString>

namespace cv::services {

// The formats this computer can write, as the media layer probed them; for the UI.
using media::exportFormats;

// Export settings for writing a document to `path`: the format of the path's suffix (an
// empty format id when no writable format has it), the codec the source file used when
// the format has it, a sample type that loses no resolution where the codec allows, the
// source's bit rate for a lossy-to-lossy save, `dither` only where bits are lost, and for
// WAV-family targets from WAV-family sources the source's broadcast information and its
// further chunks. Rate and channels stay 0 (the document's own).
media::ExportSpec specForPath(const model::WaveData &state, const media::AudioFileInfo &source,
                              const QString &path, int dither);
// The same over a given format table in place of the probed one.
media::ExportSpec specForPath(const model::WaveData &state, const media::AudioFileInfo &source,
                              const QString &path, int dither, const QList<media::ExportFormat> &formats);
// The same for a target whose format is named apart from its name (a stream, a name without
// the format's suffix): the settings a path with that format's suffix gets. `format` is an id of
// the format table; an empty or unknown one gives an empty format id.
media::ExportSpec specForFormat(const model::WaveData &state, const media::AudioFileInfo &source,
                                const QString &format, int dither);
media::ExportSpec specForFormat(const model::WaveData &state, const media::AudioFileInfo &source,
                                const QString &format, int dither, const QList<media::ExportFormat> &formats);
// The same with the codec named apart from the one the source gives (empty: as above): sample
// type and dither are chosen for the codec that is written, so a lossless codec named beside a
// lossy default keeps the document's resolution. A codec the format does not list is kept as
// named with the format's own choice around it; the writer refuses it in its own words.
media::ExportSpec specForCodec(const model::WaveData &state, const media::AudioFileInfo &source,
                               const QString &format, const QString &codec, int dither);
media::ExportSpec specForCodec(const model::WaveData &state, const media::AudioFileInfo &source,
                               const QString &format, const QString &codec, int dither,
                               const QList<media::ExportFormat> &formats);

// The type to take among a codec's sample types for a wanted one that it may not list: the
// wanted type itself where listed, else the nearest without going below its resolution where
// the list allows (a float type counts as 24 bits wanted). SampleNone for an empty list.
media::SampleType nearestSampleType(const QList<int32_t> &types, media::SampleType wanted);

// Whether files of that format id keep markers (WAV, RF64, AIFF); false for an id no
// table row has.
bool formatStoresMarkers(const QString &format);

} // namespace cv::services
