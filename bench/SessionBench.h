// The 16-track session of the session benchmarks: every track plays the same stereo 16-bit
// file through a four-band parametric EQ and a compressor, and ffmpeg's graph that does the
// same (`equalizer` x4 and `acompressor` per input, then `amix`).
#pragma once

#include "model/SessionData.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace cv::bench {

inline constexpr int kSessionRate = 48000;
inline constexpr int kSessionTracks = 16;
inline constexpr qint64 kSessionFileFrames = qint64(kSessionRate) * 600;

// Ten minutes of programme at 48 kHz, written once into the temporary folder; empty on failure.
QString sessionSourceFile();
// The 16 tracks, each with a clip of `frames` frames of the file from its start, at -12 dB.
std::shared_ptr<const model::SessionData> sixteenTrackSession(const QString &file, qint64 frames);
// ffmpeg's arguments for the same graph over the first `seconds` of the file (all of it when
// 0 or less), written to `out` as 32-bit float PCM.
QStringList ffmpegSessionArguments(const QString &file, double seconds, const QString &out);

} // namespace cv::bench
