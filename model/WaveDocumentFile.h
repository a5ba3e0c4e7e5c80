#pragma once

#include "model/LoadResult.h"
#include "model/WaveData.h"

#include <QByteArray>

namespace cv::model {

// The wave document JSON (format "cvaudio-wave", version 1): one snapshot's format,
// edit lists, markers, metadata and noise print. The revision is not written.
QByteArray toJson(const WaveData &data);

// Reads a wave document JSON leniently. Fails only on a syntax error, a top level
// that is no object or another format word; `data` is written only on success.
// `result` may be null.
bool fromJson(const QByteArray &bytes, WaveData *data, LoadResult *result);

} // namespace cv::model
