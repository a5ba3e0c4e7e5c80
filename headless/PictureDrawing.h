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
// cancel (then they return false with an empty error).

// Colours of the waveform picture (0xAARRGGBB).
inline constexpr uint32_t kWaveBackground = 0xff1a1c1e; // and the one-row gaps between lanes
inline constexpr uint32_t kWaveLane = 0xff222528;
inline constexpr uint32_t kWaveCentreLine = 0xff464c52;
inline constexpr uint32_t kWaveTrace = 0xff40d08c;
inline constexpr uint32_t kWaveOverFullScale = 0xffeb5046;

// The most frames of all channels read at once.
inline constexpr core::Frames kWaveformBlockFrames = 65536;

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
