#pragma once

#include "media/SampleType.h"

#include <cstdint>
#include <vector>

namespace cv::media {

class Ditherer;

// Interleaved file bytes of n frames to one float run per channel (full scale +-1.0).
// Sample j of channel c lies at byte (j x channels + c) x bytes per sample. A type
// without a coding leaves the channel runs untouched.
void decodeSamples(const uint8_t *bytes, SampleType type, bool bigEndian, int channels, int64_t n,
                   float *const *out);

// One float run per channel to interleaved file bytes (n x channels x bytes per sample).
// Integer and companded types go through the ditherer (which also counts clipping);
// float types are written as they are, never clamped nor counted. `scratch` is grown once to a run of
// frames of every channel (at most 2048 frames), so a writer reusing it allocates nothing
// per block.
void encodeSamples(const float *const *in, SampleType type, bool bigEndian, int channels, int64_t n,
                   Ditherer &ditherer, std::vector<int32_t> &scratch, uint8_t *out);

// G.711 companding of one 16-bit value and its expansion back to 16 bits.
uint8_t alawEncode(int32_t q);
uint8_t mulawEncode(int32_t q);
int16_t alawDecode(uint8_t byte);
int16_t mulawDecode(uint8_t byte);

} // namespace cv::media
