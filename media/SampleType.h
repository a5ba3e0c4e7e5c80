#pragma once

#include <QString>

namespace cv::media {

// Sample format of files and exports. Values outside 1..9 behave like SampleNone.
using SampleType = int;

enum : SampleType {
    SampleNone = 0,
    SampleU8 = 1,
    SampleS8 = 2,
    SampleS16 = 3,
    SampleS24 = 4,
    SampleS32 = 5,
    SampleF32 = 6,
    SampleF64 = 7,
    SampleALaw = 8,
    SampleMuLaw = 9,
};

// Bits of one stored sample (A-law and mu-law store 8); 0 for none and unknown values.
int bitsPerSample(SampleType type);
bool isFloat(SampleType type);
// A-law and mu-law: 8-bit codes that expand to 16-bit values, so a document read from them
// holds 16 bits and writing them as 8-bit PCM would lose most of what they hold.
bool isCompanded(SampleType type);
// Bits of the integers a type decodes to: 16 for the companded types, else bitsPerSample.
int decodedBits(SampleType type);
// The integer type of a bit depth: 8 gives unsigned 8-bit, 16/24/32 the signed types, others none.
SampleType sampleTypeForBits(int bits);
// Translated display name ("16-bit PCM", "A-law"...); empty for none.
QString sampleTypeName(SampleType type);

} // namespace cv::media
