/*
 * Maps sample type codes to their widths, classes and display names through plain switches without
 * state, so a new code needs a case in the width and name switches. decodedBits builds on
 * isCompanded and bitsPerSample, and encodeSamples takes its byte step from the latter and its
 * quantising depth from the former.
 */
#include "media/SampleType.h"

#include <QCoreApplication>

namespace cv::media {

int bitsPerSample(SampleType type)
{
    switch (type) {
    case SampleU8:
    case SampleS8:
    case SampleALaw:
    case SampleMuLaw:
        return 8;
    case SampleS16:
        return 16;
    case SampleS24:
        return 24;
    case SampleS32:
    case SampleF32:
        return 32;
    case SampleF64:
        return 64;
    default:
        // encodeSamples returns without writing when it gets this zero.
        return 0;
    }
}

bool isFloat(SampleType type)
{
    return type == SampleF32 || type == SampleF64;
}

bool isCompanded(SampleType type)
{
    return type == SampleALaw || type == SampleMuLaw;
}

int decodedBits(SampleType type)
{
    // Float types pass through with 32 or 64, so test isFloat first where an integer depth is
    // meant.
    return isCompanded(type) ? 16 : bitsPerSample(type);
}

SampleType sampleTypeForBits(int bits)
{
    switch (bits) {
    case 8:
        return SampleU8;
    case 16:
        return SampleS16;
    case 24:
        return SampleS24;
    case 32:
        return SampleS32;
    default:
        return SampleNone;
    }
}

QString sampleTypeName(SampleType type)
{
    switch (type) {
    case SampleU8:
    case SampleS8:
        // Both 8-bit types share one name, so a name cannot be turned back into a type.
        return QCoreApplication::translate("cv::media", "8-bit PCM");
    case SampleS16:
        return QCoreApplication::translate("cv::media", "16-bit PCM");
    case SampleS24:
        return QCoreApplication::translate("cv::media", "24-bit PCM");
    case SampleS32:
        return QCoreApplication::translate("cv::media", "32-bit PCM");
    case SampleF32:
        return QCoreApplication::translate("cv::media", "32-bit float");
    case SampleF64:
        return QCoreApplication::translate("cv::media", "64-bit float");
    case SampleALaw:
        return QCoreApplication::translate("cv::media", "A-law");
    case SampleMuLaw:
        return QCoreApplication::translate("cv::media", "mu-law");
    default:
        return QString();
    }
}

} // namespace cv::media
