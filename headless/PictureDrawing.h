#pragma once

#include "core/AudioSource.h"
#include "core/Progress.h"
#include "headless/Raster.h"
#include "model/FrameRange.h"

#include <QString>

#include <cstdint>

namespace cv::dsp {
class SpectrogramRenderer;
}

namespace cv::headless {

// The pictures agents look at, drawn from any audio source. Pure functions: they touch
// nothing but their arguments, so a job thread may run them over a document snapshot.
// Both read in bounded blocks and report the share done through `progress`, which may
// cancel (then they return false with an empty error). Every step between two calls of
// it is bounded in work, however large the picture, so a cancel ends them within
// milliseconds: a block of audio, kPixelsPerLook pixels painted, a spectrogram column's
// few FFTs. A failed or cancelled drawing may leave a partly painted image in its
// output, for the caller to free where no one waits for it: one of 8192 x 8192 takes
// tens of milliseconds to give back.

// Colours of the waveform picture (0xAARRGGBB).
inline constexpr uint32_t kWaveBackground = 0xff1a1c1e; // and the one-row gaps between lanes
inline constexpr uint32_t kWaveLane = 0xff222528;
inline constexpr uint32_t kWaveCentreLine = 0xff464c52;
inline constexpr uint32_t kWaveTrace = 0xff40d08c;
inline constexpr uint32_t kWaveOverFullScale = 0xffeb5046;

// The most frames of all channels read at once.
inline constexpr core::Frames kWaveformBlockFrames = 65536;

// The most pixels painted between two looks at the cancel: a megabyte of the picture. The
// first touch of fresh memory, most of the cost, took 10 microseconds a page on a loaded
// machine (a 256 MB picture seconds), so a few milliseconds a look even there.
inline constexpr qint64 kPixelsPerLook = qint64(1) << 18;

struct WaveformDrawing {
    Raster image;      // width x height
    double peak = 0.0; // the largest absolute sample of any channel
};

// One lane per channel, top to bottom, each spanning -1..+1 around its centre line; a
// column painted in kWaveOverFullScale where a sample goes beyond full scale. The range
// must be non-empty and lie in the source.
bool drawWaveform(core::AudioSource &source, model::FrameRange range, int width, int height,
                  const core::ProgressFn &progress, WaveformDrawing *drawing, QString *error);

// What maps spectrogram levels to colours: the level drawn with the first and the last
// colour of a 256-colour table.
struct LevelColours {
    double minDb = -110.0;
    double maxDb = 0.0;
    const uint32_t *table = nullptr;
};

// One column per pixel from the renderer (whose band count is the height), band 0 on the
// bottom row. `channel` is a channel of `source`.
bool drawSpectrogram(core::AudioSource &source, int channel, const dsp::SpectrogramRenderer &renderer,
                     model::FrameRange range, int width, const LevelColours &colours,
                     const core::ProgressFn &progress, Raster *image, QString *error);

// The colour-table index of a level: 0 at or below minDb, 255 at or above maxDb.
int levelIndex(float levelDb, double minDb, double maxDb);

} // namespace cv::headless
